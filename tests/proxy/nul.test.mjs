// kiv-ls luals-proxy fed an editor body with a NUL byte after its message: a body that does
// not parse, which ends the editor's direction; nothing of it reaches the paired server.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, test } from 'node:test';

import { BINARY, startServer } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

const STAND_IN = path.join(import.meta.dirname, 'paired-server.mjs');

const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

test('an editor body with a NUL byte and garbage after it ends the relay', { timeout: scaled(60000) }, async () => {
  assert.ok(BINARY, 'KIV_LS names the server binary');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-proxy-nul-'));
  made.push(dir);
  const real = path.join(dir, 'real');
  fs.mkdirSync(real);
  fs.writeFileSync(path.join(real, 'main.lua'), 'local x = 1\n');
  const log = path.join(dir, 'stand-in.log');
  const { proc, conn, exited } = startServer(BINARY, ['luals-proxy', real, path.join(dir, 'mirror'), '--', process.execPath, STAND_IN, log, '3']);
  await conn.sendRequest('initialize', { processId: null, rootUri: pathToFileURL(real).href, capabilities: {} });

  const body = Buffer.concat([
    Buffer.from(JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'shutdown' })),
    Buffer.from([0]),
    Buffer.from('{"jsonrpc":"2.0","id":8,"method":"shutdown"}'),
  ]);
  proc.stdin.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
  conn.sendNotification('exit');
  // The paired server sees the end of its input and exits with its own code.
  assert.equal(await exited, 3);
  const received = fs.readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(received.map((m) => m.method ?? m.event), ['initialize', 'end of input']);
});
