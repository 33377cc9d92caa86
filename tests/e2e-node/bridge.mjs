// Starts the real bridge executable in a private environment and hands its port and token to
// the tests. Each bridge gets its own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR and a PATH
// that holds only the fake tools asked for (besides /usr/bin and /bin), so tests can run in
// parallel and never see the developer's own tools or files.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(new URL(import.meta.url).pathname);
export const fixturesDir = path.resolve(here, '..', 'fixtures');

// The executable under test: the first argument CTest passes to the test file, or the
// environment variable MEVARO_BRIDGE_EXECUTABLE.
export const bridgeExecutable =
  process.env.MEVARO_BRIDGE_EXECUTABLE ??
  path.resolve(here, '..', '..', 'build', 'default', 'bin', 'mevaro-bridge');

const fakeTools = { claude: 'fake-claude', codex: 'fake-codex', agy: 'fake-agy' };
const containerName = 'Q4ZT7RW2NX.net.lumquist.mevaro';

// Sanitizer settings travel to the bridge, so an instrumented build reports into the test log.
const passedThrough = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

export class Bridge {
  constructor(root, child) {
    this.root = root;
    this.child = child;
    this.stderr = '';
    this.exit = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal }));
      child.on('error', (error) => resolve({ code: null, signal: null, error: error.message }));
    });
    child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
  }

  get pid() {
    return this.child.pid;
  }
  get home() {
    return path.join(this.root, 'home');
  }
  get tmp() {
    return path.join(this.root, 'tmp');
  }
  get bin() {
    return path.join(this.root, 'bin');
  }
  get descriptorPath() {
    return path.join(this.root, 'data', containerName, 'bridge.json');
  }
  get baseURL() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Ends the bridge with SIGTERM and waits for it; SIGKILL after `graceMs`. Removes the
  // private directory unless `keepFiles`. Returns how the process ended.
  async stop(graceMs = 10000, { keepFiles = false } = {}) {
    let ended;
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      // An unreferenced timer, so a bridge that ends in time keeps no test process waiting.
      ended = await Promise.race([
        this.exit,
        new Promise((r) => setTimeout(r, graceMs, null).unref()),
      ]);
      if (ended === null) {
        this.child.kill('SIGKILL');
        ended = await this.exit;
        ended.killed = true;
      }
    } else {
      ended = await this.exit;
    }
    if (!keepFiles) this.removeFiles();
    return ended;
  }

  removeFiles() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Options:
//   tools:   names of the fake tools to put on PATH ("claude", "codex", "agy")
//   scripts: { name: text } shell scripts written executable into the PATH directory; the
//            text may use $BIN for that directory
//   defaults: an object written as the bridge's defaults domain before start
//   env:     further environment variables (the fakes' FAKE_*_MODE, for example); values
//            may use $BIN too
//   umask:   the file mode creation mask the bridge starts with, as octal text ("000")
export async function startBridge({ tools = [], scripts = {}, defaults, env = {}, umask } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mevaro-e2e-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'tmp', 'bin']) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name]);
  }
  for (const tool of tools) {
    fs.symlinkSync(path.join(fixturesDir, fakeTools[tool]), path.join(dirs.bin, tool));
  }
  for (const [name, text] of Object.entries(scripts)) {
    fs.writeFileSync(path.join(dirs.bin, name), text.replaceAll('$BIN', dirs.bin), { mode: 0o755 });
  }
  if (defaults !== undefined) {
    const withPaths = JSON.parse(JSON.stringify(defaults).replaceAll('$BIN', dirs.bin));
    fs.writeFileSync(
      path.join(dirs.config, 'net.lumquist.mevaro.bridge.json'),
      JSON.stringify(withPaths),
    );
  }
  const childEnv = {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    TMPDIR: dirs.tmp,
    PATH: `${dirs.bin}:/usr/bin:/bin`,
  };
  for (const [name, value] of Object.entries(env))
    childEnv[name] = value.replaceAll('$BIN', dirs.bin);
  for (const name of passedThrough) {
    if (process.env[name] !== undefined && childEnv[name] === undefined)
      childEnv[name] = process.env[name];
  }
  // With a umask the bridge is started through the shell, which sets it and then becomes the
  // bridge (same process id).
  const [program, args] =
    umask === undefined
      ? [bridgeExecutable, []]
      : ['/bin/sh', ['-c', `umask ${umask} && exec "$0"`, bridgeExecutable]];
  const child = spawn(program, args, { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  const bridge = new Bridge(root, child);
  const descriptor = await waitForDescriptor(bridge, 20000);
  bridge.port = descriptor.port;
  bridge.token = descriptor.token;
  bridge.descriptor = descriptor;
  return bridge;
}

// Ends the bridge like the system would at logout and checks that it shut down cleanly (exit
// status 0, which an instrumented build also withholds when it finds a leak). Does nothing
// for a bridge that never started.
export async function stopCleanly(bridge) {
  if (!bridge) return;
  const ended = await bridge.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, bridge.stderr);
}

// Polls bridge.json until it parses and names a port; fails if the bridge ends first.
export async function waitForDescriptor(bridge, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let exited = null;
  bridge.exit.then((e) => {
    exited = e;
  });
  while (Date.now() < deadline) {
    if (exited) {
      throw new Error(
        `the bridge ended (${JSON.stringify(exited)}) before publishing: ${bridge.stderr}`,
      );
    }
    try {
      const descriptor = JSON.parse(fs.readFileSync(bridge.descriptorPath, 'utf8'));
      if (Number.isInteger(descriptor.port) && descriptor.port > 0) return descriptor;
    } catch {
      // Not there yet.
    }
    await sleep(5);
  }
  await bridge.stop(1000);
  throw new Error('the bridge did not publish bridge.json in time');
}

// Process ids of the processes in group `pgid` that have not ended (zombies do not count).
export function livingMembersOfGroup(pgid) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name is in parentheses and may hold spaces; fields follow the last ")".
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const state = fields[0];
    const group = Number(fields[2]);
    if (group === pgid && state !== 'Z' && state !== 'X') members.push(Number(entry));
  }
  return members;
}

// Waits until `predicate()` holds, polling every 10 ms; false after `timeoutMs`.
export async function eventually(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return true;
    if (Date.now() >= deadline) return false;
    await sleep(10);
  }
}
