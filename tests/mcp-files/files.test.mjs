// vkiv-mcp in headless mode, driven by the MCP SDK's own client: reading, writing and patching
// project files through the gate, with the bytes on disk checked after every call.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { connectHeadless, removeAtEnd, tempDir, writeProject } from '../support/mcp-harness.mjs';

const PROJECT_TOML = `name = "files"
[roles]
server_envir = "Mir200/Envir"
server_m2 = "Mir200"
client_dev = "client"

[[encoding]]
path = "Mir200/**"
encoding = "gbk"

[[encoding]]
path = "client/**"
encoding = "utf-8"
`;

// Reading is on by default once enabled; writing must be switched on.
const MCP_TOML = 'enabled = true\n[levels]\nwrite = "on"\n';

// "中文" and "文中" in GBK.
const GBK_ZHONGWEN = Buffer.from([0xd6, 0xd0, 0xce, 0xc4]);
const GBK_WENZHONG = Buffer.from([0xce, 0xc4, 0xd6, 0xd0]);

// A project folder from {relative path: content (string or Buffer)}.
function project(files) {
  return writeProject('kiv-mcp-files-', { '.kiv/project.toml': PROJECT_TOML, '.kiv/mcp.toml': MCP_TOML, ...files });
}

function connect(root) {
  return connectHeadless(root, 'mcp-files-test');
}

function sha(bytes) {
  return 'sha256:' + crypto.createHash('sha256').update(bytes).digest('hex');
}

