// The server's defences over real sockets against the real executable: admission limits,
// deadlines, early answers, cancellation of a run whose client left, a large upload beside a
// small request, and garbage from several clients beside a valid one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { eventually, livingMembersOfGroup, startBridge, stopCleanly } from './bridge.mjs';
import { Connection, exchange, requestBytes } from './wire.mjs';

const openDescriptors = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
const describeDescriptors = (pid) =>
  fs.readdirSync(`/proc/${pid}/fd`).map((fd) => {
    try {
      return `${fd}->${fs.readlinkSync(`/proc/${pid}/fd/${fd}`)}`;
    } catch {
      return fd;
    }
  });
// The server closes a connection's socket just after the client has read the answer, so the
// count is taken as the lowest seen over a short quiet period.
async function quietDescriptors(pid) {
  let lowest = Infinity;
  for (let i = 0; i < 15; i++) {
    lowest = Math.min(lowest, openDescriptors(pid));
    await sleep(20);
  }
  return lowest;
}
const workDirectories = (bridge) =>
  fs.readdirSync(bridge.tmp).filter((n) => n.startsWith('Mevaro-'));

// A local command that records its process id, starts a grandchild in its process group and
// waits for it: ending the command alone would leave the grandchild running.
const lingering = '#!/bin/sh\necho $$ > "$BIN/local.pid"\ncat >/dev/null\nsleep 300 &\nwait\n';
// A local command that discards its input and answers at once.
const discarding = '#!/bin/sh\ncat >/dev/null\necho ok\n';

function localDefaults(script) {
  return {
    BridgeLocalCommandExecutablePath: `$BIN/${script}`,
    BridgeLocalCommandArguments: [],
    BridgeLocalCommandTimeoutSeconds: 600,
    BridgeLocalCommandEnabled: true,
  };
}

function completion(token, model, content = 'Summarise the meeting.') {
  return requestBytes({
    method: 'POST',
    path: '/v1/chat/completions',
    token,
    body: JSON.stringify({ model, messages: [{ role: 'user', content }] }),
  });
}

