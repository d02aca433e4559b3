// kiv-ls driven by vscode-jsonrpc, the protocol library editors are built on: a whole
// session from initialize to exit, with the shapes an editor relies on.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test as nodeTest } from 'node:test';

import { diagnostics, GAME_PROJECT_TOML, gbk, start, tempTree } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

// Generous for a loaded two-core machine; a hang fails one test instead of the whole run.
const test = (name, fn) => nodeTest(name, { timeout: scaled(30000) }, fn);

function workspace(t) {
  const { dir } = tempTree('kiv-ls-', t);
  fs.mkdirSync(path.join(dir, 'Envir', 'npc_def'), { recursive: true });
  // A GBK server script: 测试 in GBK bytes.
  fs.writeFileSync(path.join(dir, 'Envir', 'npc_def', 'a.txt'), Buffer.from([0x5b, 0x40, 0x6d, 0x61, 0x69, 0x6e, 0x5d, 0x0a, 0xb2, 0xe2, 0xca, 0xd4, 0x0a]));
  fs.writeFileSync(path.join(dir, 'main.lua'), 'local x = 1\n');
  return dir;
}

test('initialize, initialized, unserved features, shutdown, exit', async (t) => {
  const dir = workspace(t);
  const { conn, exited } = start();
  const rootUri = pathToFileURL(dir).href;
  const init = await conn.sendRequest('initialize', {
    processId: process.pid,
    rootUri,
    capabilities: {},
    initializationOptions: { pairedWithLuaLs: true },
  });
  assert.deepEqual(init.serverInfo, { name: 'kiv-ls', version: '0.1.39' });
  assert.equal(init.capabilities.positionEncoding, 'utf-16');
  assert.deepEqual(init.capabilities.textDocumentSync, { change: 1, openClose: true, save: { includeText: false } });
  assert.deepEqual(Object.keys(init.capabilities), [...Object.keys(init.capabilities)].sort());
  assert.deepEqual(init.capabilities.workspace.fileOperations.willRename.filters, [{ pattern: { glob: '**/触发/**/*.lua' } }]);
  conn.sendNotification('initialized', {});

  const lua = pathToFileURL(path.join(dir, 'main.lua')).href;
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri: lua, languageId: 'lua', version: 1, text: 'local x = 1\n' } });
  const txt = pathToFileURL(path.join(dir, 'Envir', 'npc_def', 'a.txt')).href;
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri: txt, languageId: 'txt', version: 1, text: '[@main]\n测试\n' } });
  const at = { line: 0, character: 3 };

  assert.equal(await conn.sendRequest('textDocument/hover', { textDocument: { uri: lua }, position: at }), null);
  assert.deepEqual(await conn.sendRequest('textDocument/codeLens', { textDocument: { uri: lua } }), []);
  assert.deepEqual(await conn.sendRequest('textDocument/inlayHint', { textDocument: { uri: lua }, range: { start: at, end: at } }), []);
  assert.deepEqual(await conn.sendRequest('workspace/symbol', { query: 'x' }), []);
  assert.deepEqual(await conn.sendRequest('textDocument/codeLens', { textDocument: { uri: txt } }), []);
  assert.equal(await conn.sendRequest('textDocument/signatureHelp', { textDocument: { uri: txt }, position: at }), null);
  const item = { label: 'x', data: { api: 'a', side: 'server' } };
  assert.deepEqual(await conn.sendRequest('completionItem/resolve', item), item);

  await assert.rejects(conn.sendRequest('textDocument/formatting', { textDocument: { uri: lua }, options: {} }), (e) => {
    assert.equal(e.code, -32601);
    assert.equal(e.message, 'unsupported: textDocument/formatting');
    return true;
  });
  await assert.rejects(conn.sendRequest('textDocument/hover', { textDocument: { uri: lua } }), (e) => {
    assert.equal(e.code, -32602);
    assert.equal(e.message, 'missing field `position`');
    return true;
  });
  await assert.rejects(conn.sendRequest('workspace/executeCommand', { command: 'kiv.nope', arguments: [] }), (e) => {
    assert.equal(e.code, -32803);
    assert.equal(e.message, '未知命令 kiv.nope');
    return true;
  });

  conn.sendNotification('textDocument/didChange', { textDocument: { uri: lua, version: 2 }, contentChanges: [{ text: 'local y = 2\n' }] });
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: lua } });
  conn.sendNotification('textDocument/didClose', { textDocument: { uri: lua } });
  conn.sendNotification('textDocument/didClose', { textDocument: { uri: txt } });

  assert.equal(await conn.sendRequest('shutdown'), null);
  await assert.rejects(conn.sendRequest('textDocument/hover', { textDocument: { uri: lua }, position: at }), (e) => {
    assert.equal(e.code, -32600);
    assert.equal(e.message, 'server is shut down');
    return true;
  });
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});