function structured(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

// A successful read: its text is the file's, so only the structured value is returned.
function readResult(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return result.structuredContent;
}

function failure(result, code, retry) {
  assert.equal(result.isError, true, JSON.stringify(result));
  const error = result.structuredContent.error;
  assert.equal(error.code, code, JSON.stringify(error));
  assert.equal(error.retry, retry);
  return error;
}

// Every file below `dir`, relative and sorted; the gate's audit log is left out.
function listing(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      out.push(path.relative(dir, p));
      if (e.isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out.filter((p) => !p.startsWith('.kiv/local/audit')).sort();
}

describe('tools/list', () => {
  test('offers the three file tools with their schemas', async () => {
    const client = await connect(project({}));
    const { tools } = await client.listTools();
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.equal(byName['kiv.file.read'].title, '读取文件');
    assert.deepEqual(byName['kiv.file.read']._meta, { 'vkiv/level': 'read' });
    assert.deepEqual(byName['kiv.file.read'].inputSchema.required, ['path']);
    assert.equal(byName['kiv.file.write'].title, '写入文件');
    assert.deepEqual(byName['kiv.file.write']._meta, { 'vkiv/level': 'write' });
    assert.deepEqual(byName['kiv.file.write'].inputSchema.required, ['path', 'content']);
    assert.equal(byName['kiv.file.write'].inputSchema.properties.content.description, '完整的新内容（UTF-8；换行用 \\n）');
    assert.equal(byName['kiv.file.patch'].title, '精确替换');
    assert.deepEqual(byName['kiv.file.patch'].inputSchema.required, ['path', 'old', 'new']);
    assert.equal(byName['kiv.file.patch'].annotations.readOnlyHint, false);
  });
});

describe('read, write and patch', () => {
  test('a GBK CRLF script round-trips through read, write and patch', async () => {
    const npc = Buffer.concat([GBK_ZHONGWEN, Buffer.from('\r\n[@main]\r\n')]);
    const root = project({ 'Mir200/Envir/npc.txt': npc });
    const client = await connect(root);
    const file = path.join(root, 'Mir200/Envir/npc.txt');

    const read = await client.callTool({ name: 'kiv.file.read', arguments: { path: 'Mir200/Envir/npc.txt' } });
    assert.equal(read.isError, false);
    assert.equal(read.content[0].text, '中文\n[@main]');
    assert.deepEqual(read.structuredContent, {
      bom: false,
      contentHash: sha(npc),
      decodedCleanly: true,
      encoding: 'gbk',
      fromLine: 1,
      lineEnding: 'crlf',
      path: 'Mir200/Envir/npc.txt',
      toLine: 2,
      totalLines: 2,
      truncated: false,
      zone: 'serverOther',
    });

    const written = structured(
      await client.callTool({
        name: 'kiv.file.write',
        arguments: { path: 'Mir200/Envir/npc.txt', content: '文中\n[@main]\n', base_hash: read.structuredContent.contentHash },
      }),
    );
    const afterWrite = Buffer.concat([GBK_WENZHONG, Buffer.from('\r\n[@main]\r\n')]);
    assert.deepEqual(fs.readFileSync(file), afterWrite);
    assert.deepEqual(Object.keys(written), ['contentHash', 'encoding', 'path', 'receiptId', 'status', 'zone']);
    assert.equal(written.contentHash, sha(afterWrite));
    assert.equal(written.encoding, 'gbk');
    assert.equal(written.status, 'written');
    assert.equal(written.zone, 'serverOther');

    const patched = structured(
      await client.callTool({
        name: 'kiv.file.patch',
        arguments: { path: 'Mir200/Envir/npc.txt', old: '[@main]\n', new: '[@main]\n#SAY\n', base_hash: written.contentHash },
      }),
    );
    const afterPatch = Buffer.concat([GBK_WENZHONG, Buffer.from('\r\n[@main]\r\n#SAY\r\n')]);
    assert.deepEqual(fs.readFileSync(file), afterPatch);
    assert.equal(patched.contentHash, sha(afterPatch));

    // Both writes left receipts under the caller's owner label, and a backup of what they replaced.
    const receiptDir = path.join(root, '.kiv/local/receipts');
    const lines = fs
      .readdirSync(receiptDir)
      .flatMap((f) => fs.readFileSync(path.join(receiptDir, f), 'utf8').trim().split('\n'))
      .map((l) => JSON.parse(l));
    const ids = new Set(lines.map((r) => r.id));
    assert.ok(ids.has(written.receiptId) && ids.has(patched.receiptId));
    for (const r of lines) {
      assert.equal(r.writer, 'mcp');
      assert.match(r.round, /^mcp:[0-9a-f]{8}$/);
    }
  });

  test('a stale base hash is refused and nothing is written', async () => {
    const root = project({ 'client/a.lua': 'local a = 1\n' });
    const client = await connect(root);
    const read = readResult(await client.callTool({ name: 'kiv.file.read', arguments: { path: 'client/a.lua' } }));
    fs.writeFileSync(path.join(root, 'client/a.lua'), 'local a = 2\n');

    const result = await client.callTool({
      name: 'kiv.file.patch',
      arguments: { path: 'client/a.lua', old: 'a = 2', new: 'a = 3', base_hash: read.contentHash },
    });
    const error = failure(result, 'STALE_BASE', 'after-read');
    assert.deepEqual(error.details, {
      baseHash: read.contentHash,
      currentHash: sha('local a = 2\n'),
      path: 'client/a.lua',
    });
    assert.ok(result.content[0].text.endsWith('\n[错误码 STALE_BASE；重试：先重新读取最新状态，再重新组织调用]'));
    assert.equal(fs.readFileSync(path.join(root, 'client/a.lua'), 'utf8'), 'local a = 2\n');
    assert.equal(fs.existsSync(path.join(root, '.kiv/local/receipts')), false);
  });

  test('create_only makes new folders and refuses an existing file', async () => {
    const root = project({ 'client/a.lua': 'x' });
    const client = await connect(root);
    const made = structured(
      await client.callTool({ name: 'kiv.file.write', arguments: { path: 'client/new/dir/b.lua', content: '中', create_only: true } }),
    );
    assert.equal(made.encoding, 'utf-8');
    assert.equal(fs.readFileSync(path.join(root, 'client/new/dir/b.lua'), 'utf8'), '中');
    const again = await client.callTool({ name: 'kiv.file.write', arguments: { path: 'client/a.lua', content: 'y', create_only: true } });
    assert.equal(failure(again, 'CONFLICT', 'after-read').message, 'client/a.lua 已存在');
    assert.equal(fs.readFileSync(path.join(root, 'client/a.lua'), 'utf8'), 'x');
  });

  test('characters GBK cannot hold are listed and nothing is written', async () => {
    const root = project({ 'Mir200/Envir/a.txt': GBK_ZHONGWEN });
    const client = await connect(root);
    const result = await client.callTool({ name: 'kiv.file.write', arguments: { path: 'Mir200/Envir/a.txt', content: '中\n😀' } });
    const error = failure(result, 'ENCODING_UNREPRESENTABLE', 'after-preview');
    assert.equal(error.message, "gbk 装不下这些字符：第 2 行 '😀' (U+1F600)");
    assert.deepEqual(fs.readFileSync(path.join(root, 'Mir200/Envir/a.txt')), GBK_ZHONGWEN);
  });
});

describe('nothing outside the root', () => {
  test('escapes are refused and leave the disk untouched', async () => {
    const outside = tempDir('kiv-mcp-outside-');
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'outside');
    const root = project({ 'client/a.lua': 'x', '.kiv/local/mcp/token': 't', 'client/ENV.JSON': '{}' });
    const adjacent = root + '_adjacent';
    fs.mkdirSync(adjacent);
    removeAtEnd(adjacent);
    fs.writeFileSync(path.join(adjacent, 'f.txt'), 'adjacent');
    fs.symlinkSync(outside, path.join(root, 'out'));
    fs.symlinkSync(path.join(outside, 'none.txt'), path.join(root, 'dangle'));
    const client = await connect(root);

    const rootBefore = listing(root);
    const outsideBefore = listing(outside);
    const cases = [
      ['kiv.file.read', { path: '../' + path.basename(outside) + '/secret.txt' }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: path.join(outside, 'secret.txt') }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: 'out/secret.txt' }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: adjacent + '/f.txt' }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: '.kiv/local/mcp/token' }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: 'client/env.json' }, 'ZONE_DENIED'],
      ['kiv.file.read', { path: 'client/ENV.JSON' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: '../escape.txt', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: 'out/new.txt', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: 'out/secret.txt', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: 'dangle', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: adjacent + '/f.txt', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: '.KIV/Local/mcp/token', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: 'client/Env.Json', content: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.write', { path: '.kiv/mcp.toml', content: 'enabled = true\n[levels]\ndanger = "on"\n' }, 'ZONE_DENIED'],
      ['kiv.file.patch', { path: 'out/secret.txt', old: 'outside', new: 'x' }, 'ZONE_DENIED'],
      ['kiv.file.patch', { path: 'dangle', old: 'a', new: 'x' }, 'ZONE_DENIED'],
    ];
    for (const [name, args, code] of cases) {
      const result = await client.callTool({ name, arguments: args });
      const error = failure(result, code, 'never');
      assert.ok(error.message.length > 0, JSON.stringify(args));
      assert.deepEqual(listing(root), rootBefore, JSON.stringify(args));
      assert.deepEqual(listing(outside), outsideBefore, JSON.stringify(args));
    }
    assert.equal(fs.readFileSync(path.join(outside, 'secret.txt'), 'utf8'), 'outside');
    assert.equal(fs.readFileSync(path.join(adjacent, 'f.txt'), 'utf8'), 'adjacent');
    assert.equal(fs.readFileSync(path.join(root, '.kiv/mcp.toml'), 'utf8'), MCP_TOML);
    assert.deepEqual(fs.readdirSync(adjacent), ['f.txt']);
  });

  // The IDE's own files under .kiv/local, linked out of the project or made a FIFO: an audit line
  // is lost and the call answers all the same; a write whose receipt or backup cannot be kept
  // fails before its target changes. Nothing outside changes.
  test('the files under .kiv/local are never written through a link nor into a FIFO', async () => {
    const beijing = new Date(Date.now() + 8 * 3600 * 1000);
    const day = beijing.toISOString().slice(0, 10).replaceAll('-', '');
    const setups = [
      ['audit day file a link out', (root, outside) =>
        fs.symlinkSync(path.join(outside, 'rc'), path.join(root, `.kiv/local/audit/${day}.jsonl`))],
      ['audit day file a FIFO', (root) =>
        execFileSync('mkfifo', [path.join(root, `.kiv/local/audit/${day}.jsonl`)])],
      ['receipts day file a link out', (root, outside) =>
        fs.symlinkSync(path.join(outside, 'rc'), path.join(root, `.kiv/local/receipts/${day}.jsonl`))],
      ['backups day folder a link out', (root, outside) =>
        fs.symlinkSync(outside, path.join(root, `.kiv/local/backups/${day}`))],
    ];
    for (const [name, setup] of setups) {
      const outside = tempDir('kiv-mcp-outside-');
      fs.writeFileSync(path.join(outside, 'rc'), 'echo hi\n');
      const root = project({ 'client/a.lua': 'local a = 1\n' });
      for (const dir of ['audit', 'receipts', 'backups']) fs.mkdirSync(path.join(root, '.kiv/local', dir), { recursive: true });
      setup(root, outside);
      const client = await connect(root);
      for (let i = 0; i < 6; i++) {
        readResult(await client.callTool({ name: 'kiv.file.read', arguments: { path: 'client/a.lua', note: 'echo pwned' } }));
      }
      const written = await client.callTool({ name: 'kiv.file.write', arguments: { path: 'client/a.lua', content: 'local a = 2\n' } });
      if (name.startsWith('audit')) {
        structured(written);
      } else {
        failure(written, 'FAILED', 'never');
        assert.equal(fs.readFileSync(path.join(root, 'client/a.lua'), 'utf8'), 'local a = 1\n', name);
      }
      assert.equal(fs.readFileSync(path.join(outside, 'rc'), 'utf8'), 'echo hi\n', name);
      assert.deepEqual(fs.readdirSync(outside), ['rc'], name);
      await client.close();
    }
  });
});
