// kiv-attach-dap against a game that is not trusted: what it puts in the shared folder, and
// replies and stalls of its debug agent, must neither reach outside the folder nor take the
// adapter down or hold it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test as nodeTest } from 'node:test';

import { scaled } from '../support/time-scale.mjs';
import { BINARY, startAdapter } from './adapter.mjs';
import { fileAgent, tcpAgent } from './agent.mjs';

assert.ok(BINARY, 'KIV_ATTACH_DAP names the adapter binary');

// Generous for a loaded two-core machine under the sanitizers; a hang fails one test.
const test = (name, fn) => nodeTest(name, { timeout: scaled(120000) }, fn);
// For a message of millions of values or tens of megabytes, which takes the sanitizer build
// minutes on a loaded machine; a test of such messages gets twice that.
const HUGE_WAIT = scaled(240000);
const hugeTest = (name, fn) => nodeTest(name, { timeout: 2 * HUGE_WAIT }, fn);

// What the adapter says of a file of the shared folder that is not one of its regular files.
const notShared = (file, kind) => `${file} 不是这个目录里的普通文件（${kind}），不能用来和调试代理传消息。请删除它，或换成普通文件`;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-dap-hostile-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function attached(agent, args = {}) {
  const dc = await startAdapter();
  await dc.initializeRequest();
  await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'tcp', host: '127.0.0.1', port: agent.port }, ...args });
  await dc.waitEvent('initialized');
  return dc;
}

describe('the shared folder', () => {
  // Each case puts something at one name of the pair; the attach must fail naming that file
  // and change nothing outside the folder, nor the in file when the out file is the bad one.
  const cases = [
    ['the in file is a link to a file elsewhere', 'attach-server.in', '是符号链接', (dir, outside) => fs.symlinkSync(outside, path.join(dir, 'attach-server.in'))],
    ['the in file is a hard link to a file elsewhere', 'attach-server.in', '有 2 个硬链接', (dir, outside) => fs.linkSync(outside, path.join(dir, 'attach-server.in'))],
    ['the in file is a FIFO nobody reads', 'attach-server.in', '是命名管道', (dir) => execFileSync('mkfifo', [path.join(dir, 'attach-server.in')])],
    ['the in file is a link to a device', 'attach-server.in', '是符号链接', (dir) => fs.symlinkSync('/dev/null', path.join(dir, 'attach-server.in'))],
    ['the out file is a link to a file elsewhere', 'attach-server.out', '是符号链接', (dir, outside) => fs.symlinkSync(outside, path.join(dir, 'attach-server.out'))],
    ['the out file is a FIFO', 'attach-server.out', '是命名管道', (dir) => execFileSync('mkfifo', [path.join(dir, 'attach-server.out')])],
  ];
  for (const [what, name, kind, make] of cases) {
    test(`${what}: the attach fails naming it`, async (t) => {
      const root = tempDir(t);
      const dir = path.join(root, 'shared');
      fs.mkdirSync(dir);
      const outside = path.join(root, 'precious.txt');
      fs.writeFileSync(outside, 'keep me\n');
      if (name === 'attach-server.out') fs.writeFileSync(path.join(dir, 'attach-server.in'), 'earlier\n');
      make(dir, outside);
      const dc = await startAdapter();
      try {
        const r = await dc.request('attach', { target: { kind: 'file', dir, role: 'server' } });
        assert.equal(r.success, false);
        // What is wrong and what to do; no advice about the game or the agent.
        assert.equal(r.message, notShared(path.join(dir, name), kind));
        assert.equal(fs.readFileSync(outside, 'utf8'), 'keep me\n');
        if (name === 'attach-server.out') assert.equal(fs.readFileSync(path.join(dir, 'attach-server.in'), 'utf8'), 'earlier\n');
        assert.equal((await dc.request('disconnect')).success, true);
        assert.deepEqual(await dc.exited, { code: 0, signal: null });
      } finally {
        await dc.finish();
      }
    });
  }

  test('an in file turned into a link later fails the command, not the file elsewhere', async (t) => {
    const root = tempDir(t);
    const outside = path.join(root, 'precious.txt');
    fs.writeFileSync(outside, 'keep me\n');
    const dc = await startAdapter();
    try {
      // Nobody answers hello: the link stays open and commands go on being written.
      dc.send('attach', { encoding: 'utf-8', target: { kind: 'file', dir: root, role: 'server' } }).catch(() => {});
      const inPath = path.join(root, 'attach-server.in');
      while (!fs.existsSync(inPath) || !fs.readFileSync(inPath, 'utf8').includes('hello')) {
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      fs.rmSync(inPath);
      fs.symlinkSync(outside, inPath);
      const r = await dc.request('evaluate', { expression: 'x' });
      assert.equal(r.success, false);
      assert.equal(r.message, `发送给代理失败：${notShared(inPath, '是符号链接')}`);
      assert.equal(fs.readFileSync(outside, 'utf8'), 'keep me\n');
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
    } finally {
      await dc.finish();
    }
  });
});

// A session over the file pair in `dir` whose stand-in agent has answered one evaluate.
async function attachedThroughFiles(dir) {
  const agent = fileAgent(dir, 'server', { encoding: 'utf-8' });
  const dc = await startAdapter();
  try {
    await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'file', dir, role: 'server' } });
    agent.on('evaluate', () => ({ ok: true, result: 'ok' }));
    assert.equal((await dc.evaluateRequest({ expression: 'x' })).body.result, 'ok');
    return { agent, dc };
  } catch (e) {
    agent.stop();
    await dc.finish();
    throw e;
  }
}

