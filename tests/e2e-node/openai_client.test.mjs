// The official OpenAI Node.js client against the running bridge: it lists the models, creates
// chat completions with every tool, and sees each of the bridge's failures as its own error
// class with the bridge's status, type and message.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import OpenAI from 'openai';

import { startBridge, stopCleanly } from './bridge.mjs';

// The client retries 5xx answers by default; the bridge's failures are final.
function clientFor(bridge, apiKey = bridge.token) {
  return new OpenAI({ apiKey, baseURL: `${bridge.baseURL}/v1`, maxRetries: 0, timeout: 60000 });
}

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the request succeeded');
}

const hello = [{ role: 'user', content: 'Summarise the meeting.' }];

// A local command that answers a fixed Markdown text after reading its input.
const localAnswer = '#!/bin/sh\ncat >/dev/null\nprintf "# Local\\n\\nanswered\\n"\n';
const localDefaults = {
  BridgeLocalCommandExecutablePath: '$BIN/local-answer',
  BridgeLocalCommandArguments: [],
  BridgeLocalCommandTimeoutSeconds: 60,
  BridgeLocalCommandEnabled: true,
};

describe('a bridge with every tool installed', () => {
  let bridge;
  let client;
  before(async () => {
    bridge = await startBridge({
      tools: ['claude', 'codex', 'agy'],
      scripts: { 'local-answer': localAnswer },
      defaults: localDefaults,
    });
    client = clientFor(bridge);
  });
  after(async () => {
    await stopCleanly(bridge);
  });

  test('lists the usable tools as models, in survey order', async () => {
    const ids = [];
    for await (const model of client.models.list()) {
      assert.equal(model.object, 'model');
      assert.equal(model.owned_by, 'mevaro-bridge');
      ids.push(model.id);
    }
    assert.deepEqual(ids, ['claude', 'codex', 'agy', 'local']);
    assert.deepEqual(bridge.descriptor.availableTools, ids);
  });

  test('creates a chat completion with each tool', async () => {
    const messages = [
      { role: 'system', content: 'You write meeting notes.' },
      {
        role: 'user',
        content: [
          { type: 'text', text: 'Transcript' },
          { type: 'text', text: 'follows.' },
        ],
      },
    ];
    // The fakes report the size of the prompt they received: the two messages joined by an
    // empty line, the parts of the second by a line break.
    const promptBytes = Buffer.byteLength('You write meeting notes.\n\nTranscript\nfollows.');
    const cases = [
      { model: 'claude', content: `# Analysis\n\n${promptBytes} bytes` },
      { model: 'claude:sonnet', content: `# Analysis\n\n${promptBytes} bytes` },
      { model: 'codex', content: `# Codex\n\n${promptBytes} bytes` },
      { model: 'codex:gpt-5', content: `# Codex\n\n${promptBytes} bytes` },
      { model: 'agy', content: `# Antigravity\n\n${promptBytes} characters` },
      { model: 'local', content: '# Local\n\nanswered' },
    ];
    const before = Math.floor(Date.now() / 1000);
    await Promise.all(
      cases.map(async ({ model, content }) => {
        const completion = await client.chat.completions.create({ model, messages });
        assert.match(
          completion.id,
          /^chatcmpl-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/,
          model,
        );
        assert.equal(completion.object, 'chat.completion', model);
        assert.equal(completion.model, model);
        assert.ok(
          completion.created >= before && completion.created <= Date.now() / 1000 + 1,
          model,
        );
        assert.equal(completion.choices.length, 1, model);
        assert.deepEqual(completion.choices[0], {
          index: 0,
          message: { role: 'assistant', content },
          finish_reason: 'stop',
        });
        assert.equal(completion.usage, undefined, model);
      }),
    );
  });

  test('sees refusals as its own error classes with the bridge status and message', async () => {
    const cases = [
      {
        name: 'wrong token',
        call: () => clientFor(bridge, 'f'.repeat(64)).models.list(),
        class: OpenAI.AuthenticationError,
        status: 401,
        type: 'authentication_error',
        message: 'Missing or invalid bridge token.',
      },
      {
        name: 'unknown model',
        call: () => client.chat.completions.create({ model: 'gpt-4o', messages: hello }),
        class: OpenAI.BadRequestError,
        status: 400,
        type: 'invalid_request_error',
        message:
          'Unknown model. Use "claude", "codex", "local", or "claude:<model>" / "codex:<model>".',
      },
      {
        name: 'streaming',
        call: () =>
          client.chat.completions.create({ model: 'claude', messages: hello, stream: true }),
        class: OpenAI.BadRequestError,
        status: 400,
        type: 'invalid_request_error',
        message: 'Streaming is not supported.',
      },
      {
        name: 'no messages',
        call: () => client.chat.completions.create({ model: 'claude', messages: [] }),
        class: OpenAI.BadRequestError,
        status: 400,
        type: 'invalid_request_error',
        message: 'messages must be a non-empty array.',
      },
      {
        name: 'messages without text',
        call: () =>
          client.chat.completions.create({
            model: 'codex',
            messages: [{ role: 'user', content: ' \n ' }],
          }),
        class: OpenAI.BadRequestError,
        status: 400,
        type: 'invalid_request_error',
        message: 'messages carry no text.',
      },
      {
        name: 'unknown path',
        call: () => client.models.retrieve('claude'),
        class: OpenAI.NotFoundError,
        status: 404,
        type: 'not_found_error',
        message: 'Unknown path.',
      },
    ];
    for (const c of cases) {
      const error = await failureOf(c.call());
      assert.ok(error instanceof c.class, `${c.name}: ${error}`);
      assert.equal(error.status, c.status, c.name);
      assert.equal(error.type, c.type, c.name);
      assert.equal(error.error.message, c.message, c.name);
      assert.equal(error.message, `${c.status} ${c.message}`, c.name);
    }
  });
});