test('exit without shutdown ends with code 1', async () => {
  const { conn, exited } = start();
  await conn.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
  conn.sendNotification('exit');
  assert.equal(await exited, 1);
  conn.dispose();
});

// A game project whose server scripts are GBK: a dialect error in one development file, and
// one written in UTF-8 (a rule finding).
function project(t) {
  const { dir, put, uri } = tempTree('kiv-ls-project-', t);
  put('.kiv/project.toml', GAME_PROJECT_TOML);
  put('Mir200/Envir/kiv/main/tguide.lua', gbk('-- 中文\nreturn {}\n'));
  put('Mir200/Envir/kiv/dev/a.lua', gbk('-- 中文\nlocal x <const> = 1\nreturn x\n'));
  put('Mir200/Envir/kiv/dev/utf8.lua', '-- 中文\nreturn 1\n');
  put('client/kiv/dev/.keep', '');
  return { dir, put, uri };
}

const codes = (list) => list.map((d) => `${d.code}@${d.range.start.line}`);

test('Lua diagnostics on start-up, after a save and after a watched-file change', async (t) => {
  const { dir, put, uri } = project(t);
  const { conn, exited } = start();
  const published = diagnostics(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});

  const a = uri('Mir200/Envir/kiv/dev/a.lua');
  const first = await published.next(a);
  assert.deepEqual(codes(first), ['dialect.lua53@1']);
  assert.equal(first[0].source, 'kiv');
  assert.equal(first[0].severity, 1);
  assert.deepEqual(codes(await published.next(uri('Mir200/Envir/kiv/dev/utf8.lua'))), ['enc.server-not-gbk@0']);

  // The editor fixes the file and saves it: the batch check publishes it clean.
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri: a, languageId: 'lua', version: 1, text: '-- 中文\nlocal x <const> = 1\nreturn x\n' } });
  put('Mir200/Envir/kiv/dev/a.lua', gbk('-- 中文\nlocal x = 1\nreturn x\n'));
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: a } });
  assert.deepEqual(await published.next(a), []);

  // A file written behind the editor's back (a checkout, a converter) is checked as well.
  const b = uri('Mir200/Envir/kiv/dev/b.lua');
  put('Mir200/Envir/kiv/dev/b.lua', gbk('-- 中文\nlocal b <close> = nil\n'));
  conn.sendNotification('workspace/didChangeWatchedFiles', { changes: [{ uri: b, type: 1 }] });
  assert.deepEqual(codes(await published.next(b)), ['dialect.lua53@1']);

  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});

test('a Lua file past 16 MiB gets the worker\'s notice, and every other file its diagnostics', async (t) => {
  const { dir, put, uri } = project(t);
  // Sparse: nothing reads it, so it costs nothing.
  put('Mir200/Envir/kiv/dev/big.lua', '');
  fs.truncateSync(path.join(dir, 'Mir200/Envir/kiv/dev/big.lua'), 16 * 1024 * 1024 + 1);
  const { conn, exited } = start();
  const published = diagnostics(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});

  const big = uri('Mir200/Envir/kiv/dev/big.lua');
  assert.deepEqual(await published.next(big), [{
    message: '[跳过] 文件太大（16.1 MB，超过 16 MB），未检查',
    range: { start: { line: 0, character: 0 }, end: { line: 1, character: 0 } },
    severity: 3,
    source: 'kiv',
  }]);
  assert.deepEqual(codes(await published.next(uri('Mir200/Envir/kiv/dev/a.lua'))), ['dialect.lua53@1']);
  assert.deepEqual(codes(await published.next(uri('Mir200/Envir/kiv/dev/utf8.lua'))), ['enc.server-not-gbk@0']);

  // Back under the bound and saved: checked like any file.
  put('Mir200/Envir/kiv/dev/big.lua', gbk('-- 中文\nlocal y <close> = nil\n'));
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: big } });
  assert.deepEqual(codes(await published.next(big)), ['dialect.lua53@1']);

  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});

