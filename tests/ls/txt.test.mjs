// TXT scripts through kiv-ls as an editor sees them: GBK scripts of a small Envir tree,
// diagnostics, completion, hover with the help page, definitions, references and the
// outline, with columns counted in UTF-16 after Chinese text and after a character outside
// the BMP.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test as nodeTest } from 'node:test';

import { start, tempTree } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

const test = (name, fn) => nodeTest(name, { timeout: scaled(60000) }, fn);

// GBK bytes of the few words the scripts use; everything else is ASCII.
const GBK = { 测试: [0xb2, 0xe2, 0xca, 0xd4], 商店: [0xc9, 0xcc, 0xb5, 0xea] };
function gbk(text) {
  const parts = [];
  for (const piece of text.split(/(测试|商店)/)) parts.push(Buffer.from(GBK[piece] ?? Buffer.from(piece, 'utf8')));
  return Buffer.concat(parts);
}

const MAIN = '[@main]\n#IF\nCHECKSKILL abc = 1\n#ACT\nGOTO @buy\n#CALL [\\lib.txt] @lib\n[@buy]\n#SAY\n测试 @glob\n';

function envir(t) {
  const dir = fs.realpathSync(tempTree('kiv-ls-txt-', t).dir);
  const files = {
    'Envir/QuestDiary/main.txt': MAIN,
    'Envir/QuestDiary/lib.txt': '[@lib]\n#SAY\nx\n',
    'Envir/QuestDiary/user.txt': '[@u]\n#ACT\nGOTO @glob\n',
    'Envir/MapQuest_Def/global.txt': '[@glob]\n#SAY\n商店\n',
  };
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), gbk(text));
  }
  return dir;
}

// Every published list by URI, newest last, with a way to wait for one.
function diagnosticsOf(conn) {
  const seen = new Map();
  const waiters = [];
  conn.onNotification('textDocument/publishDiagnostics', (p) => {
    seen.set(p.uri, [...(seen.get(p.uri) ?? []), p.diagnostics]);
    for (const w of [...waiters]) w();
  });
  return (uri, accept = () => true) =>
    new Promise((resolve) => {
      const look = () => {
        const found = (seen.get(uri) ?? []).find(accept);
        if (!found) return false;
        waiters.splice(waiters.indexOf(look), 1);
        resolve(found);
        return true;
      };
      waiters.push(look);
      look();
    });
}

const pos = (line, character) => ({ line, character });
const span = (r) => `${r.start.line}:${r.start.character}-${r.end.line}:${r.end.character}`;

