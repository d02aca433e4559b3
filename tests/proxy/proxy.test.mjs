// kiv-ls luals-proxy as an editor starts it: the command line's notices and exit codes,
// a relayed session with a scripted stand-in paired server, the end of a child that ignores
// the end of its input, and a smoke test with Debian's efm-langserver.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, test as nodeTest } from 'node:test';

import { startServer } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

const BINARY = process.env.KIV_LS;
assert.ok(BINARY, 'KIV_LS names the server binary');
const STAND_IN = path.join(import.meta.dirname, 'paired-server.mjs');

// Generous for a loaded machine; a hang fails one test instead of the whole run.
const test = (name, fn, options = {}) => nodeTest(name, { timeout: scaled(60000), ...options }, fn);

// "-- 测试" in GBK, and the same in UTF-8.
const GBK = Buffer.from([0x2d, 0x2d, 0x20, 0xb2, 0xe2, 0xca, 0xd4, 0x0a]);
const GBK_AS_UTF8 = '-- 测试\n';
// "local 中 = 1" in GBK.
const GBK_EDITED = Buffer.from([0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x20, 0xd6, 0xd0, 0x20, 0x3d, 0x20, 0x31, 0x0a]);

const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function project() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-proxy-'));
  made.push(dir);
  const real = path.join(dir, 'real');
  fs.mkdirSync(path.join(real, 'server'), { recursive: true });
  fs.writeFileSync(path.join(real, 'server', 'gbk.lua'), GBK);
  fs.writeFileSync(path.join(real, 'main.lua'), 'local x = 1\n');
  fs.writeFileSync(path.join(real, 'notes.txt'), 'notes\n');
  return { dir, real, mirror: path.join(dir, 'mirror'), log: path.join(dir, 'stand-in.log') };
}

function readyNotice(real, stats) {
  return new RegExp(
    `^kiv-ls luals-proxy: mirror of ${real.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} ready in [0-9.]+(s|ms|µs|ns) \\(SyncStats \\{ ${stats} \\}\\)\\n`,
  );
}

const start = (args) => startServer(BINARY, ['luals-proxy', ...args]);

test('command-line notices and exit codes', () => {
  const p = project();
  const usage = 'usage: kiv-ls luals-proxy <real-dir> <mirror-dir> -- <command> [args…]\n';
  const cases = [
    { args: [], code: 2, stderr: usage },
    { args: [p.real], code: 2, stderr: usage },
    { args: [p.real, p.mirror], code: 2, stderr: 'kiv-ls luals-proxy: missing `--`\n' },
    { args: [p.real, p.mirror, '--'], code: 2, stderr: '' },
    { args: [p.real, p.real, '--', 'cat'], code: 2, stderr: `kiv-ls luals-proxy: ${p.real} and ${p.real} must be separate directories\n` },
    { args: [p.real, `${p.real}/m`, '--', 'cat'], code: 2, stderr: `kiv-ls luals-proxy: ${p.real} and ${p.real}/m must be separate directories\n` },
    { args: [`${p.mirror}/r`, p.mirror, '--', 'cat'], code: 2, stderr: `kiv-ls luals-proxy: ${p.mirror}/r and ${p.mirror} must be separate directories\n` },
  ];
  for (const c of cases) {
    const r = spawnSync(BINARY, ['luals-proxy', ...c.args], { input: '', encoding: 'utf8' });
    assert.equal(r.stderr, c.stderr, c.args.join(' '));
    assert.equal(r.status, c.code, c.args.join(' '));
  }
  assert.ok(!fs.existsSync(path.join(p.real, 'm')), 'a refused mirror is not made');

  // A command that cannot start fails after the mirror is ready.
  const r = spawnSync(BINARY, ['luals-proxy', p.real, p.mirror, '--', 'kiv-no-such-command'], { input: '', encoding: 'utf8' });
  assert.equal(r.status, 1);
  assert.match(r.stderr, readyNotice(p.real, 'copied: 1, converted: 1, unchanged: 0, removed: 0'));
  assert.ok(r.stderr.endsWith('kiv-ls luals-proxy: cannot start kiv-no-such-command: No such file or directory\n'), r.stderr);
  assert.equal(fs.readFileSync(path.join(p.mirror, 'server', 'gbk.lua'), 'utf8'), GBK_AS_UTF8);
  assert.ok(!fs.existsSync(path.join(p.mirror, 'notes.txt')));
});