describe('admission and deadlines', () => {
  let bridge;
  let models;
  before(async () => {
    bridge = await startBridge();
    models = requestBytes({ token: bridge.token });
  });
  after(async () => {
    await stopCleanly(bridge);
  });

  test('silent connections are evicted, oldest first, and closed at the authorisation deadline', async () => {
    const silent = [];
    for (let i = 0; i < 8; i++) {
      silent.push(await Connection.open(bridge.port));
      await sleep(20);
    }
    const opened = Date.now();
    const ninth = await Connection.open(bridge.port);
    assert.ok(await silent[0].waitForClose(2000), 'the oldest silent connection was not evicted');
    assert.equal(silent[0].received.length, 0);
    await sleep(100);
    assert.ok(
      silent.slice(1).every((c) => !c.ended) && !ninth.ended,
      'a newer connection was closed too',
    );

    // The others have 5 s to show a header section.
    const rest = [...silent.slice(1), ninth];
    const closed = await Promise.all(rest.map((c) => c.waitForClose(9000)));
    assert.ok(closed.every(Boolean), 'a silent connection outlived the authorisation deadline');
    assert.ok(Date.now() - opened >= 4000, `closed after ${Date.now() - opened} ms`);
    assert.ok(
      rest.every((c) => c.received.length === 0),
      'a silent connection got an answer',
    );

    assert.equal((await exchange(bridge.port, models)).status, 200);
  });

  test('a seventeenth connection is refused while sixteen hold valid incomplete requests', async () => {
    const header = requestBytes({
      method: 'POST',
      path: '/v1/chat/completions',
      token: bridge.token,
      headers: { 'Content-Length': '64' },
    });
    const holders = [];
    for (let i = 0; i < 16; i++) {
      const c = await Connection.open(bridge.port);
      await c.write(Buffer.concat([header, Buffer.from('{"model":')]));
      holders.push(c);
      // Each header section is judged before the next connection arrives, so no holder is
      // ever the oldest unjudged connection that a newcomer evicts.
      await sleep(25);
    }
    await sleep(200);

    const refused = await Connection.open(bridge.port);
    await refused.write(models);
    assert.ok(await refused.waitForClose(3000), 'the seventeenth connection was kept');
    assert.equal(refused.received.length, 0, 'the seventeenth connection was answered');
    assert.ok(
      holders.every((c) => !c.ended),
      'a holder was closed',
    );

    // A freed place admits a newcomer again.
    holders.pop().destroy();
    assert.ok(
      await eventually(
        async () => (await exchange(bridge.port, models, 5000))?.status === 200,
        3000,
      ),
      'no connection was admitted after one closed',
    );

    // The holders' requests are still served once their bodies arrive.
    const rest = '"x"'.padEnd(64 - '{"model":'.length - 1, ' ') + '}';
    await Promise.all(holders.map((c) => c.write(rest)));
    await Promise.all(holders.map((c) => c.waitForClose(10000)));
    for (const c of holders) {
      const response = c.response();
      assert.equal(response?.status, 400);
      assert.equal(
        response.json.error.message,
        'Unknown model. Use "claude", "codex", "local", or "claude:<model>" / "codex:<model>".',
      );
    }
  });

  test('what the header section shows is answered at once, without waiting for the body', async () => {
    const cases = [
      {
        name: 'body over 16 MiB',
        bytes: requestBytes({
          method: 'POST',
          path: '/v1/chat/completions',
          token: bridge.token,
          headers: { 'Content-Length': String(16 * 1024 * 1024 + 1) },
        }),
        status: 413,
        message: 'Malformed request.',
      },
      {
        name: 'header section over 64 KiB',
        bytes: Buffer.from(`GET /v1/models HTTP/1.1\r\nX-Padding: ${'p'.repeat(70 * 1024)}`),
        status: 413,
        message: 'Malformed request.',
      },
      {
        name: 'unreadable Content-Length',
        bytes: requestBytes({
          method: 'POST',
          path: '/v1/chat/completions',
          token: bridge.token,
          headers: { 'Content-Length': '12abc' },
        }),
        status: 400,
        message: 'Malformed request.',
      },
      {
        name: 'wrong token before the body',
        bytes: Buffer.concat([
          requestBytes({
            method: 'POST',
            path: '/v1/chat/completions',
            token: '0'.repeat(64),
            headers: { 'Content-Length': '1000' },
          }),
          Buffer.from('{"model"'),
        ]),
        status: 401,
        message: 'Missing or invalid bridge token.',
      },
      {
        name: 'no token before the body',
        bytes: requestBytes({
          method: 'POST',
          path: '/v1/chat/completions',
          headers: { 'Content-Length': '1000' },
        }),
        status: 401,
        message: 'Missing or invalid bridge token.',
      },
    ];
    for (const c of cases) {
      const connection = await Connection.open(bridge.port);
      const started = Date.now();
      await connection.write(c.bytes);
      // The client keeps its side open: only the server's answer can end the exchange early.
      assert.ok(await connection.waitForClose(3000), `${c.name}: no answer`);
      assert.ok(Date.now() - started < 3000, c.name);
      const response = connection.response();
      assert.equal(response?.status, c.status, c.name);
      assert.equal(response.json.error.message, c.message, c.name);
      assert.equal(response.headers.connection, 'close', c.name);
    }
  });
});

describe('runs whose client leaves', () => {
  let bridge;
  before(async () => {
    bridge = await startBridge({
      tools: ['claude'],
      scripts: { lingering },
      defaults: localDefaults('lingering'),
      env: { FAKE_CLAUDE_MODE: 'hang', FAKE_CLAUDE_RECORD: '$BIN/claude' },
    });
  });
  after(async () => {
    await stopCleanly(bridge);
  });

  test("a client that disconnects during a run has its tool's whole process group ended within a second", async () => {
    const cases = [
      { model: 'local', pidFile: 'local.pid' },
      { model: 'claude', pidFile: 'claude.pid' },
    ];
    for (const c of cases) {
      const pidFile = path.join(bridge.bin, c.pidFile);
      fs.rmSync(pidFile, { force: true });
      const connection = await Connection.open(bridge.port);
      await connection.write(completion(bridge.token, c.model));
      assert.ok(
        await eventually(
          () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim() !== '',
          10000,
        ),
        `${c.model}: the tool did not start`,
      );
      const group = Number(fs.readFileSync(pidFile, 'utf8'));
      // Wait until the tool is running in its own group with every member started.
      assert.ok(
        await eventually(
          () => livingMembersOfGroup(group).length >= (c.model === 'local' ? 2 : 1),
          5000,
        ),
        c.model,
      );
      assert.notEqual(group, bridge.pid);

      connection.destroy();
      // The second is counted up to the start of the look that finds the group empty: a look
      // reads all of /proc, which on a loaded machine itself takes a good part of a second.
      assert.ok(
        await eventually(() => livingMembersOfGroup(group).length === 0, 1000),
        `${c.model}: processes ${livingMembersOfGroup(group)} outlived the client by a second`,
      );
      assert.ok(
        await eventually(() => workDirectories(bridge).length === 0, 2000),
        `${c.model}: work directory left`,
      );
    }
  });
});