test('a TXT script in a GBK Envir tree, end to end', async (t) => {
  const dir = envir(t);
  const { conn, exited, stderr } = start({ KIV_LS_TIMING: '' });
  const waitDiagnostics = diagnosticsOf(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});

  const mainPath = path.join(dir, 'Envir/QuestDiary/main.txt');
  // Escaped differently from the server's own URIs: answers must carry it as sent.
  const uri = pathToFileURL(mainPath).href.replace('QuestDiary', 'Quest%44iary');
  const doc = { textDocument: { uri } };
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'txt', version: 1, text: MAIN } });

  const first = await waitDiagnostics(uri);
  assert.deepEqual(first.filter((d) => d.code === 'txt.undefined-label' || d.code === 'txt.utf8-encoding'), []);

  // After Chinese text and a character outside the BMP, columns count UTF-16 units.
  const edited = MAIN + '测试𝄞 @nowhere\n测𝄞 @g\n';
  conn.sendNotification('textDocument/didChange', { textDocument: { uri, version: 2 }, contentChanges: [{ text: edited }] });
  const list = await waitDiagnostics(uri, (l) => l.some((d) => d.code === 'txt.undefined-label'));
  const undefinedLabel = list.find((d) => d.code === 'txt.undefined-label');
  assert.equal(undefinedLabel.source, 'kiv-txt');
  assert.equal(span(undefinedLabel.range).split('-')[0], '9:5');

  const completion = await conn.sendRequest('textDocument/completion', { ...doc, position: pos(10, 6) });
  assert.equal(completion.isIncomplete, false);
  assert.deepEqual(completion.items, [
    { label: 'glob', kind: 18, detail: '全局脚本', sortText: '1glob', textEdit: { newText: 'glob', range: { start: pos(10, 5), end: pos(10, 6) } } },
  ]);
  const calls = await conn.sendRequest('textDocument/completion', { ...doc, position: pos(5, 18) });
  assert.deepEqual(calls.items.map((i) => [i.label, i.detail]), [['lib', 'QuestDiary/lib.txt 第 1 行']]);

  const global = await conn.sendRequest('textDocument/hover', { ...doc, position: pos(8, 4) });
  assert.equal(global.contents.kind, 'markdown');
  assert.equal(global.contents.value, '**@glob**\n\n定义在 MapQuest_Def/global.txt 第 1 行（全局脚本）\n');
  assert.equal(span(global.range), '8:3-8:8');
  const command = await conn.sendRequest('textDocument/hover', { ...doc, position: pos(2, 3) });
  assert.ok(command.contents.value.startsWith('```\nCHECKSKILL 技能名称 检测符 等级 [是否检测强化技能]\n```\n**CHECKSKILL** · 检测命令（#IF）'));
  assert.ok(command.contents.value.includes('\n\n---\n\n**996 帮助文档** · '), command.contents.value);

  const fileOf = (loc) => (loc.uri === uri ? 'self' : path.relative(dir, fileURLToPath(loc.uri)));
  const where = (locs) => locs.map((l) => `${fileOf(l)}@${span(l.range)}`);
  assert.deepEqual(where(await conn.sendRequest('textDocument/definition', { ...doc, position: pos(5, 18) })), ['Envir/QuestDiary/lib.txt@0:1-0:5']);
  assert.deepEqual(where(await conn.sendRequest('textDocument/definition', { ...doc, position: pos(4, 6) })), ['self@6:1-6:5']);
  assert.equal(await conn.sendRequest('textDocument/definition', { ...doc, position: pos(3, 1) }), null);
  assert.deepEqual(where(await conn.sendRequest('textDocument/references', { ...doc, position: pos(8, 5), context: { includeDeclaration: true } })), [
    'self@8:3-8:8',
    'Envir/MapQuest_Def/global.txt@0:1-0:6',
    'Envir/QuestDiary/user.txt@2:5-2:10',
  ]);

  const symbols = await conn.sendRequest('textDocument/documentSymbol', doc);
  assert.deepEqual(symbols.map((s) => [s.name, s.detail, s.kind]), [['@main', '6 行 · #CALL ×1', 12], ['@buy', '5 行', 12]]);

  conn.sendNotification('textDocument/didClose', doc);
  assert.deepEqual(await waitDiagnostics(uri, (l) => l.length === 0), []);

  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
  assert.match(stderr(), /^kiv-ls: TXT scan of 4 files took [0-9.]+(s|ms|µs|ns)$/m);
});

test('a script past 16 MiB is left out of the index, told once, and the others are served', async (t) => {
  const dir = envir(t);
  // Sparse: nothing reads it.
  const big = path.join(dir, 'Envir/QuestDiary/big.txt');
  fs.writeFileSync(big, '');
  fs.truncateSync(big, 16 * 1024 * 1024 + 1);
  const { conn, exited } = start();
  const logs = [];
  conn.onNotification('window/logMessage', (p) => logs.push(p));
  const waitDiagnostics = diagnosticsOf(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  conn.sendNotification('initialized', {});

  const uri = pathToFileURL(path.join(dir, 'Envir/QuestDiary/main.txt')).href;
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'txt', version: 1, text: MAIN } });
  await waitDiagnostics(uri);
  // The scan found it; a change on disk does not tell it again.
  const bigUri = pathToFileURL(big).href;
  conn.sendNotification('workspace/didChangeWatchedFiles', { changes: [{ uri: bigUri, type: 2 }] });
  await conn.sendRequest('textDocument/definition', { textDocument: { uri }, position: pos(4, 6) });
  assert.deepEqual(logs.filter((l) => l.message.includes('big.txt')), [
    { type: 2, message: `kiv-ls: ${big} 太大（16.1 MB，超过 16 MB），未索引` },
  ]);

  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});
