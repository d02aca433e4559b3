// vkiv-mcp in headless mode, driven by the MCP SDK's own client: kiv.search over a small project
// and kiv.receipt.list over receipts the write kernel would have left.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { connectHeadless, writeProject } from '../support/mcp-harness.mjs';

const PAGING_NOTE =
  '结果带 complete 与 nextCursor：complete=false 表示还有结果没返回（数量上限、超时），把 nextCursor 填进 cursor 继续；' +
  'complete=false 而 nextCursor 为空表示到了翻页深度上限，缩小范围再查。空结果不代表不存在——先看 complete，' +
  '再想想范围（path / glob / sources / 排除区）对不对。';

// A project folder from {relative path: content}; every project enables MCP.
function project(files) {
  return writeProject('kiv-mcp-search-', { '.kiv/mcp.toml': 'enabled = true\n', '.kiv/project.toml': 'name = "t"\n', ...files });
}

function connect(root) {
  return connectHeadless(root, 'mcp-search-test');
}

// A successful tool result: the structured value.
function structured(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return result.structuredContent;
}

function hits(page) {
  return page.matches.map((m) => `${m.path}:${m.line}`);
}

describe('tools/list', () => {
  test('shows the search and receipt tools with their schemas', async () => {
    // The revert is listed only where the policy lets it ask.
    const client = await connect(
      project({ '.kiv/mcp.toml': 'enabled = true\n[tools]\n"kiv.receipt.revert" = "confirm"\n' }),
    );
    const { tools } = await client.listTools();
    const search = tools.find((t) => t.name === 'kiv.search');
    assert.equal(search.title, '搜索文本');
    assert.deepEqual(search._meta, { 'vkiv/level': 'read' });
    assert.deepEqual(search.inputSchema.required, ['query']);
    assert.deepEqual(Object.keys(search.inputSchema.properties).sort(), [
      'cursor',
      'glob',
      'ignore_case',
      'max_results',
      'path',
      'query',
      'regex',
    ]);
    assert.ok(search.description.startsWith('在工程的文本文件里搜索（按各区域编码解码）'));
    assert.ok(search.description.endsWith(PAGING_NOTE));

    const list = tools.find((t) => t.name === 'kiv.receipt.list');
    assert.equal(list.title, '写入回执');
    assert.deepEqual(list.inputSchema.properties.days, { description: '最近几天，默认 3，最多 60', type: 'integer' });
    assert.ok(list.description.endsWith(PAGING_NOTE));

    const revert = tools.find((t) => t.name === 'kiv.receipt.revert');
    assert.deepEqual(revert._meta, { 'vkiv/level': 'danger' });
    assert.equal(revert.annotations.destructiveHint, true);
    assert.deepEqual(revert.inputSchema.required, ['id']);
  });
});

describe('kiv.search', () => {
  test('finds lines in walk order and pages with the cursor', async () => {
    const root = project({
      'b.lua': 'local x = 1\nprint("hit")\n',
      'a.lua': 'hit one\r\nhit two\r\n',
      'Envir/QuestDiary/q.txt': 'nothing\n  hit here  \n',
      'art/pic.png': 'hit',
      '.kiv/local/secret.txt': 'hit',
      'node_modules/m.js': 'hit',
    });
    const client = await connect(root);

    const all = structured(await client.callTool({ name: 'kiv.search', arguments: { query: 'hit' } }));
    assert.deepEqual(hits(all), ['b.lua:2', 'a.lua:1', 'a.lua:2', 'Envir/QuestDiary/q.txt:2']);
    assert.equal(all.complete, true);
    assert.equal(all.nextCursor, null);
    assert.equal(all.truncated, false);
    assert.deepEqual(all.skipped, { tooLarge: 0, unreadable: 0 });
    assert.deepEqual(all.matches[3], { line: 2, path: 'Envir/QuestDiary/q.txt', text: 'hit here' });

    const first = await client.callTool({ name: 'kiv.search', arguments: { query: 'hit', max_results: 2 } });
    const page = structured(first);
    assert.deepEqual(hits(page), ['b.lua:2', 'a.lua:1']);
    assert.equal(page.complete, false);
    assert.equal(
      first.content[0].text,
      'b.lua:2: print("hit")\na.lua:1: hit one\n[搜索提前结束：达到 max_results；complete=false，用 nextCursor 继续]',
    );
    const rest = structured(
      await client.callTool({ name: 'kiv.search', arguments: { query: 'hit', max_results: 2, cursor: page.nextCursor } }),
    );
    assert.deepEqual(hits(rest), ['a.lua:2', 'Envir/QuestDiary/q.txt:2']);
    // The page ended on the last hit, so one more (empty) page closes the walk.
    const last = await client.callTool({ name: 'kiv.search', arguments: { query: 'hit', max_results: 2, cursor: rest.nextCursor } });
    assert.equal(structured(last).complete, true);
    assert.match(last.content[0].text, /^没有匹配（搜了 \d+ 个文件；排除区、二进制和超过 2MB 的文件不在内）$/);

    const lua = structured(await client.callTool({ name: 'kiv.search', arguments: { query: 'HIT', ignore_case: true, glob: '*.lua' } }));
    assert.deepEqual(hits(lua), ['b.lua:2', 'a.lua:1', 'a.lua:2']);
    const sub = structured(await client.callTool({ name: 'kiv.search', arguments: { query: 'h.t', regex: true, path: 'Envir' } }));
    assert.deepEqual(hits(sub), ['Envir/QuestDiary/q.txt:2']);
  });

  test('refuses bad patterns, cursors of other queries and paths outside the project', async () => {
    const root = project({ 'cat.txt': 'a'.repeat(40) + '!\n' });
    const client = await connect(root);

    const runaway = await client.callTool({ name: 'kiv.search', arguments: { query: '(a+)+$', regex: true } });
    assert.equal(runaway.isError, true);
    assert.deepEqual(runaway.structuredContent.error, {
      code: 'INVALID_ARGS',
      message: '正则无效：match limit exceeded (match limit 10000000)，在 cat.txt:1',
      retry: 'never',
    });
    // The server is still there.
    const fine = structured(await client.callTool({ name: 'kiv.search', arguments: { query: 'a!' } }));
    assert.deepEqual(hits(fine), ['cat.txt:1']);

    const bad = await client.callTool({ name: 'kiv.search', arguments: { query: '(', regex: true } });
    assert.equal(bad.structuredContent.error.code, 'INVALID_ARGS');
    assert.ok(bad.structuredContent.error.message.startsWith('正则无效：'));

    const empty = await client.callTool({ name: 'kiv.search', arguments: { query: '' } });
    assert.equal(empty.structuredContent.error.message, 'query 不能为空');

    const page = structured(await client.callTool({ name: 'kiv.search', arguments: { query: 'a', max_results: 1 } }));
    const other = await client.callTool({ name: 'kiv.search', arguments: { query: 'b', cursor: page.nextCursor } });
    assert.deepEqual(other.structuredContent.error, {
      code: 'INVALID_ARGS',
      message: 'cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。',
      retry: 'after-read',
    });

    const outside = await client.callTool({ name: 'kiv.search', arguments: { query: 'a', path: '..' } });
    assert.equal(outside.structuredContent.error.code, 'ZONE_DENIED');
    assert.equal(outside.structuredContent.error.message, '路径必须在工程根内：..');
  });
});

