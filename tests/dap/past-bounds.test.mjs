// kiv-attach-dap on agent lines past its bounds and shared files swapped under it: nothing the
// agent says is lost without a word, no request waits for good, and a goodbye is not held
// behind a reply.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test as nodeTest } from 'node:test';

import { BINARY, startAdapter } from './adapter.mjs';
import { fileAgent, tcpAgent } from './agent.mjs';

assert.ok(BINARY, 'KIV_ATTACH_DAP names the adapter binary');

// Generous for a loaded two-core machine under the sanitizers; a hang fails one test.
const test = (name, fn) => nodeTest(name, { timeout: 120000 }, fn);

// More values than the adapter parses in one agent line.
const PAST = 4000001;
const TOO_LARGE = '调试代理的回复太大（超过 4000000 个值），没有显示';

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-dap-bounds-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function attached(agent, args = {}) {
  const dc = await startAdapter();
  await dc.initializeRequest();
  await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'tcp', host: '127.0.0.1', port: agent.port }, ...args });
  // The greeting on the console is the last message of the attach.
  await dc.waitMessage((m) => m.event === 'output' && m.body.output.startsWith('[kiv] 已开始调试'));
  return dc;
}

// Everything the adapter writes after `from` up to the response to one more round trip.
async function after(dc, agent, from) {
  agent.on('evaluate', () => ({ ok: true, result: 'mark' }));
  await dc.evaluateRequest({ expression: 'mark' });
  return dc.messages.slice(from, -1);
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
      const agent = await tcpAgent({ encoding });
      const dc = await attached(agent, { encoding });
      try {
        const from = dc.messages.length;
        agent.send(line);
        const got = await after(dc, agent, from);
        assert.deepEqual(got.map((m) => ({ event: m.event, body: m.body })), want);
      } finally {
        await dc.finish();
        agent.stop();
      }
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
        const agent = fileAgent(dir, 'server', { encoding: 'utf-8' });
        const dc = await startAdapter();
        try {
          await dc.attachRequest({ encoding: 'utf-8', target: { kind: 'file', dir, role: 'server' } });
          agent.on('evaluate', () => ({ ok: true, result: 'ok' }));
          assert.equal((await dc.evaluateRequest({ expression: 'x' })).body.result, 'ok');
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
