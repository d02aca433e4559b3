// Stand-ins for the IDE's MCP endpoint: one built on the SDK's streamable-HTTP server with a
// bearer-token check, and one that answers canned bytes. Both write `port` and `token` into the
// project's .kiv/local/mcp and close the connection after every answer.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

// A fresh project directory with an empty endpoint directory.
export function makeProject() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-bridge-'));
  const endpoint = path.join(root, '.kiv', 'local', 'mcp');
  fs.mkdirSync(endpoint, { recursive: true });
  return { root, endpoint };
}

export function writeEndpoint(project, port, token) {
  fs.writeFileSync(path.join(project.endpoint, 'port'), `${port}\n`);
  fs.writeFileSync(path.join(project.endpoint, 'token'), `${token}\n`);
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function mcpServer() {
  const server = new McpServer({ name: 'ide-stand-in', version: '1.0.0' });
  server.registerTool(
    'echo',
    { description: 'Answers its text.', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }),
  );
  return server;
}

// The IDE on the SDK's server transport, one transport per session. `restart()` forgets every
// session, as an IDE does when it restarts; later requests naming an old session get 404.
export async function startSdkIde(project, token = 'ide-token') {
  const sessions = new Map();
  const requests = [];
  const server = http.createServer(async (req, res) => {
    // The bridge reads every answer until the connection closes.
    res.setHeader('Connection', 'close');
    res.on('finish', () => req.socket.end());
    const body = req.method === 'POST' ? await readBody(req) : '';
    const sessionId = req.headers['mcp-session-id'];
    requests.push({ method: req.method, url: req.url, headers: req.headers, sessionId, body });
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { 'Content-Type': 'text/plain' }).end('unauthorized');
      return;
    }
    let parsed;
    try {
      parsed = body ? JSON.parse(body) : undefined;
    } catch {
      res.writeHead(400, { 'Content-Type': 'text/plain' }).end('not json');
      return;
    }
    if (sessionId !== undefined) {
      const transport = sessions.get(sessionId);
      if (!transport) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
        return;
      }
      await transport.handleRequest(req, res, parsed);
      return;
    }
    if (req.method === 'POST' && isInitializeRequest(parsed)) {
      const transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await mcpServer().connect(transport);
      await transport.handleRequest(req, res, parsed);
      return;
    }
    res.writeHead(400, { 'Content-Type': 'text/plain' }).end('no session');
  });
  const port = await listen(server);
  writeEndpoint(project, port, token);
  return {
    port,
    requests,
    sessions,
    restart() {
      sessions.clear();
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// An endpoint that answers `reply(request, index)` as raw bytes and closes. Each request is
// recorded as { raw, head, body, headers (lower-case names) }.
export async function startCannedIde(project, reply, token = 'canned-token') {
  const requests = [];
  const server = net.createServer((socket) => {
    let data = Buffer.alloc(0);
    let answered = false;
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      const end = data.indexOf('\r\n\r\n');
      if (end < 0 || answered) return;
      const head = data.subarray(0, end).toString('utf8');
      const headers = {};
      for (const line of head.split('\r\n').slice(1)) {
        const colon = line.indexOf(': ');
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 2);
      }
      const length = Number(headers['content-length'] ?? 0);
      if (data.length < end + 4 + length) return;
      answered = true;
      const request = { raw: data.toString('utf8'), head, headers, body: data.subarray(end + 4).toString('utf8') };
      const index = requests.length;
      requests.push(request);
      socket.end(reply(request, index));
    });
    socket.on('error', () => {});
  });
  const port = await listen(server);
  writeEndpoint(project, port, token);
  return {
    port,
    requests,
    close() {
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// An endpoint whose every POST is answered by a chunked event stream that never ends: chunks of
// 1 MiB go out for as long as the bridge reads them. A DELETE gets 204.
export async function startEndlessIde(project, token = 'endless-token') {
  const requests = [];
  const chunk = Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(1 << 20, 'a'), Buffer.from('\r\n')]);
  const server = net.createServer((socket) => {
    let data = '';
    let answered = false;
    socket.on('error', () => {});
    socket.on('data', (d) => {
      data += d.toString('utf8');
      if (answered || !data.includes('\r\n\r\n')) return;
      answered = true;
      requests.push(data);
      if (data.startsWith('DELETE')) {
        socket.end('HTTP/1.1 204 X\r\nConnection: close\r\n\r\n');
        return;
      }
      socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n');
      const pump = () => {
        while (!socket.destroyed && socket.write(chunk));
        if (!socket.destroyed) socket.once('drain', pump);
      };
      pump();
    });
  });
  const port = await listen(server);
  writeEndpoint(project, port, token);
  return {
    requests,
    close() {
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export function answer(status, headers, body = '') {
  const lines = [`HTTP/1.1 ${status} X`];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  lines.push('Connection: close');
  return `${lines.join('\r\n')}\r\n\r\n${body}`;
}
