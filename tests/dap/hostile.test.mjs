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
import { tcpAgent } from './agent.mjs';

assert.ok(BINARY, 'KIV_ATTACH_DAP names the adapter binary');

// Generous for a loaded two-core machine under the sanitizers; a hang fails one test.
const test = (name, fn) => nodeTest(name, { timeout: scaled(120000) }, fn);
// For a message of millions of values or tens of megabytes, which takes the sanitizer build
// minutes on a loaded machine; a test of such messages gets twice that.
const HUGE_WAIT = scaled(240000);
const hugeTest = (name, fn) => nodeTest(name, { timeout: 2 * HUGE_WAIT }, fn);

const NOT_SHARED = ' 不是这个目录里的普通文件（链接、管道和设备都不接受）';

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
    ['the in file is a link to a file elsewhere', 'attach-server.in', (dir, outside) => fs.symlinkSync(outside, path.join(dir, 'attach-server.in'))],
    ['the in file is a hard link to a file elsewhere', 'attach-server.in', (dir, outside) => fs.linkSync(outside, path.join(dir, 'attach-server.in'))],
    ['the in file is a FIFO nobody reads', 'attach-server.in', (dir) => execFileSync('mkfifo', [path.join(dir, 'attach-server.in')])],
    ['the in file is a link to a device', 'attach-server.in', (dir) => fs.symlinkSync('/dev/null', path.join(dir, 'attach-server.in'))],
    ['the out file is a link to a file elsewhere', 'attach-server.out', (dir, outside) => fs.symlinkSync(outside, path.join(dir, 'attach-server.out'))],
    ['the out file is a FIFO', 'attach-server.out', (dir) => execFileSync('mkfifo', [path.join(dir, 'attach-server.out')])],
  ];
  for (const [what, name, make] of cases) {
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
        assert.equal(
          r.message,
          `连接不上调试代理 ${dir} (server)：${path.join(dir, name)}${NOT_SHARED}。游戏是否在运行、代理是否已安装？`,
        );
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
      assert.equal(r.message, `发送给代理失败：${inPath}${NOT_SHARED}`);
      assert.equal(fs.readFileSync(outside, 'utf8'), 'keep me\n');
      assert.equal((await dc.request('disconnect')).success, true);
      assert.deepEqual(await dc.exited, { code: 0, signal: null });
    } finally {
      await dc.finish();
    }
  });
});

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

      // Past four million values a reply is not parsed whole: its request is refused.
      agent.on('stackTrace', () => ({ ok: true, frames: new Array(5000000).fill(0) }));
      const events = dc.messages.length;
      agent.send({ ev: 'output', text: 'never shown', junk: new Array(5000000).fill(0) });
      const refused = await dc.request('stackTrace', { threadId: 1 });
      assert.deepEqual([refused.success, refused.body, refused.message], [false, null, '调试代理的回复太大（超过 4000000 个值），没有显示']);
      assert.equal(dc.messages.length, events + 1);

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
