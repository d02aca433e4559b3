// vkiv-mcp started with few descriptors allowed (prlimit in the spawned child), driven by the MCP
// SDK's own client: loops of every tool beside loops of searches, each answer exactly what it is
// without the limit, or UNAVAILABLE saying too many files are open; never the disabled policy,
// an empty listing or "not found" for what is there. A write either lands or leaves the file as
// it was. With no descriptor at all, calls wait for one, and ping does not wait behind them.
//
// Run alone to reproduce a heavier case: node descriptors.test.mjs with FDS_NOFILE, FDS_LOOPS,
// FDS_SECONDS and FDS_RECORDS, or FDS_AUDIT_NOFILE, FDS_AUDIT_CALLERS and FDS_AUDIT_ROUNDS for
// the audit lines, in the environment (the defaults are the suite's).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { connectHeadless, connectLimited, writeProject } from '../support/mcp-harness.mjs';

// The server holds about 5 descriptors idle and a search up to 8, so 8 loops of searches beside
// 8 of the other tools run short of 16 again and again. The sanitizer build cannot check a call's
// object while the process has no descriptor at all and aborts (seen at 9), so the limit leaves
// it some room.
const NOFILE = Number(process.env.FDS_NOFILE ?? 16);
const LOOPS = Number(process.env.FDS_LOOPS ?? 8);
const SECONDS = Number(process.env.FDS_SECONDS ?? 3);
const RECORDS = Number(process.env.FDS_RECORDS ?? 350);

const OUT_OF_DESCRIPTORS = { code: 'UNAVAILABLE', message: '打开的文件太多，没有做完，稍后再试', retry: 'safe' };
const SEARCH_OUT_OF_DESCRIPTORS = {
  code: 'UNAVAILABLE',
  message: '打开的文件太多，搜索没有做完，稍后再试',
  retry: 'safe',
};

function record(i) {
  return JSON.stringify({
    id: `op-${String(i).padStart(7, '0')}`,
    tool: i % 2 ? 'table.apply' : 'pack.build',
    argsHash: 'h',
    args: { n: i },
    client: 'agent',
    state: i % 3 ? 'succeeded' : 'failed',
    attempt: 1,
    owner: 'ide-1',
    startedMs: 1718000000000 + i,
    updatedMs: 1718000000000 + i,
  });
}

function project() {
  const files = {
    '.kiv/mcp.toml': 'enabled = true\n[levels]\nwrite = "on"\n[tools]\n"kiv.receipt.revert" = "on"\n',
    '.kiv/project.toml': 'name = "t"\n[roles]\nserver_envir = "S/Envir"\nserver_kiv = "S/kiv"\n',
    'S/kiv/main/version.lua': 'version = "2.1.0"\n',
    'a.lua': 'local a = 1\nreturn a\n',
    '.kiv/local/operations.jsonl': Array.from({ length: RECORDS }, (_, i) => record(i + 1)).join('\n') + '\n',
  };
  for (let d = 0; d < 6; d++)
    for (let f = 0; f < 6; f++) files[`src/d${d}/f${f}.lua`] = `local v = ${d * 6 + f}\n-- needle ${d}.${f}\n`;
  for (let i = 0; i < LOOPS; i++) files[`w/${i}.lua`] = 'local w = 0\n';
  return writeProject('kiv-mcp-fds-', files);
}

// The read-only calls, each answering the same every time.
const READS = [
  ['kiv.project.info', {}],
  ['kiv.file.read', { path: 'a.lua' }],
  ['kiv.operation.get', { id: 'op-0000007' }],
  ['kiv.operation.list', { limit: 200 }],
  ['kiv.receipt.list', { path: 'a.lua' }],
  ['kiv.receipt.revert', { id: '00000000-0000-4000-8000-000000000000' }],
];
const SEARCH = ['kiv.search', { query: 'needle', path: 'src', max_results: 500 }];

// tools/list's answer, or the JSON-RPC error it gave.
async function listing(client) {
  try {
    return { tools: (await client.listTools()).tools };
  } catch (e) {
    return { error: { code: e.code, message: e.message } };
  }
}

