// Many sequential completions with a trivial local command leave the bridge as they found it:
// no more open descriptors and threads, no children (zombie or not), no work directories,
// and a resident size that stops growing.
//
// MEVARO_SOAK_COMPLETIONS sets the number of completions (default 2,000).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { eventually, startBridge, stopCleanly } from './bridge.mjs';
import { exchange, requestBytes } from './wire.mjs';

const completions = Number(process.env.MEVARO_SOAK_COMPLETIONS ?? 2000);

function status(pid, field) {
  const line = fs
    .readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${field}:`));
  return parseInt(line.split(/\s+/)[1], 10);
}

function snapshot(pid) {
  return {
    descriptors: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    residentKiB: status(pid, 'VmRSS'),
  };
}

// Every process whose parent is `pid`, with its state letter.
function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) found.push({ pid: Number(entry), state: fields[0] });
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}

test(
  `${completions} sequential completions leave no trace in the bridge`,
  { timeout: 30 * 60 * 1000 },
  async () => {
    const bridge = await startBridge({
      // An instrumented bridge holds freed memory in quarantine up to 256 MiB, which would
      // read as growth here; without quarantine its resident size shows what it keeps.
      env: {
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=0'].filter(Boolean).join(':'),
      },
      defaults: {
        BridgeLocalCommandExecutablePath: '/bin/cat',
        BridgeLocalCommandArguments: [],
        BridgeLocalCommandTimeoutSeconds: 60,
        BridgeLocalCommandEnabled: true,
      },
    });
    try {
      const complete = async (i) => {
        const content = `Meeting ${i}: ${'notes '.repeat(i % 200)}`.trim();
        const response = await exchange(
          bridge.port,
          requestBytes({
            method: 'POST',
            path: '/v1/chat/completions',
            token: bridge.token,
            body: JSON.stringify({ model: 'local', messages: [{ role: 'user', content }] }),
          }),
        );
        assert.equal(response?.status, 200, response?.body);
        assert.equal(response.json.choices[0].message.content, content);
      };
      const settled = async (expected) => {
        // Pipes of the last run close just after its response is sent, and the descriptor a
        // work directory keeps of itself a moment after it is removed. Up to two request
        // threads wait five seconds for a next request before they end. So either count may
        // be lower than when it was first taken, never higher.
        await eventually(() => {
          const now = snapshot(bridge.pid);
          return now.descriptors <= expected.descriptors && now.threads <= expected.threads;
        }, 8000);
        return snapshot(bridge.pid);
      };

      // The first runs fill the caches and pools the bridge keeps for its lifetime.
      for (let i = 0; i < 50; i++) await complete(i);
      await eventually(() => children(bridge.pid).length === 0, 3000);
      const before = snapshot(bridge.pid);
      const samples = [];
      for (let i = 0; i < completions; i++) {
        await complete(i);
        if (i % Math.max(1, Math.floor(completions / 8)) === 0)
          samples.push(snapshot(bridge.pid).residentKiB);
      }
      const after = await settled(before);

      assert.ok(
        after.descriptors <= before.descriptors,
        `open descriptors: ${after.descriptors} > ${before.descriptors}`,
      );
      assert.ok(after.threads <= before.threads, `threads: ${after.threads} > ${before.threads}`);
      assert.ok(
        await eventually(() => children(bridge.pid).length === 0, 3000),
        `children left: ${JSON.stringify(children(bridge.pid))}`,
      );
      assert.deepEqual(
        fs.readdirSync(bridge.tmp).filter((n) => n.startsWith('Mevaro-')),
        [],
        'work directories left',
      );
      // Flat memory: over the second half of the run the resident size grows by less than
      // 2 MiB (allocator caches settle in the first half).
      const half = samples[Math.floor(samples.length / 2)];
      const growth = after.residentKiB - half;
      assert.ok(
        growth < 2048,
        `resident size grew by ${growth} KiB in the second half (samples ${samples.join(', ')} KiB, end ${after.residentKiB} KiB)`,
      );
    } finally {
      await stopCleanly(bridge);
    }
  },
);
