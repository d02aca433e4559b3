// vkiv-mcp in headless mode, as a read-only agent (no --trust) meets it: hostile tool arguments
// and project files must give errors while the server keeps answering.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { connectHeadless, writeProject } from '../support/mcp-harness.mjs';

// About 44 KB of "{": the glob compiler once recursed once per brace into the stack.
const DEEP_GLOB = '{'.repeat(44 * 1024);
const CLOSED_DEEP_GLOB = '{'.repeat(22 * 1024) + '}'.repeat(22 * 1024);
const DEEP_KEY = Array(31000).fill('a').join('.');

function project(files) {
  return writeProject('kiv-mcp-hostile-', {
    '.kiv/mcp.toml': 'enabled = true\n',
    '.kiv/project.toml': 'name = "t"\n',
    'a.lua': 'print("hit")\n',
    ...files,
  });
}

function text(result) {
  return result.content.map((c) => c.text).join('\n');
}

describe('kiv.search', () => {
  test('refuses deeply nested globs and keeps serving', async () => {
    const client = await connectHeadless(project({}), 'mcp-hostile-test', { trust: false });
    for (const glob of [DEEP_GLOB, CLOSED_DEEP_GLOB]) {
      const result = await client.callTool({ name: 'kiv.search', arguments: { query: 'hit', glob } });
      assert.equal(result.isError, true);
      assert.match(text(result), /glob 无效：braces nested deeper than 32 levels/);
    }
    assert.deepEqual(await client.ping(), {});
    const fine = await client.callTool({ name: 'kiv.search', arguments: { query: 'hit', glob: '{a,b}.lua' } });
    assert.equal(fine.isError, false, JSON.stringify(fine));
    assert.deepEqual(fine.structuredContent.matches.map((m) => m.path), ['a.lua']);
  });
});

describe('project files', () => {
  test('a deep glob in .kiv/project.toml does not stop the server', async () => {
    const toml =
      'name = "t"\n' +
      `[index]\nexclude = ["${DEEP_GLOB}"]\n` +
      `[[encoding]]\npath = "${DEEP_GLOB}"\nencoding = "gbk"\n`;
    const client = await connectHeadless(project({ '.kiv/project.toml': toml }), 'mcp-hostile-test', { trust: false });
    assert.deepEqual(await client.ping(), {});
    const found = await client.callTool({ name: 'kiv.search', arguments: { query: 'hit' } });
    assert.equal(found.isError, false, JSON.stringify(found));
  });

  test('keys of 31,000 dotted parts in the configuration files do not stop the server', async () => {
    const client = await connectHeadless(
      project({
        '.kiv/mcp.toml': `enabled = true\n${DEEP_KEY} = 1\n`,
        '.kiv/project.toml': `name = "t"\n${DEEP_KEY} = 1\n`,
      }),
      'mcp-hostile-test',
      { trust: false },
    );
    assert.deepEqual(await client.ping(), {});
  });
});