describe('every tool with few descriptors', () => {
  test('answers exactly or UNAVAILABLE beside concurrent searches', async () => {
    const root = project();
    const free = await connectHeadless(root, 'mcp-fds-reference');
    // A receipt the listing shows; the loops' own writes are to other files.
    const first = await free.callTool({ name: 'kiv.file.write', arguments: { path: 'a.lua', content: 'local a = 2\n' } });
    assert.equal(first.isError, false, JSON.stringify(first));
    const reference = new Map();
    for (const [name, args] of [...READS, SEARCH])
      reference.set(name, await free.callTool({ name, arguments: args }));
    assert.equal(reference.get('kiv.operation.list').structuredContent.operations.length, 200);
    assert.equal(reference.get('kiv.operation.get').structuredContent.id, 'op-0000007');
    assert.equal(reference.get('kiv.search').structuredContent.matches.length, 36);
    assert.equal(reference.get('kiv.receipt.list').structuredContent.receipts.length, 1);
    const tools = (await free.listTools()).tools;
    assert.equal(tools.length, 12);

    const client = await connectLimited(root, 'mcp-fds-test', NOFILE);
    const counts = {};
    const count = (name, outcome) => {
      counts[name] ??= { exact: 0, unavailable: 0 };
      counts[name][outcome]++;
    };
    const end = Date.now() + SECONDS * 1000;
    const check = (name, answer) => {
      if (answer.isError && answer.structuredContent?.error?.code === 'UNAVAILABLE') {
        const expected = name === 'kiv.search' ? SEARCH_OUT_OF_DESCRIPTORS : OUT_OF_DESCRIPTORS;
        assert.deepEqual(answer.structuredContent.error, expected, name);
        count(name, 'unavailable');
      } else {
        assert.deepEqual(answer, reference.get(name), name);
        count(name, 'exact');
      }
    };
    const searches = async () => {
      while (Date.now() < end) check(SEARCH[0], await client.callTool({ name: SEARCH[0], arguments: SEARCH[1] }));
    };
    const others = async (loop) => {
      const file = path.join(root, 'w', `${loop}.lua`);
      for (let round = 1; Date.now() < end; round++) {
        const [name, args] = READS[(loop + round) % READS.length];
        check(name, await client.callTool({ name, arguments: args }));

        const listed = await listing(client);
        if (listed.error) {
          assert.deepEqual(listed.error, { code: -32603, message: `MCP error -32603: ${OUT_OF_DESCRIPTORS.message}` });
          count('tools/list', 'unavailable');
        } else {
          assert.deepEqual(listed.tools, tools);
          count('tools/list', 'exact');
        }

        // A write or patch of the loop's own file lands whole or leaves it as it was.
        const change = async (name, args, content) => {
          const before = fs.readFileSync(file, 'utf8');
          const answer = await client.callTool({ name, arguments: { path: `w/${loop}.lua`, ...args } });
          if (answer.isError) {
            assert.deepEqual(answer.structuredContent.error, OUT_OF_DESCRIPTORS, JSON.stringify(answer));
            assert.equal(fs.readFileSync(file, 'utf8'), before);
            count(name, 'unavailable');
          } else {
            assert.equal(answer.structuredContent.status, 'written', JSON.stringify(answer));
            assert.equal(fs.readFileSync(file, 'utf8'), content);
            count(name, 'exact');
          }
        };
        await change('kiv.file.write', { content: `local w = ${round}\n` }, `local w = ${round}\n`);
        const now = fs.readFileSync(file, 'utf8');
        await change('kiv.file.patch', { old: now, new: `local p = ${round}\n` }, `local p = ${round}\n`);
      }
    };
    const loops = [];
    for (let i = 0; i < LOOPS; i++) loops.push(searches(), others(i));
    await Promise.all(loops);

    if (process.env.FDS_REPORT) console.log(JSON.stringify(counts));
    for (const name of ['kiv.search', 'tools/list', 'kiv.file.write', 'kiv.file.patch', ...READS.map(([n]) => n)])
      assert.ok(counts[name]?.exact > 0, `${name} answered at least once: ${JSON.stringify(counts)}`);
  });
});

// The server's soft limit on open files.
function softLimit(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+(\S+)/m);
  assert.ok(line, 'the limits show open files');
  return line[1];
}

