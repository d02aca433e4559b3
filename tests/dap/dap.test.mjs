// kiv-attach-dap driven over the Debug Adapter Protocol against a stand-in debug agent.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test as nodeTest } from 'node:test';

import { scaled } from '../support/time-scale.mjs';
import { BINARY, parseFrames, runRaw, startAdapter } from './adapter.mjs';
import { fileAgent, tcpAgent } from './agent.mjs';

assert.ok(BINARY, 'KIV_ATTACH_DAP names the adapter binary');

// Generous for a loaded two-core machine; a hang fails one test instead of the whole run.
const test = (name, fn) => nodeTest(name, { timeout: scaled(30000) }, fn);

const NOT_ATTACHED = '还没有开始调试';
const LINK_LOST = '与调试代理的连接已断开';

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-dap-'));
}

function frame(obj) {
  const body = typeof obj === 'string' ? obj : JSON.stringify(obj);
  return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

// Keys of every object, at every level, in ascending byte order.
function assertSortedKeys(raw) {
  const walk = (v) => {
    if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      const sorted = [...keys].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
      assert.deepEqual(keys, sorted);
      keys.forEach((k) => walk(v[k]));
    }
  };
  walk(JSON.parse(raw));
  assert.ok(!/[\n ]/.test(raw.replace(/"(?:[^"\\]|\\.)*"/g, '""')), `compact: ${raw}`);
}

async function attached(agent, args, dc) {
  dc = dc ?? (await startAdapter());
  await dc.initializeRequest();
  const response = await dc.attachRequest({ target: { kind: 'tcp', host: '127.0.0.1', port: agent.port }, ...args });
  await dc.waitEvent('initialized');
  return { dc, response };
}

describe('framing', () => {
  test('sequence numbers start at 1, members are sorted, output is compact', async () => {
    const input =
      frame({ seq: 1, type: 'request', command: 'initialize', arguments: {} }) +
      frame({ seq: 2, type: 'request', command: 'threads' }) +
      frame({ seq: 3, type: 'request', command: 'disconnect' });
    const { code, output } = await runRaw(input, { keepOpen: true });
    assert.equal(code, 0);
    const frames = parseFrames(output);
    assert.deepEqual(frames.map((f) => f.value.seq), [1, 2, 3]);
    frames.forEach((f) => assertSortedKeys(f.raw));
    assert.equal(
      frames[0].raw,
      '{"body":{"supportsConditionalBreakpoints":true,"supportsConfigurationDoneRequest":true,' +
        '"supportsEvaluateForHovers":true,"supportsHitConditionalBreakpoints":true,"supportsLogPoints":true,' +
        '"supportsTerminateRequest":false},"command":"initialize","request_seq":1,"seq":1,"success":true,' +
        '"type":"response"}',
    );
    assert.equal(
      frames[1].raw,
      '{"body":{"threads":[{"id":1,"name":"M2 服务端"}]},"command":"threads","request_seq":2,"seq":2,"success":true,"type":"response"}',
    );
  });

  const ending = [
    ['a lower-case length header', 'content-length: 2\r\n\r\n{}'],
    ['an indented length header', ' Content-Length: 2\r\n\r\n{}'],
    ['an empty line before any header', '\r\n'],
    ['a length of 0', 'Content-Length: 0\r\n\r\n'],
    ['a negative length', 'Content-Length: -1\r\n\r\n{}'],
    ['a length with trailing letters', 'Content-Length: 12x\r\n\r\n{}'],
    ['a body that is not JSON', 'Content-Length: 3\r\n\r\nabc'],
  ];
  for (const [what, bytes] of ending) {
    test(`${what} ends the session quietly`, async () => {
      const { code, output } = await runRaw(bytes + frame({ seq: 9, command: 'threads' }), { keepOpen: true });
      assert.equal(code, 0);
      assert.equal(output, '');
    });
  }

  test('a plus sign, extra headers and a bare number body are accepted', async () => {
    const input =
      'Content-Type: application/json\r\nContent-Length: +1\r\n\r\n5' +
      frame({ command: 'threads' }) +
      frame({ seq: 4, command: 'disconnect' });
    const { code, output } = await runRaw(input, { keepOpen: true });
    assert.equal(code, 0);
    const [a, b, c] = parseFrames(output).map((f) => f.value);
    assert.deepEqual(a, { body: null, command: null, message: 'unsupported request: ', request_seq: null, seq: 1, success: false, type: 'response' });
    assert.equal(b.request_seq, null);
    assert.equal(b.success, true);
    assert.equal(c.request_seq, 4);
  });

  test('half a surrogate pair reads as U+FFFD and the session goes on', async () => {
    // An editor's buffer split an emoji: the request holds the escape of one half alone.
    const input =
      frame('{"seq":1,"type":"request","command":"kiv\\ud83d","arguments":{"x":"\\ude00y"}}') +
      frame({ seq: 2, type: 'request', command: 'threads' }) +
      frame({ seq: 3, type: 'request', command: 'disconnect' });
    const { code, output } = await runRaw(input, { keepOpen: true });
    assert.equal(code, 0);
    const [a, b, c] = parseFrames(output).map((f) => f.value);
    assert.equal(a.request_seq, 1);
    assert.equal(a.command, 'kiv\ufffd');
    assert.equal(a.message, 'unsupported request: kiv\ufffd');
    assert.equal(b.request_seq, 2);
    assert.equal(b.success, true);
    assert.equal(c.request_seq, 3);
  });

  test('end of input ends the session with status 0', async () => {
    const { code, output } = await runRaw(frame({ seq: 1, command: 'initialize' }));
    assert.equal(code, 0);
    assert.equal(parseFrames(output).length, 1);
  });
});

describe('requests without an agent', () => {
  let dc;
  before(async () => {
    dc = await startAdapter();
  });
  after(() => dc.finish());

  test('attach with no arguments reports the fallback target', async () => {
    const r = await dc.request('attach');
    assert.equal(r.success, false);
    assert.equal(r.body, null);
    assert.match(r.message, /^连接不上调试代理 127\.0\.0\.1:0：.+。游戏是否在运行、代理是否已安装？$/);
  });

  test('a target missing its port falls back to host and port', async () => {
    const r = await dc.request('attach', { target: { kind: 'tcp', host: '10.0.0.1' }, host: '127.0.0.1', port: 65536 });
    assert.match(r.message, /^连接不上调试代理 127\.0\.0\.1:0：/);
  });

  test('a file target in a missing directory fails with its label', async () => {
    const r = await dc.request('attach', { target: { kind: 'file', dir: '/nonexistent/kiv', role: 'server' } });
    assert.equal(r.message, '连接不上调试代理 /nonexistent/kiv (server)：No such file or directory (os error 2)。游戏是否在运行、代理是否已安装？');
  });

  test('commands that need the agent are refused', async () => {
    for (const command of ['stackTrace', 'evaluate', 'next', 'kivStatus', 'kivReload', 'continue']) {
      const r = await dc.request(command, {});
      assert.equal(r.success, false, command);
      assert.equal(r.message, NOT_ATTACHED, command);
    }
  });

  test('breakpoints outside the mappings come back unverified', async () => {
    const r = await dc.request('setBreakpoints', { source: { path: '/x/a.lua' }, breakpoints: [{ line: 3 }, 'bad', { line: 9 }] });
    assert.equal(r.success, true);
    const msg = '这个文件不在调试映射的目录里';
    assert.deepEqual(r.body.breakpoints, [
      { line: 3, message: msg, verified: false },
      { line: null, message: msg, verified: false },
      { line: 9, message: msg, verified: false },
    ]);
    const none = await dc.request('setBreakpoints', { source: { path: 5 }, breakpoints: [{ line: 1 }] });
    assert.equal(none.body.breakpoints[0].verified, false);
  });

  test('other commands are unsupported; configuration requests succeed', async () => {
    const r = await dc.request('restart', {});
    assert.equal(r.message, 'unsupported request: restart');
    assert.deepEqual((await dc.request('configurationDone')).body, {});
    assert.deepEqual((await dc.request('setExceptionBreakpoints', { filters: [] })).body, {});
  });

  test('terminate ends the session although it is not advertised', async () => {
    const r = await dc.request('terminate');
    assert.equal(r.success, true);
    assert.deepEqual(r.body, {});
    assert.deepEqual(await dc.exited, { code: 0, signal: null });
  });
});

describe('attached over TCP in GBK', () => {
  let agent, dc, root, serverDir;
  before(async () => {
    root = tempDir();
    serverDir = path.join(root, 'server');
    fs.mkdirSync(path.join(serverDir, 'QuestDiary'), { recursive: true });
    fs.writeFileSync(path.join(serverDir, 'QuestDiary', '任务.lua'), '-- quest\n');
    agent = await tcpAgent({ encoding: 'gbk', lua: 'Lua 5.3 服务端' });
    ({ dc } = await attached(agent, { token: 'secret', pathMappings: [{ local: serverDir, remote: 'Envir' }] }));
  });
  after(async () => {
    try {
      await dc.finish();
      agent.stop();
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });

  test('the handshake', async () => {
    const hello = await agent.waitCommand('hello');
    assert.equal(hello.id, 1);
    assert.equal(hello.token, 'secret');
    assert.match(hello.session, /^[0-9a-f]+$/);
    const attach = dc.messages.find((m) => m.command === 'attach');
    assert.deepEqual(attach.body, { agent: { lua: 'Lua 5.3 服务端', role: 'server' } });
    const console = await dc.waitMessage((m) => m.event === 'output');
    assert.deepEqual(console.body, { category: 'console', output: '[kiv] 已开始调试M2 服务端（Lua 5.3 服务端）。\n' });
    const threads = await dc.threadsRequest();
    assert.deepEqual(threads.body.threads, [{ id: 1, name: 'M2 服务端' }]);
  });

  test('every line to the agent is ASCII', async () => {
    await dc.evaluateRequest({ expression: '名字 .. "x"', context: 'repl' });
    for (const line of agent.rawLines) assert.match(line, /^[\x20-\x7e]*$/);
    const raw = agent.rawLines.find((l) => l.includes('"evaluate"'));
    assert.ok(raw.includes('"expr":"\\u00c3\\u00fb\\u00d7\\u00d6 .. \\"x\\""'), raw);
    const cmd = await agent.waitCommand('evaluate');
    assert.deepEqual(cmd, { cmd: 'evaluate', context: 'repl', expr: '名字 .. "x"', frameId: null, id: cmd.id });
  });

  test('breakpoints in a mapped file reach the agent', async () => {
    agent.on('setBreakpoints', (c) => ({ ok: true, breakpoints: c.breakpoints.map((b) => ({ verified: true, line: b.line, message: '好' })) }));
    const from = agent.commands.length;
    const r = await dc.setBreakpointsRequest({
      source: { path: path.join(serverDir, 'QuestDiary', '任务.lua') },
      breakpoints: [{ line: 4, condition: 'x > 1' }, { line: 7, logMessage: '值 {x}' }],
    });
    const cmd = await agent.waitCommand('setBreakpoints', from);
    assert.equal(cmd.source, 'QuestDiary/任务.lua');
    assert.deepEqual(cmd.breakpoints, [
      { line: 4, condition: 'x > 1', hitCondition: null, logMessage: null },
      { line: 7, condition: null, hitCondition: null, logMessage: '值 {x}' },
    ]);
    assert.deepEqual(r.body.breakpoints, [
      { line: 4, message: '好', verified: true },
      { line: 7, message: '好', verified: true },
    ]);
    const empty = agent.commands.length;
    await dc.setBreakpointsRequest({ source: { path: path.join(serverDir, 'b.lua') }, breakpoints: [] });
    assert.deepEqual((await agent.waitCommand('setBreakpoints', empty)).breakpoints, []);
  });

  test('a stop, its stack, scopes and variables', async () => {
    agent.on('stackTrace', () => ({
      ok: true,
      frames: [
        { id: 1, name: '主函数', line: 12, path: 'Envir/QuestDiary/任务.lua' },
        { id: 2, name: 'missing', line: 3, path: 'Envir/QuestDiary/none.lua' },
        { id: 3, name: 'chunk', line: 1, path: 7 },
        { id: 4, name: 'escape', line: 1, path: 'Envir/../../outside.lua' },
      ],
    }));
    fs.writeFileSync(path.join(root, 'outside.lua'), 'secret');
    agent.on('scopes', (c) => ({ ok: true, scopes: [{ name: '局部', ref: 10 + c.frameId, expensive: 'true' }, { name: 'G', ref: 20, expensive: true }] }));
    agent.on('variables', (c) => ({ ok: true, variables: [{ name: 'msg', value: '"中文"', type: 'string', ref: 0 }, { name: `t${c.ref}` }] }));
    const stopped = dc.waitEvent('stopped');
    agent.send({ ev: 'stopped', reason: 'exception' });
    assert.deepEqual((await stopped).body, { allThreadsStopped: true, reason: 'exception', threadId: 1 });

    const st = await dc.stackTraceRequest({ threadId: 1, startFrame: 0, levels: 20 });
    const cmd = await agent.waitCommand('stackTrace');
    assert.deepEqual(Object.keys(cmd).sort(), ['cmd', 'id']);
    assert.equal(st.body.totalFrames, 4);
    assert.deepEqual(st.body.stackFrames, [
      { column: 1, id: 1, line: 12, name: '主函数', source: { name: '任务.lua', path: path.join(serverDir, 'QuestDiary', '任务.lua') } },
      { column: 1, id: 2, line: 3, name: 'missing', source: { name: 'none.lua', presentationHint: 'deemphasize' } },
      { column: 1, id: 3, line: 1, name: 'chunk', source: { name: '(动态代码)', presentationHint: 'deemphasize' } },
      { column: 1, id: 4, line: 1, name: 'escape', source: { name: 'outside.lua', presentationHint: 'deemphasize' } },
    ]);
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepEqual(scopes.body.scopes, [
      { expensive: false, name: '局部', variablesReference: 11 },
      { expensive: true, name: 'G', variablesReference: 20 },
    ]);
    const vars = await dc.variablesRequest({ variablesReference: 11 });
    assert.deepEqual(vars.body.variables, [
      { name: 'msg', type: 'string', value: '"中文"', variablesReference: 0 },
      { name: 't11', type: null, value: null, variablesReference: null },
    ]);
  });

  test('evaluate, steps, pause, continue and status', async () => {
    agent.on('evaluate', (c) => ({ ok: true, result: `=${c.expr}`, type: 'number', ref: 0 }));
    const ev = await dc.evaluateRequest({ expression: '1+1', frameId: 2, context: 'hover' });
    assert.deepEqual(ev.body, { result: '=1+1', type: 'number', variablesReference: 0 });

    for (const step of ['next', 'stepIn', 'stepOut', 'pause']) {
      agent.on(step, () => ({ ok: true, allThreadsContinued: false }));
      const from = agent.commands.length;
      const r = await dc.request(step, { threadId: 1 });
      assert.equal(r.success, true, step);
      assert.deepEqual(r.body, { allThreadsContinued: false }, step);
      const cmd = await agent.waitCommand(step, from);
      assert.deepEqual(Object.keys(cmd).sort(), ['cmd', 'id'], step);
    }
    const cont = await dc.continueRequest({ threadId: 1 });
    assert.deepEqual(cont.body, { allThreadsContinued: true });

    agent.on('status', () => ({ ok: true, running: true, 状态: '运行中' }));
    const status = await dc.request('kivStatus');
    // Member names arrive as the agent wrote them; only values are decoded from GBK.
    assert.deepEqual(status.body, { running: true, '\u00d7\u00b4\u00cc\u00ac': '运行中' });
    assert.ok(agent.commands.some((c) => c.cmd === 'status'));
  });

  test('reload, its event, and a failed reload', async () => {
    agent.on('reload', (c) => ({ ok: true, results: c.files.map((f) => ({ file: f, ok: true })) }));
    const from = agent.commands.length;
    const r = await dc.request('kivReload', {
      files: [path.join(serverDir, 'QuestDiary', '任务.lua'), 3, 'C:\\other\\x.lua'],
      strategy: 'hot',
    });
    const cmd = await agent.waitCommand('reload', from);
    assert.deepEqual(cmd.files, ['QuestDiary/任务.lua', 'C:/other/x.lua']);
    assert.equal(cmd.strategy, 'hot');
    assert.deepEqual(r.body, { ok: true, results: cmd.files.map((f) => ({ file: f, ok: true })) });

    const reloaded = dc.waitEvent('kivReloaded');
    agent.send({ ev: 'reloaded', results: [{ file: '任务.lua' }] });
    assert.deepEqual((await reloaded).body, { ok: null, results: [{ file: '任务.lua' }] });

    agent.on('reload', () => ({ ok: false }));
    const failed = await dc.request('kivReload', { files: 'none' });
    assert.equal(failed.success, true);
    assert.deepEqual(failed.body, { error: 'failed', ok: false, results: null });
    agent.on('reload', () => ({ ok: false, error: '语法错误', results: [1] }));
    const failed2 = await dc.request('kivReload', {});
    assert.deepEqual(failed2.body, { error: '语法错误', ok: false, results: [1] });
  });

  test('agent output events and failures', async () => {
    const before = dc.events('output').length;
    agent.send({ ev: 'output', category: 'stderr', text: '错误\n' });
    agent.send({ ev: 'output' });
    const second = await dc.waitMessage((m) => m.event === 'output' && dc.events('output').indexOf(m) === before + 1);
    const first = dc.events('output')[before];
    assert.deepEqual(first.body, { category: 'stderr', output: '错误\n' });
    assert.deepEqual(second.body, { category: 'stdout', output: '' });

    agent.on('scopes', () => ({ ok: false, error: '没有这个帧' }));
    const r = await dc.request('scopes', { frameId: 99 });
    assert.deepEqual([r.success, r.body, r.message], [false, null, '没有这个帧']);
    agent.on('scopes', () => ({ ok: 'yes' }));
    assert.equal((await dc.request('scopes', {})).message, 'failed');
  });

  test('odd agent lines are dropped', async () => {
    agent.on('stackTrace', () => null);
    const from = agent.commands.length;
    const pending = dc.request('stackTrace', {});
    const cmd = await agent.waitCommand('stackTrace', from);
    const count = dc.messages.length;
    agent.sendRaw('not json');
    agent.sendRaw('[1,2]');
    agent.sendRaw(JSON.stringify({ ev: 'somethingElse', id: cmd.id, ok: true }));
    agent.sendRaw(JSON.stringify({ id: cmd.id + 0.5, ok: true }));
    agent.sendRaw(JSON.stringify({ id: -1, ok: true }));
    agent.sendRaw(JSON.stringify({ id: String(cmd.id), ok: true }));
    agent.sendRaw(JSON.stringify({ id: 999999, ok: true }));
    agent.sendRaw('');
    // A numeric "ev" does not make an event: this is the reply.
    agent.sendRaw(JSON.stringify({ id: cmd.id, ok: true, ev: 5, frames: [] }));
    agent.sendRaw(JSON.stringify({ id: cmd.id, ok: true, frames: [{ id: 'again' }] }));
    const r = await pending;
    assert.deepEqual(r.body, { stackFrames: [], totalFrames: 0 });
    // A round trip after the duplicate reply proves nothing else came of those lines.
    agent.on('evaluate', () => ({ ok: true }));
    await dc.evaluateRequest({ expression: 'x' });
    assert.equal(dc.messages.length, count + 2);
  });

  test('disconnect tells the agent and ends the session', async () => {
    const from = agent.commands.length;
    const r = await dc.request('disconnect', {});
    assert.equal(r.success, true);
    const cmd = await agent.waitCommand('disconnect', from);
    assert.deepEqual(cmd, { cmd: 'disconnect', id: 0 });
    assert.deepEqual(await dc.exited, { code: 0, signal: null });
  });
});

describe('attached through files', () => {
  for (const encoding of ['utf-8', 'gbk']) {
    test(`attach, stop, step and disconnect in ${encoding}`, async (t) => {
      const dir = tempDir();
      t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
      const local = path.join(dir, 'client');
      fs.mkdirSync(local);
      fs.writeFileSync(path.join(dir, 'attach-client.in'), 'garbage from an earlier session\n');
      fs.writeFileSync(path.join(dir, 'attach-client.out'), '{"id":1,"ok":true,"agent":{"lua":"STALE"}}\n');
      const agent = fileAgent(dir, 'client', { encoding, role: 'client', lua: 'LuaJIT 2.1' });
      const dc = await startAdapter();
      try {
        await dc.initializeRequest();
        const attach = await dc.attachRequest({
          role: 'client',
          encoding,
          target: { kind: 'file', dir, role: 'client' },
          pathMappings: [[local, 'scripts']],
        });
        assert.equal(attach.body.agent.lua, 'LuaJIT 2.1');
        assert.ok(!fs.readFileSync(agent.inPath, 'utf8').includes('garbage'));
        const console = await dc.waitMessage((m) => m.event === 'output');
        assert.equal(console.body.output, '[kiv] 已开始调试客户端（LuaJIT 2.1）。\n');
        assert.deepEqual((await dc.threadsRequest()).body.threads, [{ id: 1, name: '客户端' }]);

        const stopped = dc.waitEvent('stopped');
        agent.send({ ev: 'stopped' });
        assert.equal((await stopped).body.reason, 'breakpoint');
        agent.on('variables', () => ({ ok: true, variables: [{ name: '名', value: '值€', type: 'string', ref: 0 }] }));
        const vars = await dc.variablesRequest({ variablesReference: 1 });
        assert.deepEqual(vars.body.variables, [{ name: '名', type: 'string', value: '值€', variablesReference: 0 }]);
        await dc.nextRequest({ threadId: 1 });
        assert.equal((await dc.request('disconnect')).success, true);
        assert.deepEqual(await dc.exited, { code: 0, signal: null });
        await agent.waitCommand('disconnect');
        const lines = fs.readFileSync(agent.inPath, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l).cmd);
        assert.deepEqual(lines, ['hello', 'variables', 'next', 'disconnect']);
        if (encoding === 'gbk') assert.match(fs.readFileSync(agent.inPath, 'latin1'), /^[\x20-\x7e\n]*$/);
      } finally {
        agent.stop();
        await dc.finish();
      }
    });
  }
});

describe('the agent link', () => {
  test('a client role without an encoding talks UTF-8; the agent may switch to GBK', async () => {
    const agent = await tcpAgent({ encoding: 'utf-8', role: 'client', agentEncoding: 'GBK' });
    const { dc, response } = await attached(agent, { role: 'client' });
    try {
      assert.deepEqual(response.body.agent, { encoding: 'GBK', lua: 'Lua 5.3', role: 'client' });
      const hello = agent.rawLines[0];
      assert.ok(hello.startsWith('{"cmd":"hello","id":1,"session":"'), hello);
      await dc.evaluateRequest({ expression: '中' });
      assert.ok(agent.rawLines.at(-1).includes('"expr":"\\u00d6\\u00d0"'), agent.rawLines.at(-1));
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('losing the agent fails what is pending, says so and keeps the adapter running', async () => {
    const agent = await tcpAgent();
    const { dc } = await attached(agent, { encoding: 'utf-8' });
    try {
      agent.on('stackTrace', () => null);
      const pending = dc.request('stackTrace', {});
      await agent.waitCommand('stackTrace');
      const terminated = dc.waitEvent('terminated');
      agent.drop();
      const r = await pending;
      assert.deepEqual([r.success, r.body, r.message], [false, null, LINK_LOST]);
      assert.deepEqual((await terminated).body, {});
      const notice = dc.events('output').at(-1);
      assert.deepEqual(notice.body, { category: 'console', output: '[kiv] 与调试代理的连接已断开，游戏继续运行。\n' });
      const after = await dc.request('evaluate', { expression: 'x' });
      assert.equal(after.message, NOT_ATTACHED);
      assert.equal(dc.proc.exitCode, null);
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a link lost before the hello reply fails the attach', async () => {
    const agent = await tcpAgent();
    agent.on('hello', () => null);
    const dc = await startAdapter();
    try {
      const attach = dc.request('attach', { target: ['tcp', '127.0.0.1', agent.port] });
      await agent.waitCommand('hello');
      agent.drop();
      const r = await attach;
      assert.equal(r.message, LINK_LOST);
      await dc.waitEvent('terminated');
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a refused hello fails the attach but the link stays', async () => {
    const agent = await tcpAgent();
    agent.on('hello', () => ({ ok: false, error: '令牌不对' }));
    const dc = await startAdapter();
    try {
      const r = await dc.request('attach', { host: '127.0.0.1', port: agent.port + 65536 * 2 });
      assert.equal(r.message, '令牌不对');
      agent.on('evaluate', () => ({ ok: true, result: 'still here' }));
      const ev = await dc.evaluateRequest({ expression: 'x' });
      assert.equal(ev.body.result, 'still here');
      assert.deepEqual(agent.commands.map((c) => c.id), [1, 2]);
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a hello reply without an agent still attaches; launch is attach', async () => {
    const agent = await tcpAgent();
    agent.on('hello', () => ({ ok: true }));
    const dc = await startAdapter();
    try {
      const r = await dc.launchRequest({ target: { kind: 'tcp', host: '127.0.0.1', port: agent.port } });
      assert.deepEqual(r.body, { agent: null });
      const console = await dc.waitMessage((m) => m.event === 'output');
      assert.equal(console.body.output, '[kiv] 已开始调试M2 服务端（Lua）。\n');
      await dc.waitEvent('initialized');
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a second attach replaces the link; the end of the old one leaves the new one alone', async () => {
    const first = await tcpAgent({ encoding: 'utf-8' });
    const second = await tcpAgent({ encoding: 'utf-8', lua: 'second' });
    const { dc } = await attached(first, { encoding: 'utf-8' });
    try {
      first.on('stackTrace', () => null);
      const stuck = dc.request('stackTrace', {});
      await first.waitCommand('stackTrace');
      const r = await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'tcp', host: '127.0.0.1', port: second.port } });
      assert.equal(r.body.agent.lua, 'second');
      assert.equal((await second.waitCommand('hello')).id, 3);
      first.drop();
      const lost = await stuck;
      assert.equal(lost.message, LINK_LOST);
      assert.equal(dc.events('terminated').length, 0);
      second.on('evaluate', () => ({ ok: true, result: 'new link' }));
      assert.equal((await dc.evaluateRequest({ expression: 'x' })).body.result, 'new link');
      assert.equal(dc.events('terminated').length, 0);
    } finally {
      await dc.finish();
      first.stop();
      second.stop();
    }
  });
});

describe('a NUL byte after a message', () => {
  test('in an editor body ends the session quietly', async () => {
    for (const rest of ['', 'garbage']) {
      const body = Buffer.concat([
        Buffer.from(JSON.stringify({ seq: 1, type: 'request', command: 'threads' })),
        Buffer.from([0]),
        Buffer.from(rest),
      ]);
      const input = `Content-Length: ${body.length}\r\n\r\n${body.toString('latin1')}` + frame({ seq: 2, command: 'threads' });
      const { code, output } = await runRaw(Buffer.from(input, 'latin1'), { keepOpen: true });
      assert.equal(code, 0, JSON.stringify(rest));
      assert.equal(output, '', JSON.stringify(rest));
    }
  });

  test('in an agent line skips the line', async () => {
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const { dc } = await attached(agent, { encoding: 'utf-8' });
    try {
      agent.on('stackTrace', () => null);
      const pending = dc.request('stackTrace', {});
      const cmd = await agent.waitCommand('stackTrace');
      agent.sendRaw(JSON.stringify({ id: cmd.id, ok: true, frames: [{ id: 1, name: 'nul', line: 1, path: 7 }] }) + '\0garbage');
      agent.sendRaw(JSON.stringify({ id: cmd.id, ok: true, frames: [] }));
      const r = await pending;
      assert.deepEqual(r.body, { stackFrames: [], totalFrames: 0 });
    } finally {
      await dc.finish();
      agent.stop();
    }
  });
});
