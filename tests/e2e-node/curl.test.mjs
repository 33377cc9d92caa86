// curl as a second client that no one here wrote: both endpoints with and without "/v1", a
// missing token, and a prompt large enough that curl asks for "100-continue" first.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { startBridge, stopCleanly } from './bridge.mjs';

const run = promisify(execFile);

// Runs curl and answers the status and the parsed body; curl's own failure fails the test.
async function curl(args) {
  const { stdout } = await run(
    'curl',
    ['--silent', '--show-error', '--max-time', '60', '--write-out', '\n%{http_code}', ...args],
    {
      maxBuffer: 64 << 20,
    },
  );
  const split = stdout.lastIndexOf('\n');
  return { status: Number(stdout.slice(split + 1)), body: JSON.parse(stdout.slice(0, split)) };
}

describe('curl against the bridge', () => {
  let bridge;
  let auth;
  before(async () => {
    bridge = await startBridge({ tools: ['claude'] });
    auth = ['--header', `Authorization: Bearer ${bridge.token}`];
  });
  after(async () => {
    await stopCleanly(bridge);
  });

  test('lists the models under both paths', async () => {
    for (const p of ['/v1/models', '/models']) {
      const { status, body } = await curl([...auth, `${bridge.baseURL}${p}`]);
      assert.equal(status, 200, p);
      assert.equal(body.object, 'list', p);
      assert.deepEqual(
        body.data.map((m) => m.id),
        ['claude'],
        p,
      );
    }
  });

  test('refuses a request without a token', async () => {
    const { status, body } = await curl([`${bridge.baseURL}/v1/models`]);
    assert.equal(status, 401);
    assert.deepEqual(body, {
      error: { message: 'Missing or invalid bridge token.', type: 'authentication_error' },
    });
  });

  test('completes small and large prompts under both paths', async () => {
    // Above 1 MiB curl sends "Expect: 100-continue" and waits for the server before the body.
    const transcript = 'Speaker 1: so we agreed on the budget.\n'.repeat(60000);
    const file = path.join(bridge.tmp, 'request.json');
    for (const [p, content] of [
      ['/v1/chat/completions', 'hello'],
      ['/chat/completions', transcript],
    ]) {
      fs.writeFileSync(
        file,
        JSON.stringify({ model: 'claude:opus', messages: [{ role: 'user', content }] }),
      );
      const { status, body } = await curl([
        ...auth,
        '--header',
        'Content-Type: application/json',
        '--data-binary',
        `@${file}`,
        `${bridge.baseURL}${p}`,
      ]);
      assert.equal(status, 200, p);
      assert.equal(body.model, 'claude:opus');
      assert.equal(
        body.choices[0].message.content,
        `# Analysis\n\n${Buffer.byteLength(content)} bytes`,
      );
    }
  });
});