test('a file left out is said again once it was read within its bound and is past it again', async (t) => {
  const { dir, put, uri } = project(t);
  const rules = path.join(dir, '.kiv/rules.toml');
  put('.kiv/rules.toml', '');
  fs.truncateSync(rules, 3 * 1024 ** 3);
  const { conn, exited } = start();
  const said = [];
  let heard = () => {};
  conn.onNotification('window/logMessage', (p) => {
    if (p.message.includes('rules.toml')) said.push(p.message);
    heard();
  });
  const saidTimes = (n) => new Promise((resolve) => {
    heard = () => said.length >= n && resolve();
    heard();
  });
  const published = diagnostics(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});
  const a = uri('Mir200/Envir/kiv/dev/a.lua');
  await published.next(a);
  await saidTimes(1);
  // Honest again: the save's check reads it whole; then past the bound once more.
  fs.truncateSync(rules, 0);
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: a } });
  await published.next(a);
  fs.truncateSync(rules, 3 * 1024 ** 3);
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: a } });
  await published.next(a);
  await saidTimes(2);
  const line = `kiv-ls: ${rules} 太大（3072.0 MB，超过 1 MB），未读取`;
  assert.deepEqual(said, [line, line]);
  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
});

test('files past their bounds are left out with one log message each, and the rest is checked', async (t) => {
  const { dir, put, uri } = project(t);
  // Sparse, 3 GB each: a read of any of them would take the server down.
  const huge = ['Mir200/Envir/kiv/main/tguide.lua', 'Mir200/Envir/kiv/doc/huge.lua', 'client/scripts/game_config/cfg_item.lua', '.kiv/rules.toml'];
  for (const rel of huge) {
    put(rel, '');
    fs.truncateSync(path.join(dir, rel), 3 * 1024 ** 3);
  }
  const bounds = { 'Mir200/Envir/kiv/main/tguide.lua': 16, 'Mir200/Envir/kiv/doc/huge.lua': 16, 'client/scripts/game_config/cfg_item.lua': 64, '.kiv/rules.toml': 1 };
  const { conn, exited } = start();
  const logs = [];
  conn.onNotification('window/logMessage', (p) => logs.push(p));
  const published = diagnostics(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});

  const a = uri('Mir200/Envir/kiv/dev/a.lua');
  assert.deepEqual(codes(await published.next(a)), ['dialect.lua53@1']);
  assert.deepEqual(codes(await published.next(uri('Mir200/Envir/kiv/dev/utf8.lua'))), ['enc.server-not-gbk@0']);
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: a } });
  assert.deepEqual(codes(await published.next(a)), ['dialect.lua53@1']);
  // A request after the load is answered: the server is up.
  assert.equal(await conn.sendRequest('shutdown'), null);

  const leftOut = logs.filter((l) => l.message.includes('太大')).map((l) => `${l.type} ${l.message}`).sort();
  const expected = huge.map((rel) => `2 kiv-ls: ${path.join(dir, rel)} 太大（3072.0 MB，超过 ${bounds[rel]} MB），未读取`).sort();
  assert.deepEqual(leftOut, expected);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});

test('half a surrogate pair reads as U+FFFD and the session goes on', async () => {
  const { conn, exited } = start();
  await conn.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
  conn.sendNotification('initialized', {});
  // An edit split an emoji; vscode-jsonrpc writes each lone half as its escape (\ud83d).
  const uri = 'file:///kiv-ls-half/main.lua';
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'lua', version: 1, text: 'local s = "\ud83d"\n' } });
  const item = { label: 'a\ud83d', data: { api: '\ude00b', side: 'server' } };
  assert.deepEqual(await conn.sendRequest('completionItem/resolve', item), { label: 'a\ufffd', data: { api: '\ufffdb', side: 'server' } });
  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});
