// vkiv-mcp in headless mode, driven by the MCP SDK's own client: project info, the operation
// records and the IDE-only UI tools.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { BINARY, connectHeadless, writeProject } from '../support/mcp-harness.mjs';

const OPS = '.kiv/local/operations.jsonl';
const HINT = '不确定改动有没有写入：用 kiv.receipt.list 看这段时间的回执，再决定要不要重做（换新 key）。';
const HEADLESS_NOTICE =
  '无界面模式（--headless）没有 IDE 窗口，界面图要由运行中的 Vorn KIV IDE 的预览渲染器画。' +
  '先在 IDE 里打开该工程并启用 MCP，再用 `vkiv-mcp --project <工程目录>` 连接。';

// A project folder from {relative path: content}; every project enables MCP.
function project(files) {
  return writeProject('kiv-mcp-tools-', { '.kiv/mcp.toml': 'enabled = true\n', ...files });
}

function connect(root) {
  return connectHeadless(root, 'mcp-tools-test');
}

function record(id, state, extra = {}) {
  return JSON.stringify({
    id,
    tool: 'table.apply',
    argsHash: 'h',
    args: { table: '物品' },
    client: 'agent',
    state,
    attempt: 1,
    owner: 'ide-1',
    startedMs: 1718000000000,
    updatedMs: 1718000000000,
    ...extra,
  });
}

// A successful tool result: the structured value, after checking the text mirrors it.
function structured(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.deepEqual(result._meta, { 'vkiv/untrusted': true });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

describe('tools/list', () => {
  test('shows the project, operation and UI tools sorted by name with their levels', async () => {
    const client = await connect(project({ '.kiv/project.toml': 'name = "t"\n' }));
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort());
    for (const name of [
      'ide.ui.contact_sheet',
      'ide.ui.region',
      'ide.ui.render',
      'kiv.operation.get',
      'kiv.operation.list',
      'kiv.project.info',
    ]) {
      const tool = tools.find((t) => t.name === name);
      assert.ok(tool, name);
      assert.deepEqual(tool._meta, { 'vkiv/level': 'read' });
      assert.equal(tool.annotations.readOnlyHint, true);
    }
    const info = tools.find((t) => t.name === 'kiv.project.info');
    assert.equal(info.title, '工程信息');
    assert.deepEqual(info.inputSchema, { type: 'object', properties: {} });
    const list = tools.find((t) => t.name === 'kiv.operation.list');
    assert.ok(list.description.endsWith('再想想范围（path / glob / sources / 排除区）对不对。'));
    const render = tools.find((t) => t.name === 'ide.ui.render');
    assert.deepEqual(render.inputSchema.required, ['path']);
    assert.deepEqual(render.inputSchema.properties.frame.enum, ['screen', 'content']);
  });
});

describe('kiv.project.info', () => {
  test('summarises a configured project and ignores its arguments', async () => {
    const root = project({
      '.kiv/project.toml':
        'name = "传奇"\nlive_data = true\n[kiv]\nclient_engine = "cocos"\n[roles]\nserver_kiv = "Mir200/Envir/kiv"\n',
      'Mir200/M2Server.exe': 'x',
      'Mir200/lua53.dll': 'x',
      'Mir200/Envir/kiv/main/version.lua': 'version = "1.2.0"\n',
      'tool/excel2lua_choose.json': '{}',
    });
    const client = await connect(root);
    const expected = {
      clientEngine: 'cocos',
      clientKivVersion: null,
      configured: true,
      engine: 'new3',
      engineBackend: null,
      engineOnly: false,
      hasKivtoolConfig: true,
      kivVersion: '1.2.0',
      liveData: true,
      name: '传奇',
      roles: { server_kiv: 'Mir200/Envir/kiv' },
      root,
    };
    const first = await client.callTool({ name: 'kiv.project.info', arguments: {} });
    assert.deepEqual(structured(first), expected);
    assert.deepEqual(Object.keys(first.structuredContent), Object.keys(expected).sort());
    // Members in ascending order, two-space indentation: what JSON.stringify gives for these keys.
    assert.equal(first.content[0].text, JSON.stringify(expected, null, 2));

    // The framework's version file is read on every call.
    fs.writeFileSync(path.join(root, 'Mir200/Envir/kiv/main/version.lua'), "version = '1.3.0'\n");
    const second = await client.callTool({ name: 'kiv.project.info', arguments: { anything: [1, 2] } });
    assert.deepEqual(structured(second), { ...expected, kivVersion: '1.3.0' });
  });

  test('summarises a detected project without project.toml', async () => {
    const root = project({
      'Server/M2Server.exe': 'x',
      'Server/lua5.1.dll': 'x',
      'Server/Envir/QuestDiary/a.txt': 'x',
    });
    const client = await connect(root);
    const info = structured(await client.callTool({ name: 'kiv.project.info', arguments: {} }));
    assert.equal(info.configured, false);
    assert.equal(info.name, path.basename(root));
    assert.equal(info.engine, 'legacy');
    assert.equal(info.kivVersion, null);
    assert.equal(info.engineOnly, true);
    assert.deepEqual(info.roles, { server_envir: 'Server/Envir', server_m2: 'Server' });
  });
});

