// vkiv-mcp in bridge mode: the SDK's stdio client on the agent's side, stand-in IDE endpoints
// on the other.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { InitializeResultSchema, LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

import { scaled } from '../support/time-scale.mjs';
import { answer, makeProject, startCannedIde, startEndlessIde, startSdkIde, writeEndpoint } from './ide.mjs';

const BINARY = process.env.VKIV_MCP;
assert.ok(BINARY, 'VKIV_MCP names the vkiv-mcp binary');

const GUARD = { timeout: scaled(30000) };
// Half a gigabyte through the sanitizer build of the bridge.
const LARGE_GUARD = { timeout: scaled(180000) };
const TOKEN_REFUSED = 'IDE 拒绝了令牌；IDE 可能已重启，重新连接。';
const SESSION_EXPIRED = '会话已失效（IDE 重启过），请重新初始化。';
const unreachable = (why) => `连不上 Vorn KIV IDE 的 MCP 服务（${why}）。确认 IDE 已打开该工程并启用了 MCP。`;

const projects = [];
function project() {
  const p = makeProject();
  projects.push(p);
  return p;
}
after(() => projects.forEach((p) => fs.rmSync(p.root, { recursive: true, force: true })));

// The SDK client over stdio, with vkiv-mcp as its server process.
async function connect(proj) {
  const transport = new StdioClientTransport({
    command: BINARY,
    args: ['--project', proj.root],
    env: { ...process.env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'bridge-test', version: '1.0.0' });
  let stderr = '';
  transport.stderr?.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => {
    const watch = setInterval(() => {
      const proc = transport._process;
      if (!proc) return;
      clearInterval(watch);
      proc.once('exit', (code, signal) => resolve({ code, signal }));
    }, 5);
  });
  return { client, transport, exited, stderr: () => stderr };
}