// Today's Beijing day stamp, as the write kernel names its receipt files.
function beijingDay(ms) {
  return new Date(ms + 8 * 3600 * 1000).toISOString().slice(0, 10).replaceAll('-', '');
}

function beijingText(ms) {
  return new Date(ms + 8 * 3600 * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

function receipt(id, timeMs, rel, status, extra = {}) {
  return JSON.stringify({
    id,
    timeMs,
    writer: 'mcp',
    path: rel,
    zone: 'other',
    status,
    before: null,
    after: null,
    backup: null,
    encoding: null,
    round: null,
    error: null,
    ...extra,
  });
}

describe('kiv.receipt.list', () => {
  test('lists the recent receipts newest first, a page at a time', async () => {
    const now = Date.now() - 60 * 1000;
    const ids = Array.from({ length: 4 }, () => crypto.randomUUID());
    const lines = [
      receipt(ids[0], now - 3000, 'Envir/a.lua', 'unknown'),
      receipt(ids[1], now - 2000, 'Envir/b.lua', 'written', { round: 'mcp:12345678' }),
      receipt(ids[0], now - 3000, 'Envir/a.lua', 'failed', { error: 'Io: 盘满' }),
      receipt(ids[2], now - 1000, 'other.txt', 'written'),
      receipt(ids[3], now, 'Envir\\odd.lua', 'removed'),
    ];
    const root = project({ [`.kiv/local/receipts/${beijingDay(now)}.jsonl`]: lines.join('\n') + '\n' });
    const client = await connect(root);

    const all = structured(await client.callTool({ name: 'kiv.receipt.list', arguments: {} }));
    assert.deepEqual(
      all.receipts.map((r) => r.id),
      [ids[3], ids[2], ids[1], ids[0]],
    );
    assert.deepEqual(all.receipts[3], {
      error: 'Io: 盘满',
      id: ids[0],
      path: 'Envir/a.lua',
      round: null,
      status: 'failed',
      time: beijingText(now - 3000),
      writer: 'mcp',
      zone: 'other',
    });
    assert.equal(all.complete, true);

    const envir = structured(await client.callTool({ name: 'kiv.receipt.list', arguments: { path: 'Envir\\', limit: 1 } }));
    assert.deepEqual(envir.receipts.map((r) => r.id), [ids[1]]);
    assert.equal(envir.complete, false);
    const next = structured(
      await client.callTool({ name: 'kiv.receipt.list', arguments: { path: 'Envir\\', limit: 5, cursor: envir.nextCursor } }),
    );
    assert.deepEqual(next.receipts.map((r) => r.id), [ids[0]]);
    assert.equal(next.complete, true);

    const bad = await client.callTool({ name: 'kiv.receipt.list', arguments: { days: -1 } });
    assert.deepEqual(bad.structuredContent.error, {
      code: 'INVALID_ARGS',
      message: '参数错误：invalid value: integer `-1`, expected u64',
      retry: 'never',
    });
  });

  test('a revert is off under the default policy and changes nothing', async () => {
    const root = project({ 'a.lua': 'now\n' });
    const client = await connect(root);
    const result = await client.callTool({ name: 'kiv.receipt.revert', arguments: { id: 'x' } });
    assert.equal(result.isError, true);
    assert.equal(fs.readFileSync(path.join(root, 'a.lua'), 'utf8'), 'now\n');
  });
});