test('a session relayed to the paired server with paths translated both ways', async () => {
  const p = project();
  fs.mkdirSync(p.mirror);
  fs.writeFileSync(path.join(p.mirror, 'stale.lua'), 'gone\n');
  const { proc, conn, exited, stderr } = start([p.real, p.mirror, '--', process.execPath, STAND_IN, p.log, '3']);
  const realUri = (rel) => pathToFileURL(path.join(p.real, rel)).href;
  const mirrorUri = (rel) => pathToFileURL(path.join(p.mirror, rel)).href;

  const init = await conn.sendRequest('initialize', { processId: null, rootUri: realUri(''), capabilities: {} });
  assert.equal(init.rootUri, pathToFileURL(p.real).href);
  assert.match(stderr(), readyNotice(p.real, 'copied: 1, converted: 1, unchanged: 0, removed: 1'));
  assert.ok(!fs.existsSync(path.join(p.mirror, 'stale.lua')));

  const checked = new Promise((resolve) => conn.onNotification('test/checked', resolve));
  const edit = new Promise((resolve) =>
    conn.onRequest('workspace/applyEdit', (params) => {
      resolve(params);
      return { applied: true };
    }),
  );
  // Changed on disk since the start: the open copies it again before the server hears of it.
  fs.writeFileSync(path.join(p.real, 'server', 'gbk.lua'), GBK_EDITED);
  const gbk = path.join('server', 'gbk.lua');
  conn.sendNotification('textDocument/didOpen', { textDocument: { uri: realUri(gbk), languageId: 'lua', version: 1, text: 'local 中 = 1\n' } });

  assert.deepEqual(await checked, {
    uri: realUri(gbk),
    path: path.join(p.real, gbk),
    label: path.join(p.mirror, gbk), // shown to the user: never rewritten
    utf8: true,
    text: 'local 中 = 1\n',
    outside: 'file:///elsewhere/x.lua',
  });
  const { edit: workspaceEdit } = await edit;
  assert.deepEqual(Object.keys(workspaceEdit.changes), [realUri(gbk)]);

  await conn.sendRequest('shutdown');
  await conn.sendNotification('exit');
  proc.stdin.end();
  assert.equal(await exited, 3);

  const received = fs.readFileSync(p.log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(received[0].params.rootUri, mirrorUri(''));
  const open = received.find((m) => m.method === 'textDocument/didOpen');
  assert.equal(open.params.textDocument.uri, mirrorUri(gbk));
  assert.equal(open.params.textDocument.text, 'local 中 = 1\n');
  const answer = received.find((m) => m.id === 'edit-1');
  assert.deepEqual(answer.result, { applied: true });
  assert.equal(fs.readFileSync(path.join(p.mirror, gbk), 'utf8'), 'local 中 = 1\n');
});

test('a paired server ended by a signal makes exit code 1', async () => {
  const p = project();
  const { proc, conn, exited } = start([p.real, p.mirror, '--', process.execPath, STAND_IN, p.log, '0']);
  // The stand-in reads the message before the end of its input, and dies of it.
  await conn.sendNotification('test/die');
  proc.stdin.end();
  assert.equal(await exited, 1);
});

test('a paired server that ignores the end of its input is ended', async () => {
  const p = project();
  const { proc, conn, exited, stderr } = start([p.real, p.mirror, '--', process.execPath, STAND_IN, p.log, '0', '--ignore-eof']);
  // Its answer shows it reading: a stand-in still starting when the relay's grace runs out
  // would be ended before it could log the end of its input.
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(p.real).href, capabilities: {} });
  proc.stdin.end();
  // It is given a few seconds first; only the outcome is checked, not the time.
  assert.equal(await exited, 1);
  assert.match(stderr(), readyNotice(p.real, 'copied: 1, converted: 1, unchanged: 0, removed: 0'));
  assert.match(fs.readFileSync(p.log, 'utf8'), /"end of input"/);
});

function onPath(program) {
  return (process.env.PATH ?? '').split(path.delimiter).some((dir) => dir && fs.existsSync(path.join(dir, program)));
}

const EFM = onPath('efm-langserver');

// efm queues the lint of an opened file on a debounce timer and closes that queue on shutdown:
// a timer that fires in between panics it ("send on closed channel", exit code 2), more often
// on a loaded machine. Its debounce outlasts the test, so the lint never fires; a config of our
// own also keeps the user's efm languages out.
function efmConfig(p) {
  const file = path.join(p.dir, 'efm.yaml');
  fs.writeFileSync(file, 'version: 2\nlint-debounce: 1h\n');
  return file;
}

test(
  'smoke test with efm-langserver as the paired server',
  async () => {
    const p = project();
    const { proc, conn, exited, stderr } = start([p.real, p.mirror, '--', 'efm-langserver', '-c', efmConfig(p)]);
    const init = await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(p.real).href, capabilities: {} });
    assert.equal(typeof init.capabilities, 'object');
    const gbk = path.join(p.real, 'server', 'gbk.lua');
    conn.sendNotification('initialized', {});
    conn.sendNotification('textDocument/didOpen', { textDocument: { uri: pathToFileURL(gbk).href, languageId: 'lua', version: 1, text: GBK_AS_UTF8 } });
    // It is slow to answer shutdown: the end of the editor's input has to end it.
    conn.sendRequest('shutdown').catch(() => {});
    await conn.sendNotification('exit');
    proc.stdin.end();
    const code = await exited;
    assert.ok(code === 0 || code === 1, `exit code ${code}; ${stderr()}`);
    assert.equal(fs.readFileSync(path.join(p.mirror, 'server', 'gbk.lua'), 'utf8'), GBK_AS_UTF8);
  },
  { skip: EFM ? false : 'efm-langserver is not on PATH (scripts/setup --deps installs it)' },
);

test('half a surrogate pair from either side reads as U+FFFD and the relay goes on', async () => {
  const p = project();
  const { proc, conn, exited } = start([p.real, p.mirror, '--', process.execPath, STAND_IN, p.log, '0']);
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(p.real).href, capabilities: {} });
  // vscode-jsonrpc writes the lone half as its escape (\ud83d); the stand-in answers with one.
  assert.deepEqual(await conn.sendRequest('test/half', { text: 'a\ud83d' }), { text: 'a\ufffd', half: 'b\ufffd' });
  assert.equal(await conn.sendRequest('shutdown'), null);
  await conn.sendNotification('exit');
  proc.stdin.end();
  assert.equal(await exited, 0);
});
