// Shared by the kiv-ls process suites: the real binary started as an editor starts it,
// spoken to through vscode-jsonrpc, the protocol library editors are built on.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import rpc from 'vscode-jsonrpc/node.js';

const { createMessageConnection, StreamMessageReader, StreamMessageWriter } = rpc;

export const BINARY = process.env.KIV_LS;

// The process, its connection (listening), its exit code to come and its standard error so far;
// `env` is added to the inherited one.
export function startServer(binary, args = [], env = {}) {
  const proc = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdin.on('error', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  const conn = createMessageConnection(new StreamMessageReader(proc.stdout), new StreamMessageWriter(proc.stdin));
  conn.listen();
  return { proc, conn, exited, stderr: () => stderr };
}

// The language server itself, as the suites' environment names it.
export function start(env = {}) {
  assert.ok(BINARY, 'KIV_LS names the server binary');
  return startServer(BINARY, [], env);
}

// The roles of a game project whose server tree is GBK.
export const GAME_PROJECT_TOML =
  '[roles]\nserver_envir = "Mir200/Envir"\nserver_kiv = "Mir200/Envir/kiv"\nclient_dev = "client"\n\n[[encoding]]\npath = "Mir200/**"\nencoding = "gbk"\n';

// GBK bytes of the few Chinese characters the fixtures use.
const GBK = { 中文: [0xd6, 0xd0, 0xce, 0xc4] };
export function gbk(text) {
  const parts = [];
  for (const piece of text.split(/(中文)/)) parts.push(GBK[piece] ? Buffer.from(GBK[piece]) : Buffer.from(piece, 'latin1'));
  return Buffer.concat(parts);
}

// Collects publications; `next(uri)` waits for the next one of that file.
export function diagnostics(conn) {
  const waiting = new Map();
  const seen = new Map();
  conn.onNotification('textDocument/publishDiagnostics', (p) => {
    const w = waiting.get(p.uri);
    if (w) {
      waiting.delete(p.uri);
      w(p.diagnostics);
    } else {
      seen.set(p.uri, [...(seen.get(p.uri) ?? []), p.diagnostics]);
    }
  });
  return {
    next(uri) {
      const queued = seen.get(uri);
      if (queued?.length) return Promise.resolve(queued.shift());
      return new Promise((resolve) => waiting.set(uri, resolve));
    },
  };
}


// A fresh directory for a fixture project: `put` writes a file below it, `uri` names one.
// Given the test's context `t`, it is removed when that test ends, pass or fail; a tree made
// for a whole file is the caller's to remove in its `after`.
export function tempTree(prefix, t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t?.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const put = (rel, bytes) => {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), bytes);
  };
  return { dir, put, uri: (rel) => pathToFileURL(path.join(dir, rel)).href };
}