describe('concurrent clients', () => {
  let bridge;
  before(async () => {
    bridge = await startBridge({ scripts: { discarding }, defaults: localDefaults('discarding') });
  });
  after(async () => {
    await stopCleanly(bridge);
  });

  // How soon they are answered is a figure of `make bench` (worst_small_request_during_upload_ms):
  // on a shared machine a clock bound here fails for the machine's load, not the bridge's.
  test("small requests are answered while another client's 16 MiB body is parsed", async (t) => {
    const limit = 16 * 1024 * 1024;
    const envelope = JSON.stringify({ model: 'local', messages: [{ role: 'user', content: '' }] });
    const body = envelope.replace(
      '"content":""',
      `"content":"${'a'.repeat(limit - envelope.length)}"`,
    );
    assert.equal(body.length, limit);
    const models = requestBytes({ token: bridge.token });

    const upload = exchange(
      bridge.port,
      requestBytes({ method: 'POST', path: '/v1/chat/completions', token: bridge.token, body }),
      60000,
    );
    let uploadDone = false;
    const uploaded = upload.then((r) => {
      uploadDone = true;
      return r;
    });
    const latencies = [];
    while (!uploadDone && latencies.length < 1000) {
      const started = performance.now();
      const response = await exchange(bridge.port, models, 60000);
      latencies.push(performance.now() - started);
      assert.equal(response.status, 200);
    }
    const answer = await uploaded;
    assert.equal(answer.status, 200, answer.body);
    assert.equal(answer.json.choices[0].message.content, 'ok');
    assert.ok(latencies.length > 0);
    const slowest = Math.max(...latencies).toFixed(1);
    t.diagnostic(`${latencies.length} small requests, the slowest ${slowest} ms`);
  });

  test('garbage from several clients leaves a valid client served', async () => {
    const models = requestBytes({ token: bridge.token });
    const valid = completion(bridge.token, 'local');
    // Warm up, so that threads and buffers the server keeps are counted in the baseline.
    for (let i = 0; i < 5; i++) assert.equal((await exchange(bridge.port, valid)).status, 200);
    const baseline = await quietDescriptors(bridge.pid);
    const baselineList = describeDescriptors(bridge.pid);

    // A small deterministic generator, so that a failure can be replayed.
    let seed = 0x6d657661;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const below = (n) => Math.floor(random() * n);
    const randomBytes = (n) => Buffer.from(Array.from({ length: n }, () => below(256)));
    const shapes = [
      () => randomBytes(1 + below(4096)),
      () => Buffer.concat([valid.subarray(0, below(valid.length)), randomBytes(below(512))]),
      () => {
        const b = Buffer.from(valid);
        for (let i = 0; i < 1 + below(8); i++) b[below(b.length)] = below(256);
        return b;
      },
      () =>
        Buffer.from(
          `POST /v1/chat/completions HTTP/1.1\r\nContent-Length: ${below(1 << 30)}\r\n\r\n`,
        ),
      () => Buffer.from(`GET ${'/'.repeat(below(70000))} HTTP/1.1\r\n`),
      () => Buffer.from('\r\n'.repeat(below(100))),
      () => Buffer.alloc(0),
    ];

    const deadline = Date.now() + 2000;
    const garbageClient = async () => {
      let connections = 0;
      while (Date.now() < deadline && connections < 300) {
        connections++;
        const c = await Connection.open(bridge.port);
        const bytes = shapes[below(shapes.length)]();
        // Sent whole, in pieces, or cut off by a half-close.
        for (let sent = 0; sent < bytes.length;) {
          const piece = below(3) === 0 ? bytes.length - sent : 1 + below(bytes.length - sent);
          if (!(await c.write(bytes.subarray(sent, sent + piece)))) break;
          sent += piece;
        }
        if (below(2) === 0) c.socket.end();
        await c.waitForClose(below(150));
        c.destroy();
      }
    };
    let served = 0;
    const validClient = async () => {
      while (Date.now() < deadline) {
        const response = await exchange(bridge.port, below(2) ? models : valid, 10000);
        assert.equal(response?.status, 200, response?.body);
        served++;
      }
    };
    // Five garbage clients and the valid one stay below the eight unjudged connections that
    // would let a newcomer evict the valid client's connection.
    await Promise.all([validClient(), ...Array.from({ length: 5 }, garbageClient)]);
    assert.ok(served > 0);

    assert.equal((await exchange(bridge.port, valid)).status, 200);
    assert.ok(
      await eventually(() => openDescriptors(bridge.pid) === baseline, 3000),
      `open descriptors: ${describeDescriptors(bridge.pid)}, before: ${baselineList}`,
    );
  });
});
