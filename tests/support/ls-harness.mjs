// Shared by the kiv-ls process suites: the real server spawned and spoken to through
// vscode-jsonrpc, the protocol library editors are built on.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import rpc from 'vscode-jsonrpc/node.js';

const { createMessageConnection, StreamMessageReader, StreamMessageWriter } = rpc;

export const BINARY = process.env.KIV_LS;
assert.ok(BINARY, 'KIV_LS names the server binary');

// The server with a connection listening on it; `env` is added to the inherited one.
export function start(env = {}) {
  const proc = spawn(BINARY, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdin.on('error', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  const conn = createMessageConnection(new StreamMessageReader(proc.stdout), new StreamMessageWriter(proc.stdin));
  conn.listen();
  return { proc, conn, exited, stderr: () => stderr };
}