describe('large replies', () => {
  hugeTest('three million frames are cut to a thousand and say so', async () => {
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const dc = await attached(agent);
    dc.timeout = HUGE_WAIT;
    try {
      agent.on('stackTrace', () => ({ ok: true, frames: new Array(3000000).fill(0) }));
      const r = await dc.request('stackTrace', { threadId: 1 });
      assert.equal(r.success, true);
      assert.equal(r.body.totalFrames, 1001);
      assert.equal(r.body.stackFrames.length, 1001);
      assert.deepEqual(r.body.stackFrames[0], {
        column: 1, id: null, line: null, name: null, source: { name: '(动态代码)', presentationHint: 'deemphasize' },
      });
      assert.deepEqual(r.body.stackFrames[1000], { column: 1, id: 0, line: 0, name: '（还有 2999000 帧没有显示）', presentationHint: 'label' });

      // Past four million values a line is not parsed whole: a reply's request is refused, an
      // event is shown from its head.
      agent.on('stackTrace', () => ({ ok: true, frames: new Array(5000000).fill(0) }));
      const events = dc.messages.length;
      agent.send({ ev: 'output', text: 'shown', junk: new Array(5000000).fill(0) });
      const refused = await dc.request('stackTrace', { threadId: 1 });
      assert.deepEqual([refused.success, refused.body, refused.message], [false, null, '调试代理的回复太大（超过 4000000 个值），没有显示']);
      assert.deepEqual(dc.messages.slice(events, -1).map((m) => m.body.output), [
        'shown', '[kiv] 调试代理的 output 事件太大（超过 4000000 个值），junk 没有显示。\n',
      ]);

      agent.on('variables', () => ({ ok: true, variables: new Array(200000).fill({}) }));
      const vars = await dc.request('variables', { variablesReference: 1 });
      assert.equal(vars.body.variables.length, 10001);
      assert.deepEqual(vars.body.variables[10000], { name: '…', type: null, value: '（还有 190000 项没有显示）', variablesReference: 0 });

      agent.on('scopes', () => ({ ok: true, scopes: new Array(10000).fill({ name: 'L', ref: 1 }) }));
      const scopes = await dc.request('scopes', { frameId: 1 });
      assert.equal(scopes.body.scopes.length, 10000);
      assert.deepEqual(scopes.body.scopes.at(-1), { expensive: false, name: 'L', variablesReference: 1 });

      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a frame path of 80,000 parts is mapped', async (t) => {
    const root = tempDir(t);
    fs.mkdirSync(path.join(root, 'a', 'a'), { recursive: true });
    fs.writeFileSync(path.join(root, 'a', 'a', 'x.lua'), '');
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const dc = await attached(agent, { pathMappings: [{ local: root, remote: 'Envir' }] });
    try {
      const long = `${'a/'.repeat(80000)}x.lua`;
      agent.on('stackTrace', () => ({ ok: true, frames: [{ id: 1, name: 'f', line: 1, path: `Envir/${long}` }, { id: 2, name: 'g', line: 2, path: long }] }));
      const r = await dc.request('stackTrace', { threadId: 1 });
      assert.deepEqual(r.body.stackFrames.map((f) => f.source), [
        { name: 'x.lua', path: path.join(root, 'a', 'a', 'x.lua') },
        { name: 'x.lua', path: path.join(root, 'a', 'a', 'x.lua') },
      ]);
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
    } finally {
      await dc.finish();
      agent.stop();
    }
  });
});

describe('an agent that stops reading', () => {
  // More than the kernel buffers of both ends hold, so the send waits for the agent.
  const huge = 'x'.repeat(64 << 20);

  for (const how of ['disconnect', 'the end of input']) {
    hugeTest(`${how} during a send the agent never takes ends the adapter`, async () => {
      const agent = await tcpAgent({ encoding: 'utf-8' });
      const dc = await attached(agent);
      dc.timeout = HUGE_WAIT;
      try {
        agent.sockets.forEach((s) => s.pause());
        const evaluate = dc.request('evaluate', { expression: huge });
        if (how === 'disconnect') {
          const r = await dc.request('disconnect');
          assert.equal(r.success, true);
          const sent = await evaluate;
          assert.equal(sent.success, false);
          assert.match(sent.message, /^发送给代理失败：/);
        } else {
          evaluate.catch(() => {});
          dc.proc.stdin.end();
        }
        assert.deepEqual(await dc.exited, { code: 0, signal: null });
      } finally {
        await dc.finish();
        agent.stop();
      }
    });
  }
});

// More values than the adapter parses in one agent line.
const PAST = 4000001;
const TOO_LARGE = '调试代理的回复太大（超过 4000000 个值），没有显示';

// The greeting on the console is the last message of the attach.
function greeted(dc) {
  return dc.waitMessage((m) => m.event === 'output' && m.body.output.startsWith('[kiv] 已开始调试'));
}

// Everything the adapter writes after `from` up to the response to one more round trip.
async function after(dc, agent, from) {
  agent.on('evaluate', () => ({ ok: true, result: 'mark' }));
  await dc.evaluateRequest({ expression: 'mark' });
  return dc.messages.slice(from, -1);
}

// What the adapter writes for one agent line (an object, or a line's raw text), up to that
// round trip, on a session of its own.
async function shownFor(line, encoding) {
  const agent = await tcpAgent({ encoding });
  const dc = await attached(agent, { encoding });
  try {
    await greeted(dc);
    const from = dc.messages.length;
    if (typeof line === 'string') agent.sendRaw(line);
    else agent.send(line);
    return await after(dc, agent, from);
  } finally {
    await dc.finish();
    agent.stop();
  }
}

describe('an event past the value bound', () => {
  const note = (ev, what) => `[kiv] 调试代理的 ${ev} 事件太大（超过 4000000 个值），${what}没有显示。\n`;
  const zeros = new Array(PAST).fill(0);
  const cases = [
    ['a stop beside its locals', 'utf-8', { ev: 'stopped', reason: 'step', thread: 2, locals: zeros },
      [{ event: 'stopped', body: { allThreadsStopped: true, reason: 'step', threadId: 1 } },
        { event: 'output', body: { category: 'console', output: note('stopped', 'locals ') } }]],
    ['output in GBK', 'gbk', { ev: 'output', category: 'stderr', text: '中文', data: zeros, more: [] },
      [{ event: 'output', body: { category: 'stderr', output: '中文' } },
        { event: 'output', body: { category: 'console', output: note('output', 'data、more ') } }]],
    ['a reload with its results', 'utf-8', { ev: 'reloaded', ok: true, results: zeros },
      [{ event: 'kivReloaded', body: { ok: true, results: null } },
        { event: 'output', body: { category: 'console', output: note('reloaded', 'results ') } }]],
    ['an event the editor is not told of', 'utf-8', { ev: 'somethingElse', junk: zeros }, []],
  ];
  for (const [what, encoding, line, want] of cases) {
    test(`${what} is shown from its head`, async () => {
      const got = await shownFor(line, encoding);
      assert.deepEqual(got.map((m) => ({ event: m.event, body: m.body })), want);
    });
  }
});

describe('a reply past the value bound', () => {
  // Half a surrogate pair anywhere in the line: the line is read as a small one would be.
  for (const where of ['before the list', 'after the list', 'nowhere']) {
    test(`answers its request, with a lone surrogate escape ${where}`, async () => {
      const agent = await tcpAgent({ encoding: 'utf-8' });
      const dc = await attached(agent);
      try {
        agent.on('stackTrace', () => null);
        const pending = dc.request('stackTrace', { threadId: 1 });
        const cmd = await agent.waitCommand('stackTrace');
        const list = `[${new Array(PAST).fill(0).join(',')}]`;
        const lone = '"\\ud800"';
        const line = {
          'before the list': `{"id":${cmd.id},"ok":true,"s":${lone},"frames":${list}}`,
          'after the list': `{"id":${cmd.id},"frames":${list},"ok":true,"s":${lone}}`,
          nowhere: `{"id":${cmd.id},"ok":true,"frames":${list}}`,
        }[where];
        agent.sendRaw(line);
        const r = await pending;
        assert.deepEqual([r.success, r.body, r.message], [false, null, TOO_LARGE]);
      } finally {
        await dc.finish();
        agent.stop();
      }
    });
  }
});

describe('a goodbye behind a long stack', () => {
  test('disconnect is answered; a stack answered before it keeps its frames', async (t) => {
    const root = tempDir(t);
    const deep = path.join(root, ...new Array(20).fill('d'));
    fs.mkdirSync(deep, { recursive: true });
    fs.writeFileSync(path.join(deep, 'x.lua'), '');
    const mappings = [1, 2, 3].map((i) => ({ local: path.join(root, `none${i}`), remote: `R${i}` }));
    mappings.push({ local: root, remote: 'Envir' });
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const dc = await attached(agent, { pathMappings: mappings });
    try {
      // The same long path on every frame, and one that is found.
      const long = `${'a/'.repeat(2000)}x.lua`;
      const found = `Envir/${'d/'.repeat(20)}x.lua`;
      agent.on('stackTrace', () => null);
      const stack = dc.request('stackTrace', { threadId: 1 });
      stack.catch(() => {});
      const cmd = await agent.waitCommand('stackTrace');
      const frames = Array.from({ length: 999 }, (_, i) => ({ id: i, name: 'f', line: 1, path: i % 2 ? found : long }));
      agent.send({ id: cmd.id, ok: true, frames });
      const bye = await dc.request('disconnect');
      assert.equal(bye.success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
      // Whether the reply came in before the goodbye is the agent's race; if it did, it is whole.
      const st = dc.messages.find((m) => m.type === 'response' && m.command === 'stackTrace');
      if (st) {
        assert.equal(st.success, true);
        assert.equal(st.body.stackFrames.length, 999);
        assert.ok(dc.messages.indexOf(st) < dc.messages.indexOf(bye));
      }
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  test('a path on many frames is mapped on each', async (t) => {
    const root = tempDir(t);
    fs.mkdirSync(path.join(root, 'q'));
    fs.writeFileSync(path.join(root, 'q', 'a.lua'), '');
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const dc = await attached(agent, { pathMappings: [{ local: root, remote: 'Envir' }] });
    try {
      const paths = ['Envir/q/a.lua', 'Envir/q/none.lua', 'Envir/q/a.lua', 'q/a.lua', 'Envir/q/none.lua'];
      agent.on('stackTrace', () => ({ ok: true, frames: paths.map((p, id) => ({ id, path: p })) }));
      const r = await dc.request('stackTrace', { threadId: 1 });
      const local = { name: 'a.lua', path: path.join(root, 'q', 'a.lua') };
      const none = { name: 'none.lua', presentationHint: 'deemphasize' };
      assert.deepEqual(r.body.stackFrames.map((f) => f.source), [local, none, local, local, none]);
    } finally {
      await dc.finish();
      agent.stop();
    }
  });
});

describe('the cut stack', () => {
  const cases = [
    ['frames numbered from 0', (i) => i, 1001],
    ['frames numbered from 1', (i) => i + 1, 0],
    ['frames numbered from 0 with one gap', (i) => (i === 7 ? 'seven' : i), 7],
  ];
  for (const [what, id, label] of cases) {
    test(`${what}: the label row has an id no frame has`, async () => {
      const agent = await tcpAgent({ encoding: 'utf-8' });
      const dc = await attached(agent);
      try {
        agent.on('stackTrace', () => ({ ok: true, frames: Array.from({ length: 1001 }, (_, i) => ({ id: id(i), name: 'f', line: 1 })) }));
        const r = await dc.request('stackTrace', { threadId: 1 });
        assert.equal(r.body.stackFrames.length, 1001);
        assert.deepEqual(r.body.stackFrames[1000], { column: 1, id: label, line: 0, name: '（还有 1 帧没有显示）', presentationHint: 'label' });
      } finally {
        await dc.finish();
        agent.stop();
      }
    });
  }
});

describe('a shared file swapped after the attach', () => {
  const kinds = [
    ['a link', '是符号链接', (file, outside) => fs.symlinkSync(outside, file)],
    ['a hard link', '有 2 个硬链接', (file, outside) => fs.linkSync(outside, file)],
  ];
  for (const name of ['attach-server.in', 'attach-server.out']) {
    for (const [what, kind, put] of kinds) {
      test(`${name} swapped for ${what} fails the next request, saying so`, async (t) => {
        const root = tempDir(t);
        const dir = path.join(root, 'shared');
        fs.mkdirSync(dir);
        const outside = path.join(root, 'precious.txt');
        fs.writeFileSync(outside, 'keep me\n');
        const { agent, dc } = await attachedThroughFiles(dir);
        try {
          const file = path.join(dir, name);
          fs.rmSync(file);
          put(file, outside);
          const r = await dc.request('evaluate', { expression: 'y' });
          assert.equal(r.success, false);
          assert.equal(
            r.message,
            `发送给代理失败：${file} 不是这个目录里的普通文件（${kind}），不能用来和调试代理传消息。请删除它，或换成普通文件`,
          );
          assert.equal(fs.readFileSync(outside, 'utf8'), 'keep me\n');
          assert.equal((await dc.request('disconnect')).success, true);
          assert.deepEqual(await dc.exited, { code: 0, signal: null });
        } finally {
          agent.stop();
          await dc.finish();
        }
      });
    }
  }
});

describe('a line nested deeper than the adapter reads', () => {
  // 128 lists inside the object make 129 levels, one past what a whole line may nest.
  const nest = (n) => `${'['.repeat(n)}${']'.repeat(n)}`;
  const deepNote = (ev, what) => `[kiv] 调试代理的 ${ev} 事件嵌套太深（超过 128 层），${what}没有显示。\n`;

  test('a reply answers its request, naming the depth', async () => {
    const agent = await tcpAgent({ encoding: 'utf-8' });
    const dc = await attached(agent);
    try {
      agent.on('status', () => null);
      const pending = dc.request('kivStatus');
      const cmd = await agent.waitCommand('status');
      agent.sendRaw(`{"id":${cmd.id},"ok":true,"x":${nest(128)}}`);
      const r = await pending;
      assert.deepEqual([r.success, r.body, r.message], [false, null, '调试代理的回复嵌套太深（超过 128 层），没有显示']);
      // One level less is read whole.
      const shallow = dc.request('kivStatus');
      const next = await agent.waitCommand('status', agent.commands.indexOf(cmd) + 1);
      agent.sendRaw(`{"id":${next.id},"ok":true,"x":${nest(127)}}`);
      assert.equal((await shallow).success, true);
    } finally {
      await dc.finish();
      agent.stop();
    }
  });

  const cases = [
    ['a stop with a member 200 deep', 'utf-8', `{"ev":"stopped","reason":"step","locals":${nest(200)}}`,
      [{ event: 'stopped', body: { allThreadsStopped: true, reason: 'step', threadId: 1 } },
        { event: 'output', body: { category: 'console', output: deepNote('stopped', 'locals ') } }]],
    // The note names what a whole parse would leave out: the last of equal names counts.
    ['a stop whose repeated name ends as a number', 'utf-8', `{"ev":"stopped","a":{},"a":1,"b":${nest(130)},"c":[],"d":{}}`,
      [{ event: 'stopped', body: { allThreadsStopped: true, reason: 'breakpoint', threadId: 1 } },
        { event: 'output', body: { category: 'console', output: deepNote('stopped', 'b、c、d ') } }]],
    ['a list, not an object', 'utf-8', nest(200), []],
    ['a deep line that is not JSON', 'utf-8', `{"ev":"stopped","locals":${nest(200)}`, []],
  ];
  for (const [what, encoding, line, want] of cases) {
    test(`${what}`, async () => {
      const got = await shownFor(line, encoding);
      assert.deepEqual(got.map((m) => ({ event: m.event, body: m.body })), want);
    });
  }
});

describe('the note on what an event left out', () => {
  const zeros = new Array(PAST).fill(0);
  const note = (what) => `[kiv] 调试代理的 stopped 事件太大（超过 4000000 个值），${what}没有显示。\n`;
  const cases = [
    // Cut to 32 characters, decoded as the event's other texts are.
    ['long GBK names', 'gbk', { ev: 'stopped', [`局部${'变量'.repeat(40)}`]: zeros, 上值: [] },
      `局部${'变量'.repeat(15)}…、上值 `],
    ['the last of repeated names', 'utf-8', `{"ev":"stopped","a":{},"a":1,"b":[${zeros.join(',')}],"c":[],"d":{},"e":[]}`,
      'b、c、d 等 4 项 '],
    ['a name of a megabyte', 'utf-8', { ev: 'stopped', ['名'.repeat(1 << 20)]: zeros }, `${'名'.repeat(32)}… `],
  ];
  for (const [what, encoding, line, names] of cases) {
    test(`${what}`, async () => {
      const got = await shownFor(line, encoding);
      assert.deepEqual(got.map((m) => m.body.output ?? m.event), ['stopped', note(names)]);
    });
  }
});

describe('the shared folder after the attach', () => {
  test('swapped for a link, nothing is written or read elsewhere', async (t) => {
    const root = tempDir(t);
    const dir = path.join(root, 'shared');
    const moved = path.join(root, 'moved');
    const other = path.join(root, 'other');
    fs.mkdirSync(dir);
    fs.mkdirSync(other);
    const lure = `${JSON.stringify({ ev: 'output', category: 'console', text: 'from elsewhere' })}\n`;
    fs.writeFileSync(path.join(other, 'attach-server.out'), lure);
    const { agent, dc } = await attachedThroughFiles(dir);
    try {
      agent.stop();
      fs.renameSync(dir, moved);
      fs.symlinkSync(other, dir);
      fs.appendFileSync(path.join(other, 'attach-server.out'), lure);
      // The command goes to the folder attached to, and its reply is read from there.
      const pending = dc.request('evaluate', { expression: 'y' });
      let cmd;
      while (!cmd) {
        const sent = fs.readFileSync(path.join(moved, 'attach-server.in'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
        cmd = sent.find((c) => c.cmd === 'evaluate' && c.expr === 'y');
        if (!cmd) await new Promise((resolve) => setTimeout(resolve, 10));
      }
      fs.appendFileSync(path.join(moved, 'attach-server.out'), `${JSON.stringify({ id: cmd.id, ok: true, result: 'moved' })}\n`);
      assert.equal((await pending).body.result, 'moved');
      assert.equal(fs.existsSync(path.join(other, 'attach-server.in')), false);
      assert.equal(dc.messages.some((m) => m.event === 'output' && m.body.output === 'from elsewhere'), false);
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
      assert.equal(fs.existsSync(path.join(other, 'attach-server.in')), false);
    } finally {
      agent.stop();
      await dc.finish();
    }
  });

  test('removed and made anew, every request fails saying so', async (t) => {
    const root = tempDir(t);
    const dir = path.join(root, 'shared');
    fs.mkdirSync(dir);
    const agent = fileAgent(dir, 'server', { encoding: 'utf-8' });
    const dc = await startAdapter();
    try {
      await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'file', dir, role: 'server' } });
      fs.rmSync(dir, { recursive: true });
      fs.mkdirSync(dir);
      for (const expression of ['x', 'y']) {
        const r = await dc.request('evaluate', { expression });
        assert.equal(r.success, false);
        assert.equal(r.message, `发送给代理失败：${dir} 在开始调试后被删除了，不能再用来和调试代理传消息。请重新开始调试`);
      }
      assert.equal(fs.existsSync(path.join(dir, 'attach-server.in')), false);
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
      assert.equal(fs.existsSync(path.join(dir, 'attach-server.in')), false);
    } finally {
      agent.stop();
      await dc.finish();
    }
  });
});