function setSoftLimit(pid, soft) {
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${soft}:`]);
}

// A project of one Lua file and a version, with `mcpToml` as its policy.
function smallProject(prefix, mcpToml) {
  return writeProject(prefix, {
    '.kiv/mcp.toml': mcpToml,
    '.kiv/project.toml': 'name = "t"\n[roles]\nserver_kiv = "S/kiv"\n',
    'S/kiv/main/version.lua': 'version = "2.1.0"\n',
    'a.lua': 'local a = 1\nreturn a\n',
  });
}

describe('the event loop with no descriptor left', () => {
  test('answers ping while calls sent before it wait for descriptors', async () => {
    const root = smallProject('kiv-mcp-fds-ping-', 'enabled = true\n');
    const client = await connectHeadless(root, 'mcp-fds-ping');
    const READ = { name: 'kiv.file.read', arguments: { path: 'a.lua' } };
    const reference = await client.callTool(READ);
    assert.equal(reference.isError, false, JSON.stringify(reference));
    const tools = (await client.listTools()).tools;
    await client.ping();

    // Below what the server already holds: every open it tries waits out its descriptor wait.
    const pid = client.transport.pid;
    const soft = softLimit(pid);
    setSoftLimit(pid, 3);
    const CALLS = 16;
    const unanswered = new Set();
    const track = (promise) => {
      const tracked = promise.finally(() => unanswered.delete(tracked));
      unanswered.add(tracked);
      return tracked;
    };
    let reads, listed;
    try {
      reads = Array.from({ length: CALLS }, () => track(client.callTool(READ)));
      listed = track(listing(client));
      await client.ping();
      // Each call waits for descriptors one after another (the audit lines take turns), the
      // ping for none: behind the calls it would come after all of them.
      assert.ok(unanswered.size > CALLS / 2, `ping answered with ${unanswered.size} calls unanswered`);
      for (const answer of await Promise.all(reads)) {
        if (answer.isError) assert.deepEqual(answer.structuredContent.error, OUT_OF_DESCRIPTORS);
        else assert.deepEqual(answer, reference);
      }
      const list = await listed;
      if (list.error)
        assert.deepEqual(list.error, { code: -32603, message: `MCP error -32603: ${OUT_OF_DESCRIPTORS.message}` });
      else assert.deepEqual(list.tools, tools);
    } finally {
      await Promise.allSettled([...unanswered]);
      setSoftLimit(pid, soft);
    }
    // With descriptors again, the same calls answer exactly.
    assert.deepEqual(await client.callTool(READ), reference);
    assert.deepEqual((await client.listTools()).tools, tools);
  });
});

// The audit lines of the project, counted.
function auditLines(root) {
  const dir = path.join(root, '.kiv/local/audit');
  if (!fs.existsSync(dir)) return 0;
  return fs.readdirSync(dir).reduce(
    (n, f) => n + fs.readFileSync(path.join(dir, f), 'utf8').split('\n').filter(Boolean).length, 0);
}

// Every tool a caller meets in turn, on its own files: a new file, a write, a patch and a read
// of its file, the receipt listing of that file, and the tools that read the project or the
// records.
function callsOf(c, r) {
  const file = `client/h${c % 8}/n${c}.lua`;
  const calls = [
    ['kiv.file.write', { path: `new/${c}.lua`, content: 'x', create_only: true }],
    ['kiv.file.write', { path: file, content: `local n = ${c}\n` }],
    ['kiv.receipt.list', { path: file }],
    ['kiv.file.patch', { path: file, old: `local n = ${c}\n`, new: `local n = -${c}\n` }],
    ['kiv.file.read', { path: file }],
    ['kiv.search', { query: 'needle', path: 'src', max_results: 50 }],
    ['kiv.project.info', {}],
    ['kiv.operation.list', { limit: 20 }],
    ['kiv.operation.get', { id: 'op-0000007' }],
    ['kiv.receipt.revert', { id: '00000000-0000-4000-8000-000000000000' }],
  ];
  return calls[(c + r) % calls.length];
}

describe('the audit line with few descriptors', () => {
  test('is on disk before every reply, whatever the tool', async () => {
    const CALLERS = Number(process.env.FDS_AUDIT_CALLERS ?? 64);
    const ROUNDS = Number(process.env.FDS_AUDIT_ROUNDS ?? 10);
    const files = {
      '.kiv/mcp.toml': 'enabled = true\n[levels]\nwrite = "on"\n[tools]\n"kiv.receipt.revert" = "on"\n',
      '.kiv/project.toml': 'name = "t"\n[roles]\nserver_kiv = "S/kiv"\n',
      'S/kiv/main/version.lua': 'version = "2.1.0"\n',
      '.kiv/local/operations.jsonl': Array.from({ length: 40 }, (_, i) => record(i + 1)).join('\n') + '\n',
    };
    for (let d = 0; d < 4; d++) files[`src/d${d}/f.lua`] = `-- needle ${d}\n`;
    const root = writeProject('kiv-mcp-fds-audit-', files);
    const client = await connectHeadless(root, 'mcp-fds-audit');
    const pid = client.transport.pid;
    const soft = softLimit(pid);
    const before = auditLines(root);
    // Few enough that the calls keep running short of descriptors.
    setSoftLimit(pid, Number(process.env.FDS_AUDIT_NOFILE ?? 8));
    let replies = 0;
    const early = [];
    const unavailable = {};
    try {
      await Promise.all(
        Array.from({ length: CALLERS }, async (_, c) => {
          for (let r = 0; r < ROUNDS; r++) {
            const [name, args] = callsOf(c, r);
            const answer = await client.callTool({ name, arguments: args });
            replies++;
            if (auditLines(root) - before < replies) early.push(`${name} ${JSON.stringify(args)}`);
            if (answer.structuredContent?.error?.code === 'UNAVAILABLE') unavailable[name] = (unavailable[name] ?? 0) + 1;
          }
        }),
      );
    } finally {
      setSoftLimit(pid, soft);
    }
    if (process.env.FDS_REPORT)
      console.log(JSON.stringify({ unavailable, early: early.length, lost: CALLERS * ROUNDS - (auditLines(root) - before) }));
    assert.deepEqual(early, []);
    assert.equal(auditLines(root) - before, CALLERS * ROUNDS);
  });
});