// vkiv-mcp on raw pipes: lines in, lines out.
function startRaw(proj, args = ['--project', proj.root]) {
  const proc = spawn(BINARY, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let buffer = '';
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdin.on('error', () => {});
  proc.stdout.on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      waiters.splice(0).forEach((w) => w());
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  let read = 0;
  return {
    send(line) {
      proc.stdin.write(`${line}\n`);
    },
    async next() {
      while (read >= lines.length) await new Promise((resolve) => waiters.push(resolve));
      return lines[read++];
    },
    // Ends the input; resolves with the exit and every line not read yet.
    async end() {
      proc.stdin.end();
      const exit = await exited;
      assert.equal(buffer, '', 'every output line ends with a line feed');
      return { ...exit, rest: lines.slice(read), stderr };
    },
  };
}

async function until(pred, what) {
  const end = Date.now() + scaled(20000);
  while (!pred() && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
  assert.ok(pred(), what);
}

function errorLine(id, message) {
  return JSON.stringify({ error: { code: -32000, message }, id, jsonrpc: '2.0' });
}

describe('bridge to the SDK streamable-HTTP endpoint', () => {
  test('initialize, list, call and close end the session at the IDE', GUARD, async () => {
    const proj = project();
    const ide = await startSdkIde(proj);
    const { client, transport, exited, stderr } = await connect(proj);
    try {
      await client.connect(transport);
      assert.equal(client.getServerVersion().name, 'ide-stand-in');
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['echo']);
      const result = await client.callTool({ name: 'echo', arguments: { text: '中文 ok' } });
      assert.deepEqual(result.content, [{ type: 'text', text: 'echo: 中文 ok' }]);
    } finally {
      await client.close();
    }
    assert.deepEqual(await exited, { code: 0, signal: null });

    const [init, ...rest] = ide.requests;
    assert.equal(init.sessionId, undefined);
    const session = [...ide.sessions.keys()][0] ?? rest.find((r) => r.sessionId)?.sessionId;
    assert.ok(session);
    assert.ok(rest.every((r) => r.sessionId === session), 'every later request names the session');
    const last = ide.requests.at(-1);
    assert.equal(last.method, 'DELETE');
    assert.equal(last.sessionId, session);
    assert.equal(last.headers.authorization, 'Bearer ide-token');
    assert.ok(!stderr().includes('ide-token'));
    await ide.close();
  });

  test('a refused token is reported and never echoed', GUARD, async () => {
    const proj = project();
    const ide = await startSdkIde(proj, 'the-right-token');
    writeEndpoint(proj, ide.port, 'a-wrong-token');
    const { client, transport, exited, stderr } = await connect(proj);
    await assert.rejects(client.connect(transport), (e) => {
      assert.equal(e.code, -32000);
      assert.ok(e.message.includes(TOKEN_REFUSED), e.message);
      return true;
    });
    await client.close();
    assert.equal((await exited).code, 0);
    assert.ok(!/a-wrong-token|the-right-token/.test(stderr()), stderr());
    assert.equal(ide.requests[0].headers.authorization, 'Bearer a-wrong-token');
    assert.ok(ide.requests.every((r) => r.method === 'POST'), 'no session, so no closing request');
    await ide.close();
  });

  test('an unreachable IDE gives the connection error', GUARD, async () => {
    const proj = project();
    const probe = net.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    const port = probe.address().port;
    await new Promise((r) => probe.close(r));
    writeEndpoint(proj, port, 'secret-token-value');
    const { client, transport, exited } = await connect(proj);
    await assert.rejects(client.connect(transport), (e) => {
      assert.equal(e.code, -32000);
      assert.ok(e.message.includes(unreachable('Connection refused (os error 111)')), e.message);
      assert.ok(!e.message.includes('secret-token-value'));
      return true;
    });
    await client.close();
    assert.equal((await exited).code, 0);
  });

  test('after the IDE restarts, a new initialize recovers the relay', GUARD, async () => {
    const proj = project();
    const ide = await startSdkIde(proj);
    const { client, transport, exited } = await connect(proj);
    let second;
    try {
      await client.connect(transport);
      await client.callTool({ name: 'echo', arguments: { text: 'one' } });
      const first = ide.requests.at(-1).sessionId;
      ide.restart();
      await assert.rejects(client.listTools(), (e) => {
        assert.equal(e.code, -32000);
        assert.ok(e.message.includes(SESSION_EXPIRED), e.message);
        return true;
      });
      assert.equal(ide.requests.at(-1).sessionId, first);

      const before = ide.requests.length;
      const init = await client.request(
        {
          method: 'initialize',
          params: {
            protocolVersion: LATEST_PROTOCOL_VERSION,
            capabilities: {},
            clientInfo: { name: 'bridge-test', version: '1.0.0' },
          },
        },
        InitializeResultSchema,
      );
      assert.equal(init.serverInfo.name, 'ide-stand-in');
      assert.equal(ide.requests[before].sessionId, undefined, 'the new initialize goes without the stale id');
      await client.notification({ method: 'notifications/initialized' });
      const result = await client.callTool({ name: 'echo', arguments: { text: 'two' } });
      assert.deepEqual(result.content, [{ type: 'text', text: 'echo: two' }]);
      second = ide.requests.at(-1).sessionId;
      assert.ok(second && second !== first);
    } finally {
      await client.close();
    }
    assert.equal((await exited).code, 0);
    const last = ide.requests.at(-1);
    assert.equal(last.method, 'DELETE');
    assert.equal(last.sessionId, second);
    await ide.close();
  });

  test('an expired session and nothing after it: no closing request', GUARD, async () => {
    const proj = project();
    const ide = await startSdkIde(proj);
    const { client, transport, exited } = await connect(proj);
    try {
      await client.connect(transport);
      // The initialized notification is relayed after connect resolves: the IDE restarts once
      // it has it, or the restart would expire the session under the notification instead.
      await until(
        () => ide.requests.some((r) => r.body.includes('notifications/initialized')),
        'the initialized notification reached the IDE',
      );
      ide.restart();
      await assert.rejects(client.listTools(), (e) => e.message.includes(SESSION_EXPIRED));
    } finally {
      await client.close();
    }
    assert.equal((await exited).code, 0);
    assert.ok(ide.requests.every((r) => r.method === 'POST'));
    await ide.close();
  });
});

describe('bridge against canned answers', () => {
  test('requests go out byte for byte, with the session once one is known', GUARD, async () => {
    const proj = project();
    const ide = await startCannedIde(proj, (req, i) =>
      req.head.startsWith('DELETE')
        ? answer(204, {})
        : i === 0
          ? answer(200, { 'Content-Type': 'application/json', 'mcp-SESSION-id': 'abc-1' }, '{"id":1,"result":{}}')
          : answer(202, {}),
    );
    const raw = startRaw(proj);
    raw.send('  {"id":1,"jsonrpc":"2.0","method":"initialize"}  ');
    assert.equal(await raw.next(), '{"id":1,"result":{}}');
    raw.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
    await until(() => ide.requests.length === 2, 'the notification arrives');
    const { code, rest } = await raw.end();
    assert.equal(code, 0);
    assert.deepEqual(rest, []);

    const body = '  {"id":1,"jsonrpc":"2.0","method":"initialize"}  ';
    assert.equal(
      ide.requests[0].raw,
      `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${ide.port}\r\nContent-Type: application/json\r\n` +
        'Accept: application/json, text/event-stream\r\nAuthorization: Bearer canned-token\r\n' +
        `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
    );
    assert.equal(ide.requests[1].headers['mcp-session-id'], 'abc-1');
    assert.equal(
      ide.requests[2].raw,
      `DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:${ide.port}\r\nAuthorization: Bearer canned-token\r\n` +
        'Mcp-Session-Id: abc-1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n',
    );
    await ide.close();
  });

  const cases = [
    {
      name: 'an event stream of two events gives two lines',
      reply: answer(200, { 'Content-Type': 'text/event-stream' }, 'event: message\ndata: {"a":1}\n\nid: 9\ndata: {"b":2}\n\n'),
      lines: ['{"a":1}', '{"b":2}'],
    },
    {
      name: 'a chunked event stream',
      reply:
        'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTRANSFER-ENCODING: chunked\r\n\r\n' +
        '4\r\ndata\r\n7;ext=1\r\n: {"x":\r\n3\r\n1}\n\r\n0\r\n\r\n',
      lines: ['{"x":1}'],
    },
    {
      name: 'a JSON body over several lines becomes one line',
      reply: answer(200, { 'Content-Type': 'application/json' }, '{\n  "id": 5\n}\n'),
      lines: ['{   "id": 5 }'],
    },
    { name: 'a body of white space gives an empty line', reply: answer(200, {}, ' \n '), lines: [''] },
    { name: 'a refused token', reply: answer(401, {}, 'no'), lines: [errorLine(5, TOKEN_REFUSED)] },
    { name: 'an expired session', reply: answer(404, {}, 'no'), lines: [errorLine(5, SESSION_EXPIRED)] },
    {
      name: 'another status with its body',
      reply: answer(503, { 'Content-Type': 'text/plain' }, 'busy\n'),
      lines: [errorLine(5, 'IDE 返回 HTTP 503：busy\n')],
    },
    { name: 'a "+" status', reply: 'HTTP/1.1 +200 OK\r\nNoColonHere\r\n\r\n{"ok":1}', lines: ['{"ok":1}'] },
    { name: 'a bad status line', reply: 'HTTP/1.1 OK\r\n\r\n{}', lines: [errorLine(5, unreachable('bad status line'))] },
    { name: 'a cut head', reply: 'HTTP/1.1 200 OK\r\n', lines: [errorLine(5, unreachable('no header end'))] },
    {
      name: 'broken chunks',
      reply: 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n',
      lines: [errorLine(5, unreachable('bad chunked body'))],
    },
  ];
  for (const c of cases) {
    test(c.name, GUARD, async () => {
      const proj = project();
      const ide = await startCannedIde(proj, () => c.reply);
      const raw = startRaw(proj);
      raw.send('{"id":5,"jsonrpc":"2.0","method":"tools/list"}');
      const { code, rest } = await raw.end();
      assert.equal(code, 0);
      assert.deepEqual(rest, c.lines);
      await ide.close();
    });
  }

  test('blank lines send nothing; notifications and answers fail silently', GUARD, async () => {
    const proj = project();
    // A token file without a port file: the bridge starts, every request fails.
    fs.writeFileSync(path.join(proj.endpoint, 'token'), 't\n');
    const raw = startRaw(proj);
    const missing = unreachable('No such file or directory (os error 2)');
    for (const line of ['', '   ', 'plain words', '{"jsonrpc":"2.0","method":"notifications/x"}', '{"id":4,"result":{}}'])
      raw.send(line);
    raw.send('{"id":"s-1","jsonrpc":"2.0","method":"ping"}');
    raw.send('{"id":null,"jsonrpc":"2.0","method":"ping"}');
    const { code, rest } = await raw.end();
    assert.equal(code, 0);
    assert.deepEqual(rest.sort(), [errorLine('s-1', missing), errorLine(null, missing)].sort());
  });
});

describe('a NUL byte in a line', () => {
  test('makes a line that does not parse: posted unchanged, its failure silent', GUARD, async () => {
    const proj = project();
    const ide = await startCannedIde(proj, () => answer(503, { 'Content-Type': 'text/plain' }, 'busy\n'));
    const raw = startRaw(proj);
    const withNul = '{"id":5,"jsonrpc":"2.0","method":"tools/list"}\0{"id":6,"jsonrpc":"2.0","method":"ping"}';
    raw.send(withNul);
    await until(() => ide.requests.length === 1, 'the line is posted');
    raw.send('{"id":7,"jsonrpc":"2.0","method":"ping"}');
    const { code, rest } = await raw.end();
    assert.equal(code, 0);
    assert.deepEqual(rest, [errorLine(7, 'IDE 返回 HTTP 503：busy\n')]);
    assert.equal(ide.requests[0].body, withNul);
    await ide.close();
  });
});

describe('what the IDE must not make the bridge do', () => {
  test('an answer that never ends is cut off: each request is answered, the relay goes on', LARGE_GUARD, async () => {
    const proj = project();
    const ide = await startEndlessIde(proj);
    const raw = startRaw(proj);
    raw.send('{"id":1,"jsonrpc":"2.0","method":"tools/call"}');
    raw.send('{"id":2,"jsonrpc":"2.0","method":"tools/call"}');
    const tooLarge = 'IDE 的回答太大（超过 256 MB），没有转发。';
    const { code, signal, rest } = await raw.end();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.deepEqual(rest.sort(), [errorLine(1, tooLarge), errorLine(2, tooLarge)]);
    assert.equal(ide.requests.length, 2);
    await ide.close();
  });

  test('a token with a line break is never sent, and the reply names the token file', GUARD, async () => {
    const proj = project();
    const ide = await startCannedIde(proj, () => answer(200, {}, '{}'));
    writeEndpoint(proj, ide.port, 'abc\r\nX-Injected: yes');
    const raw = startRaw(proj);
    raw.send('{"id":5,"jsonrpc":"2.0","method":"initialize"}');
    const { code, rest } = await raw.end();
    assert.equal(code, 0);
    assert.deepEqual(rest, [errorLine(5, unreachable('bad token file'))]);
    assert.deepEqual(ide.requests, []);
    await ide.close();
  });

  test('a session id with a carriage return is refused and never sent back', GUARD, async () => {
    const proj = project();
    const ide = await startCannedIde(proj, (req, i) =>
      i === 0
        ? answer(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'abc\rX-Injected: yes' }, '{"id":1,"result":{}}')
        : answer(200, { 'Content-Type': 'application/json' }, '{"id":2,"result":{}}'),
    );
    const raw = startRaw(proj);
    raw.send('{"id":1,"jsonrpc":"2.0","method":"initialize"}');
    assert.equal(await raw.next(), errorLine(1, 'IDE 返回的 Mcp-Session-Id 含控制字符，已拒绝这个回答。'));
    raw.send('{"id":2,"jsonrpc":"2.0","method":"tools/list"}');
    assert.equal(await raw.next(), '{"id":2,"result":{}}');
    const { code, rest } = await raw.end();
    assert.equal(code, 0);
    assert.deepEqual(rest, []);
    assert.equal(ide.requests.length, 2, 'no closing request for a session never taken');
    assert.ok(!ide.requests[1].raw.includes('X-Injected') && !('mcp-session-id' in ide.requests[1].headers));
    await ide.close();
  });
});
