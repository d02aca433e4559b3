// kiv-ls luals-proxy with messages it cannot hold or frames it will not keep: a body above
// its bound is dropped with one notice and the relay goes on; an endless header line ends
// that direction as a broken frame, with one notice, and the process ends as usual with the
// paired server.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, test as nodeTest } from 'node:test';

import { BINARY, startServer } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

const STAND_IN = path.join(import.meta.dirname, 'paired-server.mjs');
const test = (name, fn) => nodeTest(name, { timeout: scaled(120000) }, fn);

const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function start() {
  assert.ok(BINARY, 'KIV_LS names the server binary');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-proxy-large-'));
  made.push(dir);
  const real = path.join(dir, 'real');
  const mirror = path.join(dir, 'mirror');
  fs.mkdirSync(real);
  fs.writeFileSync(path.join(real, 'main.lua'), 'local x = 1\n');
  const log = path.join(dir, 'stand-in.log');
  const server = startServer(BINARY, ['luals-proxy', real, mirror, '--', process.execPath, STAND_IN, log, '3']);
  return { ...server, real, mirror, log };
}

async function write(stream, bytes) {
  if (!stream.write(bytes)) await once(stream, 'drain');
}

test('a body above 1 GiB from the editor is dropped with a notice and the relay goes on', async () => {
  const { proc, conn, exited, stderr, real, mirror } = start();
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(real).href, capabilities: {} });
  const length = 2 ** 30 + 1;
  await write(proc.stdin, `Content-Length: ${length}\r\n\r\n`);
  const chunk = Buffer.alloc(1 << 20, 0x20);
  for (let left = length; left > 0; left -= chunk.length) await write(proc.stdin, left >= chunk.length ? chunk : chunk.subarray(0, left));

  // A reply that spans several of the relay's blocks still comes back whole, its path moved.
  const bytes = (1 << 20) * 2 + 17;
  const reply = await conn.sendRequest('test/big', { bytes, uri: pathToFileURL(path.join(mirror, 'a.lua')).href });
  assert.equal(reply.text, 'x'.repeat(bytes));
  assert.equal(reply.uri, pathToFileURL(path.join(real, 'a.lua')).href);
  assert.match(stderr(), /\nkiv-ls luals-proxy: dropped a message of 1073741825 bytes from the editor: larger than 1 GiB\n$/);

  assert.equal(await conn.sendRequest('shutdown'), null);
  await conn.sendNotification('exit');
  proc.stdin.end();
  assert.equal(await exited, 3);
});

test('an endless header line from the editor ends the relay, and the proxy with its server', async () => {
  const { proc, conn, exited, stderr, real, log } = start();
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(real).href, capabilities: {} });
  // Longer than any header, with no line feed: the frame is broken, and the editor's
  // direction ends as at the end of its input, though the input stays open.
  await write(proc.stdin, Buffer.alloc((64 << 10) + 1, 0x58));
  assert.equal(await exited, 3);
  assert.match(stderr(), /\nkiv-ls luals-proxy: stopped relaying messages from the editor: a header line longer than 64 KiB\n$/);
  assert.doesNotMatch(stderr(), /dropped|terminate/);
  const received = fs.readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(received.map((m) => m.method ?? m.event), ['initialize', 'end of input']);
  proc.stdin.end();
});

test('an endless header line from the paired server ends only its direction', async () => {
  const { proc, conn, exited, stderr, real, log } = start();
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(real).href, capabilities: {} });
  await conn.sendNotification('test/long-line', { bytes: (64 << 10) + 1 });
  // The editor's messages still reach the server.
  await conn.sendNotification('exit');
  proc.stdin.end();
  assert.equal(await exited, 3);
  assert.match(stderr(), /\nkiv-ls luals-proxy: stopped relaying messages from the paired server: a header line longer than 64 KiB\n$/);
  assert.doesNotMatch(stderr(), /dropped|terminate/);
  const received = fs.readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(received.map((m) => m.method ?? m.event), ['initialize', 'test/long-line', 'exit']);
});
