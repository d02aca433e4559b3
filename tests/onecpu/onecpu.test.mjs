// kiv-ls, vkiv-mcp and kiv-attach-dap each pinned to one CPU, as on a one-processor machine or
// a container given one: their pools have one thread, and a project holding a Lua file and a
// workbook past a mebibyte still gets its diagnostics, its search and its debugger.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test as nodeTest } from 'node:test';

import { scaled } from '../support/time-scale.mjs';

// Generous for a sanitizer build on one loaded CPU (the kiv-ls case took over 240 s on a CPU
// shared with 8 busy loops and 16 other sanitizer tests); a hang fails the test.
const test = (name, fn) => nodeTest(name, { timeout: scaled(600000) }, fn);

// The first CPU this process may run on: the one every program here is pinned to.
function firstCpu() {
  const allowed = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\d+)/m);
  return allowed ? allowed[1] : '0';
}

// An executable that runs `binary` pinned to one CPU: the suites' helpers spawn it in its place.
function pinned(binary, dir) {
  assert.ok(binary, 'the environment names the binary');
  const script = path.join(dir, `one-cpu-${path.basename(binary)}`);
  fs.writeFileSync(script, `#!/bin/sh\nexec taskset -c ${firstCpu()} '${binary}' "$@"\n`, { mode: 0o755 });
  return script;
}

const TOML =
  '[roles]\nserver_envir = "Mir200/Envir"\nserver_kiv = "Mir200/Envir/kiv"\nclient_dev = "client"\nconfig_src = "配置表"\n\n' +
  '[[encoding]]\npath = "Mir200/**"\nencoding = "gbk"\n';
const DEV = 'Mir200/Envir/kiv/dev';
// The project's own code: what the large file is made of, again and again.
const CODE = {
  [`${DEV}/业务/背包.lua`]: 'local M = {}\nfunction M.open(actor, n)\n  local total = 0\n  for i = 1, n do total = total + i end\n  return total\nend\nreturn M\n',
  [`${DEV}/道具/金币.lua`]: 'function use(actor)\n  local t = { gold = 1, name = "gold" }\n  return t.gold\nend\n',
};
const BIG_LUA = `${DEV}/业务/big.lua`;
const BIG_BOOK = '配置表/大表.xlsx';

// A table of about 3.5 MB as openpyxl writes it, from whichever Python has openpyxl.
function writeWorkbook(file) {
  const program = `
import random, sys, openpyxl
rng = random.Random(7)
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("data")
ws.append(["id", "name", "value", "note", "flag"])
for r in range(90000):
    ws.append([r, f"item_{r}", round(rng.uniform(0, 1e6), 3), "说明" + str(rng.randrange(1 << 30)), rng.random() < .5])
wb.save(sys.argv[1])
`;
  const tried = [];
  for (const python of ['/usr/bin/python3', 'python3']) {
    try {
      execFileSync(python, ['-c', program, file], { stdio: ['ignore', 'ignore', 'pipe'] });
      return;
    } catch (e) {
      tried.push(`${python}: ${e.stderr ?? e.message}`);
    }
  }
  assert.fail(`no Python with openpyxl wrote the workbook:\n${tried.join('\n')}`);
}

let root, scratch;
before(() => {
  root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-one-cpu-')));
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-one-cpu-bin-'));
  const put = (rel, bytes) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), bytes);
  };
  put('.kiv/project.toml', TOML);
  put('.kiv/mcp.toml', 'enabled = true\n');
  put('Mir200/Envir/kiv/main/tguide.lua', 'return {}\n');
  put(`${DEV}/a.lua`, 'local x <const> = 1\nreturn x -- onecpu_marker\n');
  put('client/kiv/dev/.keep', '');
  for (const [rel, text] of Object.entries(CODE)) put(rel, text);
  const own = Object.values(CODE).map((text) => `do\n${text}end\n`).join('');
  put(BIG_LUA, own.repeat(Math.ceil((2 << 20) / own.length)));
  fs.mkdirSync(path.join(root, '配置表'));
  writeWorkbook(path.join(root, BIG_BOOK));
  assert.ok(fs.statSync(path.join(root, BIG_BOOK)).size >= 3 << 20);
});
after(() => {
  for (const dir of [root, scratch]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('kiv-ls publishes the first diagnostics and a save\'s', async (t) => {
  const { diagnostics, startServer } = await import('../support/ls-harness.mjs');
  const { proc, conn, exited, stderr } = startServer(pinned(process.env.KIV_LS, scratch));
  t.after(() => proc.kill('SIGKILL'));
  const published = diagnostics(conn);
  await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(root).href, capabilities: {} });
  conn.sendNotification('initialized', {});
  const a = pathToFileURL(path.join(root, DEV, 'a.lua')).href;
  const codes = (list) => list.map((d) => `${d.code}@${d.range.start.line}`);
  assert.deepEqual(codes(await published.next(a)), ['dialect.lua53@0'], stderr());
  conn.sendNotification('textDocument/didSave', { textDocument: { uri: a } });
  assert.deepEqual(codes(await published.next(a)), ['dialect.lua53@0'], stderr());
  assert.equal(await conn.sendRequest('shutdown'), null);
  conn.sendNotification('exit');
  assert.equal(await exited, 0);
  conn.dispose();
});

test('vkiv-mcp answers a search', async () => {
  process.env.VKIV_MCP = pinned(process.env.VKIV_MCP, scratch);
  const { connectHeadless } = await import('../support/mcp-harness.mjs');
  const client = await connectHeadless(root, 'one-cpu-test');
  const result = await client.callTool({ name: 'kiv.search', arguments: { query: 'onecpu_marker' } });
  assert.equal(result.isError, false, JSON.stringify(result));
  const { matches, complete } = result.structuredContent;
  assert.equal(complete, true);
  assert.deepEqual(matches.map((m) => `${m.path}:${m.line}`), [`${DEV}/a.lua:2`]);
  await client.close();
});

describe('kiv-attach-dap', () => {
  let agent, dc;
  before(async () => {
    process.env.KIV_ATTACH_DAP = pinned(process.env.KIV_ATTACH_DAP, scratch);
    const { startAdapter } = await import('../dap/adapter.mjs');
    const { tcpAgent } = await import('../dap/agent.mjs');
    agent = await tcpAgent();
    dc = await startAdapter();
  });
  after(async () => {
    await dc?.finish();
    agent?.stop();
  });

  test('attaches and maps a breakpoint in the large file', async () => {
    await dc.initializeRequest();
    const serverDir = path.join(root, 'Mir200/Envir');
    await dc.attachRequest({ target: { kind: 'tcp', host: '127.0.0.1', port: agent.port }, pathMappings: [{ local: serverDir, remote: 'Envir' }] });
    await dc.waitEvent('initialized');
    assert.equal((await agent.waitCommand('hello')).id, 1);
    const from = agent.commands.length;
    await dc.setBreakpointsRequest({ source: { path: path.join(root, BIG_LUA) }, breakpoints: [{ line: 3 }] });
    const cmd = await agent.waitCommand('setBreakpoints', from);
    assert.match(cmd.source, /\/big\.lua$/);
    assert.deepEqual(cmd.breakpoints.map((b) => b.line), [3]);
  });
});
