// The running bridge as the system sees it: the descriptor's permissions whatever the umask,
// the one listening socket, and a termination notice while analyses run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { eventually, livingMembersOfGroup, startBridge } from './bridge.mjs';
import { Connection, requestBytes } from './wire.mjs';

// The kernel's TCP tables for IPv4 and IPv6 in the bridge's network namespace, restricted to
// the listening sockets the bridge's own descriptors refer to.
function listeningSockets(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (match) inodes.add(match[1]);
    } catch {
      // Closed meanwhile.
    }
  }
  const sockets = [];
  for (const table of ['tcp', 'tcp6']) {
    const lines = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8').trim().split('\n').slice(1);
    for (const line of lines) {
      const fields = line.trim().split(/\s+/);
      const [address, port] = fields[1].split(':');
      if (fields[3] === '0A' && inodes.has(fields[9]))
        sockets.push({ table, address, port: parseInt(port, 16) });
    }
  }
  return sockets;
}

test('bridge.json is owner-only under umask 000, and the bridge listens on 127.0.0.1 alone', async () => {
  const bridge = await startBridge({ umask: '000' });
  const container = path.dirname(bridge.descriptorPath);
  let ended;
  try {
    // A temporary file of a publication still under way must be owner-only as well.
    for (const name of fs.readdirSync(container)) {
      let mode;
      try {
        mode = fs.statSync(path.join(container, name)).mode & 0o777;
      } catch {
        continue; // renamed meanwhile
      }
      assert.equal(mode.toString(8), '600', name);
    }
    assert.match(bridge.descriptor.token, /^[0-9a-f]{64}$/);
    assert.equal(bridge.descriptor.processIdentifier, bridge.pid);

    // 0100007F is 127.0.0.1 in the table's byte order.
    assert.deepEqual(listeningSockets(bridge.pid), [
      { table: 'tcp', address: '0100007F', port: bridge.port },
    ]);
  } finally {
    ended = await bridge.stop(10000, { keepFiles: true });
  }
  // Neither the descriptor nor a temporary file outlives the bridge.
  const left = fs.readdirSync(container);
  bridge.removeFiles();
  assert.deepEqual(ended, { code: 0, signal: null }, bridge.stderr);
  assert.deepEqual(left, []);
});

test('SIGTERM while analyses run ends every tool and the bridge, and removes bridge.json', async () => {
  const bridge = await startBridge({
    tools: ['claude', 'codex', 'agy'],
    scripts: {
      lingering: '#!/bin/sh\necho $$ > "$BIN/local.pid"\ncat >/dev/null\nsleep 300 &\nwait\n',
    },
    defaults: {
      BridgeLocalCommandExecutablePath: '$BIN/lingering',
      BridgeLocalCommandArguments: [],
      BridgeLocalCommandTimeoutSeconds: 600,
      BridgeLocalCommandEnabled: true,
    },
    env: {
      FAKE_CLAUDE_MODE: 'hang',
      FAKE_CLAUDE_RECORD: '$BIN/claude',
      // Codex ignores SIGTERM, so only the kill after the grace period ends it.
      FAKE_CODEX_MODE: 'ignore-term',
      FAKE_CODEX_RECORD: '$BIN/codex',
      FAKE_AGY_MODE: 'hang',
      FAKE_AGY_RECORD: '$BIN/agy',
    },
  });
  const models = ['claude', 'codex', 'agy', 'local'];
  const clients = [];
  const groups = [];
  try {
    for (const model of models) {
      const pidFile = path.join(bridge.bin, `${model}.pid`);
      fs.rmSync(pidFile, { force: true });
      const c = await Connection.open(bridge.port);
      await c.write(
        requestBytes({
          method: 'POST',
          path: '/v1/chat/completions',
          token: bridge.token,
          body: JSON.stringify({
            model,
            messages: [{ role: 'user', content: 'Summarise the meeting.' }],
          }),
        }),
      );
      clients.push(c);
      // The fakes record their process id when they start (and again for each probe, which
      // does not run now); the analysis run is the one still alive.
      assert.ok(
        await eventually(() => {
          const pid = Number(fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8'));
          return pid > 0 && livingMembersOfGroup(pid).length > 0;
        }, 10000),
        `${model} did not start`,
      );
      groups.push(Number(fs.readFileSync(pidFile, 'utf8')));
    }
    // The ignoring tool must have set up its signal handling before the notice comes.
    await new Promise((r) => setTimeout(r, 300));
  } catch (error) {
    await bridge.stop();
    throw error;
  }

  const descriptorPath = bridge.descriptorPath;
  const signalled = Date.now();
  const ended = await bridge.stop(10000, { keepFiles: true });
  const took = Date.now() - signalled;
  const descriptorLeft = fs.existsSync(descriptorPath);
  bridge.removeFiles();
  assert.deepEqual(ended, { code: 0, signal: null }, bridge.stderr);
  // The grace period is 2 s; the bridge does not linger much beyond it.
  assert.ok(took < 5000, `the bridge took ${took} ms to end`);
  assert.equal(descriptorLeft, false);
  for (const [i, group] of groups.entries()) {
    assert.deepEqual(livingMembersOfGroup(group), [], `${models[i]} outlived the bridge`);
  }
  for (const [i, c] of clients.entries()) {
    assert.ok(await c.waitForClose(1000), `${models[i]}: connection left open`);
    assert.equal(c.received.length, 0, `${models[i]}: answered during shutdown`);
  }
});
