// vkiv-mcp --headless with its real tools: a paging cursor is read as strictly as a message, so
// a cursor with anything after its JSON is not ours, whatever that is.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectHeadless, writeProject } from '../support/mcp-harness.mjs';

function operation(id) {
  return JSON.stringify({
    id, tool: 'table.apply', argsHash: 'h', args: {}, client: 'c', state: 'succeeded',
    attempt: 1, owner: 'o', startedMs: 1718000000000, updatedMs: 1718000000500,
  });
}

test('a cursor followed by a NUL byte and garbage is refused like one followed by text', async () => {
  const root = writeProject('vkiv-mcp-cursor-', {
    '.kiv/project.toml': 'name = "demo"\n',
    '.kiv/mcp.toml': 'enabled = true\n',
    '.kiv/local/operations.jsonl': ['op-1', 'op-2', 'op-3'].map(operation).join('\n') + '\n',
  });
  const client = await connectHeadless(root, 'cursor-test', { trust: false });
  const list = (args) => client.callTool({ name: 'kiv.operation.list', arguments: args });

  const first = await list({ limit: 1 });
  assert.equal(first.isError, false);
  const cursor = first.structuredContent.nextCursor;
  assert.equal(typeof cursor, 'string');
  const next = await list({ limit: 1, cursor });
  // Newest first.
  assert.deepEqual(first.structuredContent.operations.map((o) => o.id), ['op-3']);
  assert.deepEqual(next.structuredContent.operations.map((o) => o.id), ['op-2']);

  const json = Buffer.from(cursor, 'base64url');
  const spaced = await list({ limit: 1, cursor: Buffer.concat([json, Buffer.from(' x')]).toString('base64url') });
  const nul = await list({ limit: 1, cursor: Buffer.concat([json, Buffer.from([0]), Buffer.from('garbage')]).toString('base64url') });
  assert.equal(spaced.isError, true);
  assert.equal(spaced.structuredContent.error.code, 'INVALID_ARGS');
  assert.match(spaced.content[0].text, /^cursor 无效：不是本服务发出的。/);
  assert.equal(nul.isError, true);
  assert.deepEqual(nul.content, spaced.content);
  assert.deepEqual(nul.structuredContent, spaced.structuredContent);
});