describe('files past their bound', () => {
  test('are named once on standard error and left out of the summary', async () => {
    const root = fs.realpathSync(
      project({
        '.kiv/project.toml': 'name = "t"\n',
        'Mir200/M2Server.exe': 'x',
        'Mir200/Envir/kiv/main/version.lua': 'version = "1.2.0"\n',
      }),
    );
    // Sparse: their size alone keeps them out, no byte of them is read.
    fs.truncateSync(path.join(root, 'Mir200/Envir/kiv/main/version.lua'), 3 * 2 ** 30);
    fs.truncateSync(path.join(root, '.kiv/project.toml'), 2 ** 20 + 1);
    const transport = new StdioClientTransport({
      command: BINARY,
      args: ['--headless', root, '--trust'],
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (chunk) => (stderr += chunk));
    const client = new Client({ name: 'mcp-tools-test', version: '1.0.0' });
    await client.connect(transport);
    try {
      const info = structured(await client.callTool({ name: 'kiv.project.info', arguments: {} }));
      assert.equal(info.configured, false);
      assert.equal(info.kivVersion, null);
      assert.deepEqual(info.roles, {
        server_envir: 'Mir200/Envir',
        server_kiv: 'Mir200/Envir/kiv',
        server_m2: 'Mir200',
      });
      const named = () => stderr.split('\n').filter((line) => line.includes('太大'));
      // Standard error is its own pipe: its lines may come in after the answer.
      while (named().length < 2) await new Promise((resolve) => setTimeout(resolve, 10));
      const lines = named();
      assert.deepEqual(lines, [
        `vkiv-mcp: ${root}/Mir200/Envir/kiv/main/version.lua 太大（3072.0 MB，超过 1 MB），未读取`,
        `vkiv-mcp: ${root}/.kiv/project.toml 太大（1.1 MB，超过 1 MB），未读取`,
      ]);
    } finally {
      await client.close();
    }
  });
});

describe('operation records', () => {
  test('list pages newest first and get shows one record', async () => {
    const lines = [];
    for (let i = 0; i < 25; i++) lines.push(record(`op-${String(i).padStart(2, '0')}`, 'succeeded', { key: `k${i % 5}` }));
    lines.push(record('op-run', 'running', { text: 'half' }));
    lines.push(record('op-03', 'failed', { error: { code: 'FAILED', retry: 'never', message: '坏了' } }));
    const client = await connect(project({ '.kiv/project.toml': '', [OPS]: lines.join('\n') + '\n' }));

    const first = structured(await client.callTool({ name: 'kiv.operation.list', arguments: {} }));
    assert.deepEqual(Object.keys(first), ['complete', 'nextCursor', 'operations']);
    assert.equal(first.operations.length, 20);
    assert.equal(first.complete, false);
    assert.equal(first.operations[0].id, 'op-run');
    assert.equal(first.operations[0].state, 'unknown');
    assert.equal(first.operations[0].interrupted, true);
    assert.equal(first.operations[0].hint, HINT);
    assert.equal(first.operations[1].id, 'op-24');
    assert.equal(first.operations[0].startedAt, '2024-06-10 14:13:20');

    const rest = structured(
      await client.callTool({ name: 'kiv.operation.list', arguments: { cursor: first.nextCursor } }),
    );
    assert.deepEqual(
      rest.operations.map((o) => o.id),
      ['op-05', 'op-04', 'op-03', 'op-02', 'op-01', 'op-00'],
    );
    assert.equal(rest.complete, true);
    assert.equal(rest.nextCursor, null);

    const failed = structured(await client.callTool({ name: 'kiv.operation.list', arguments: { state: 'failed' } }));
    assert.deepEqual(failed.operations.map((o) => o.id), ['op-03']);
    assert.deepEqual(failed.operations[0].error, { code: 'FAILED', message: '坏了', retry: 'never' });

    const stale = await client.callTool({ name: 'kiv.operation.list', arguments: { state: 'failed', cursor: first.nextCursor } });
    assert.equal(stale.isError, true);
    assert.equal(stale.structuredContent.error.code, 'INVALID_ARGS');
    assert.equal(stale.structuredContent.error.retry, 'after-read');

    const byKey = structured(await client.callTool({ name: 'kiv.operation.get', arguments: { key: 'k3', include_result: true } }));
    assert.equal(byKey.id, 'op-23');
    assert.deepEqual(byKey.result, { structured: null, text: null });
    const run = structured(await client.callTool({ name: 'kiv.operation.get', arguments: { id: 'op-run', include_result: true } }));
    assert.deepEqual(run.result, { structured: null, text: 'half' });
    assert.deepEqual(run.args, { table: '物品' });
    assert.equal(run.key, null);

    const missing = await client.callTool({ name: 'kiv.operation.get', arguments: { id: 'op-x' } });
    assert.equal(missing.isError, true);
    assert.deepEqual(missing.structuredContent, {
      error: { code: 'NOT_FOUND', message: '没有这条操作记录（op-x）', retry: 'after-read' },
    });
    assert.equal(missing.content[0].text, '没有这条操作记录（op-x）\n[错误码 NOT_FOUND；重试：先重新读取最新状态，再重新组织调用]');

    const both = await client.callTool({ name: 'kiv.operation.get', arguments: { id: 'op-01', key: 'k1' } });
    assert.equal(both.structuredContent.error.message, 'id 和 key 二选一');
  });

  test('a journal over 1 MiB is cut to its last 300 operations when the server starts', async () => {
    const pad = 'x'.repeat(2000);
    const lines = [];
    for (let i = 0; i < 600; i++) lines.push(record(`op-${String(i).padStart(3, '0')}`, 'succeeded', { text: pad }));
    const content = lines.join('\n') + '\n';
    assert.ok(Buffer.byteLength(content) > 1024 * 1024);
    const root = project({ '.kiv/project.toml': '', [OPS]: content });
    const client = await connect(root);
    const after = fs.readFileSync(path.join(root, OPS), 'utf8').split('\n');
    assert.equal(after.length, 301);
    assert.equal(after[300], '');
    assert.equal(JSON.parse(after[0]).id, 'op-300');
    assert.ok(after[0].includes('"startedMs":1718000000000.0'));
    const page = structured(await client.callTool({ name: 'kiv.operation.list', arguments: { limit: 1 } }));
    assert.equal(page.operations[0].id, 'op-599');
  });

  test('a journal over 1 MiB that is not UTF-8 is rewritten with its readable lines', async () => {
    const pad = 'x'.repeat(2000);
    const lines = [];
    for (let i = 0; i < 600; i++) lines.push(record(`op-${i}`, 'succeeded', { text: pad }));
    // A line with a byte that is no UTF-8, and an append by the IDE caught inside a character.
    const [head, tail] = record('op-bad', 'failed', { text: '@' }).split('@');
    const content = Buffer.concat([
      Buffer.from(lines.slice(0, 400).join('\n') + '\n' + head),
      Buffer.from([0xff]),
      Buffer.from(tail + '\n' + lines.slice(400).join('\n') + '\n' + '{"id":"op-x","text":"'),
      Buffer.from([0xe4, 0xb8]),
    ]);
    const root = project({ '.kiv/project.toml': '', [OPS]: content });
    const client = await connect(root);
    const after = fs.readFileSync(path.join(root, OPS), 'utf8').split('\n');
    assert.equal(after.length, 301);
    assert.equal(JSON.parse(after[0]).id, 'op-300');
    const ids = [];
    for (let cursor; ; ) {
      const page = structured(await client.callTool({ name: 'kiv.operation.list', arguments: cursor ? { cursor } : {} }));
      ids.push(...page.operations.map((op) => op.id));
      if (page.complete) break;
      cursor = page.nextCursor;
    }
    assert.deepEqual(ids, Array.from({ length: 300 }, (_, i) => `op-${599 - i}`));
  });
});

describe('UI tools', () => {
  test('every call fails with the headless notice; the schema still applies', async () => {
    const client = await connect(project({ '.kiv/project.toml': '' }));
    for (const [name, args] of [
      ['ide.ui.render', { path: 'ui/冠名称号/main.lua' }],
      ['ide.ui.region', { path: 'a', node: '#2' }],
      ['ide.ui.contact_sheet', { items: Array.from({ length: 30 }, () => 'a') }],
    ]) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.deepEqual(result.structuredContent, {
        error: { code: 'FAILED', message: `不可用：${HEADLESS_NOTICE}`, retry: 'never' },
      });
      assert.equal(result.content[0].text, `不可用：${HEADLESS_NOTICE}\n[错误码 FAILED；重试：不要原样重试]`);
    }
    await assert.rejects(client.callTool({ name: 'ide.ui.render', arguments: {} }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.message, /missing required argument `path`/);
      return true;
    });
  });
});