describe(
  'tool failures reach the client with the status of the failure',
  { concurrency: true },
  () => {
    const cases = [
      {
        name: 'the tool fails',
        bridge: { tools: ['claude'], env: { FAKE_CLAUDE_MODE: 'error-envelope' } },
        model: 'claude',
        status: 502,
        type: 'cli_error',
        message: /^Claude Code failed with exit code 1: /,
      },
      {
        name: 'the tool is not signed in',
        bridge: { tools: ['claude'], env: { FAKE_CLAUDE_MODE: 'not-signed-in' } },
        model: 'claude',
        status: 503,
        type: 'authentication_required',
        message: (bin) =>
          `Claude Code is not signed in. Run in Terminal: '${bin}/claude' auth login`,
      },
      {
        name: 'the tool is not installed',
        bridge: {},
        model: 'codex',
        status: 503,
        type: 'tool_unavailable',
        message: /^The AI tool executable was not found at /,
      },
      {
        name: 'the local command is turned off',
        bridge: {
          scripts: { 'local-answer': localAnswer },
          defaults: { ...localDefaults, BridgeLocalCommandEnabled: false },
        },
        model: 'local',
        status: 503,
        type: 'tool_unavailable',
        message:
          "No local command is set up and turned on in Mevaro CLI Bridge. Set one up with Local command\u2026 in the bridge's menu.",
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const bridge = await startBridge(c.bridge);
        try {
          const error = await failureOf(
            clientFor(bridge).chat.completions.create({ model: c.model, messages: hello }),
          );
          assert.ok(error instanceof OpenAI.InternalServerError, String(error));
          assert.equal(error.status, c.status);
          assert.equal(error.type, c.type);
          const expected = typeof c.message === 'function' ? c.message(bridge.bin) : c.message;
          if (expected instanceof RegExp) {
            assert.match(error.error.message, expected);
          } else {
            assert.equal(error.error.message, expected);
          }
          // No message carries the transcript.
          assert.ok(!error.error.message.includes('Summarise the meeting'));
        } finally {
          await stopCleanly(bridge);
        }
      });
    }

    // The shortest time limit a local command can have is 10 s, so this case waits that long;
    // the cases of this group run concurrently.
    test('the tool outlives its time limit', async () => {
      const bridge = await startBridge({
        scripts: { 'local-sleeper': '#!/bin/sh\nexec sleep 120\n' },
        defaults: {
          ...localDefaults,
          BridgeLocalCommandExecutablePath: '$BIN/local-sleeper',
          BridgeLocalCommandTimeoutSeconds: 1,
        },
      });
      try {
        const started = Date.now();
        const error = await failureOf(
          clientFor(bridge).chat.completions.create({ model: 'local', messages: hello }),
        );
        assert.ok(error instanceof OpenAI.InternalServerError, String(error));
        assert.equal(error.status, 504);
        assert.equal(error.type, 'timeout');
        assert.equal(error.error.message, 'Local command analysis timed out.');
        // The stored limit of 1 s is raised to the shortest allowed, 10 s.
        assert.ok(Date.now() - started >= 9500, `answered after ${Date.now() - started} ms`);
      } finally {
        await stopCleanly(bridge);
      }
    });
  },
);
