// Shared by the kiv-ls process suites: the real binary started as an editor starts it,
// spoken to through vscode-jsonrpc, the protocol library editors are built on.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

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
