// vkiv-mcp started with few descriptors allowed (prlimit in the spawned child), driven by the MCP
// SDK's own client: concurrent searches over many files and folders answer exactly what one
// search answers without the limit, or fail saying that too many files are open.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { BINARY, connectHeadless, writeProject } from '../support/mcp-harness.mjs';

// A call holds at most 8 descriptors however many cores the server has, so beside what the server
// holds idle and its other reads on each call (the policy file), these calls never run short; a
// read-ahead that kept a descriptor for each file in flight would, and answer part of the tree as
// the whole. The server runs at least 4 calls at once.
const CALLS = 4;
const NOFILE = 12 + CALLS * 8;
const OUT_OF_DESCRIPTORS = {
  code: 'UNAVAILABLE',
  message: '打开的文件太多，搜索没有做完，稍后再试',
  retry: 'safe',
};

const limited = [];
after(async () => {
  for (const c of limited) await c.close().catch(() => {});
});

// The server under `prlimit --nofile=N:N`.
async function connectLimited(root) {
  const transport = new StdioClientTransport({
    command: 'prlimit',
    args: [`--nofile=${NOFILE}:${NOFILE}`, '--', BINARY, '--headless', root, '--trust'],
    stderr: 'pipe',
  });
  const client = new Client({ name: 'mcp-search-descriptors-test', version: '1.0.0' });
  await client.connect(transport);
  limited.push(client);
  return client;
}

// 12 folders of 8 folders of 5 files each, a few lines holding the needle.
function tree() {
  const files = {};
  for (let a = 0; a < 12; a++) {
    for (let b = 0; b < 8; b++) {
      for (let f = 0; f < 5; f++) {
        const lines = [];
        for (let line = 0; line < 6; line++)
          lines.push((a * 40 + b * 5 + f + line) % 17 === 0 ? `needle ${a}.${b}.${f}` : `local v${line} = ${f}`);
        files[`d${a}/e${b}/f${f}.lua`] = lines.join('\n') + '\n';
      }
    }
  }
  return writeProject('kiv-mcp-search-fds-', { '.kiv/mcp.toml': 'enabled = true\n', '.kiv/project.toml': 'name = "t"\n', ...files });
}

describe('kiv.search with few descriptors', () => {
  test('every concurrent answer is exact or says too many files are open', async () => {
    const root = tree();
    const queries = [
      { query: 'nomatchzz', max_results: 500 },
      { query: 'needle', max_results: 500 },
    ];
    const free = await connectHeadless(root, 'mcp-search-descriptors-reference');
    const reference = [];
    for (const args of queries) {
      const result = await free.callTool({ name: 'kiv.search', arguments: args });
      assert.equal(result.isError, false, JSON.stringify(result));
      reference.push(result);
    }
    assert.equal(reference[0].structuredContent.filesSearched, 12 * 8 * 5 + 2);
    assert.ok(reference[1].structuredContent.matches.length > 20);

    const client = await connectLimited(root);
    const calls = [];
    for (let i = 0; i < CALLS; i++)
      calls.push(client.callTool({ name: 'kiv.search', arguments: queries[i % queries.length] }));
    const answers = await Promise.all(calls);
    answers.forEach((answer, i) => {
      if (answer.isError) assert.deepEqual(answer.structuredContent.error, OUT_OF_DESCRIPTORS, `call ${i}`);
      else assert.deepEqual(answer, reference[i % queries.length], `call ${i}`);
    });
  });
});
