// Shared by the vkiv-mcp process suites: fixture projects on disk and SDK clients that spawn
// the real server, all cleaned up when the suite ends.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BINARY = process.env.VKIV_MCP;
assert.ok(BINARY, 'VKIV_MCP names the server binary');

const dirs = [];
const clients = [];

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
});

// A fresh temporary folder, removed when the suite ends.
export function tempDir(prefix) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  dirs.push(dir);
  return dir;
}

// Removes `dir` when the suite ends.
export function removeAtEnd(dir) {
  dirs.push(dir);
}

// A project folder from {relative path: content (string or Buffer)}.
export function writeProject(prefix, files) {
  const root = tempDir(prefix);
  for (const [rel, content] of Object.entries(files)) {
    const p = path.join(root, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
  }
  return root;
}

// An SDK client talking to `vkiv-mcp --headless <root> --trust` (without `--trust` when
// `trust` is false).
export async function connectHeadless(root, name, { trust = true } = {}) {
  const args = ['--headless', root, ...(trust ? ['--trust'] : [])];
  const transport = new StdioClientTransport({ command: BINARY, args, stderr: 'pipe' });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  return client;
}

// The same, run under `prlimit --nofile=N:N`: a server with few descriptors allowed.
export async function connectLimited(root, name, nofile) {
  const transport = new StdioClientTransport({
    command: 'prlimit',
    args: [`--nofile=${nofile}:${nofile}`, '--', BINARY, '--headless', root, '--trust'],
    stderr: 'pipe',
  });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  return client;
}
