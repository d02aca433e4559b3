// vkiv-mcp --headless over test tools: the SDK's stdio client for the ordinary road, raw
// lines for what a well-behaved client never sends (malformed lines, huge lines, bursts,
// cancellation, bytes that are no UTF-8).
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const BIN = process.env.VKIV_MCP;
assert.ok(BIN, 'VKIV_MCP names the program under test');

// Every project a test made is removed when it ends, pass or fail.
const made = [];
afterEach(() => made.splice(0).forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function project(files = {}) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vkiv-mcp-')));
  made.push(root);
  const all = { '.kiv/project.toml': 'name = "demo"\n', ...files };
  for (const [rel, text] of Object.entries(all)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  return root;
}

async function connect(root, args = []) {
  const transport = new StdioClientTransport({ command: BIN, args: ['--headless', root, ...args], stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'node-test', version: '1.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

async function until(check) {
  while (!check()) await new Promise((r) => setTimeout(r, 5));
}

// The program spoken to line by line.
class Raw {
  constructor(root, args = []) {
    this.proc = spawn(BIN, ['--headless', root, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.stderr = '';
    let pending = '';
    this.proc.stdout.on('data', (d) => {
      pending += d;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
      }
    });
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    // Writing to a program that already stopped reading is no failure of the test.
    this.proc.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
  }
  send(message) {
    this.proc.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
  }
  write(bytes) { this.proc.stdin.write(bytes); }
  messages() { return this.lines.map((l) => JSON.parse(l)); }
  async reply(id) {
    await until(() => this.messages().some((m) => JSON.stringify(m.id) === JSON.stringify(id)));
    return this.messages().find((m) => JSON.stringify(m.id) === JSON.stringify(id));
  }
  async initialize() {
    this.send({ jsonrpc: '2.0', id: 'init', method: 'initialize', params: { protocolVersion: '2025-06-18' } });
    await this.reply('init');
  }
  async end() {
    this.proc.stdin.end();
    return this.exited;
  }
}

const ENABLED = { '.kiv/mcp.toml': 'enabled = true\n' };

test('the SDK client lists and calls tools under trust and policy', async () => {
  const root = project({ '.kiv/mcp.toml': 'enabled = true\n[levels]\nwrite = true\n' });
  const readOnly = await connect(root);
  assert.deepEqual(readOnly.client.getServerVersion(), { name: 'vorn-kiv', title: 'Vorn KIV IDE', version: '0.1.39' });
  assert.match(readOnly.client.getInstructions(), /^Vorn KIV IDE。/);
  const listed = await readOnly.client.listTools();
  assert.deepEqual(listed.tools.map((t) => t.name), ['kiv.project.info', 'test.echo', 'test.wait', 'ui.render']);
  const info = listed.tools[0];
  assert.deepEqual(info._meta, { 'vkiv/level': 'read' });
  assert.equal(info.annotations.readOnlyHint, true);

  const echoed = await readOnly.client.callTool({ name: 'test.echo', arguments: { a: 1, b: '中文' } });
  assert.equal(echoed.isError, false);
  assert.deepEqual(echoed.structuredContent, { a: 1, b: '中文' });
  assert.deepEqual(echoed._meta, { 'vkiv/untrusted': true });

  const refused = await readOnly.client.callTool({ name: 'test.write', arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(refused.structuredContent.error.code, 'UNTRUSTED');
  assert.match(refused.content[0].text, /test\.write（write 级）不可用。/);
  await readOnly.client.close();
  assert.equal(readOnly.stderr(),
    'vkiv-mcp: 没找到同目录的 vkiv，只提供基础 kiv.* 工具（文件、搜索、回执）。\n' +
    'vkiv-mcp: 只读模式：只提供读取类工具。确认信任这个工程、要让 Agent 写入或执行时，启动时加 --trust。\n');

  const trusted = await connect(root, ['--trust']);
  const all = await trusted.client.listTools();
  assert.ok(all.tools.some((t) => t.name === 'test.write'));
  const wrote = await trusted.client.callTool({ name: 'test.write', arguments: {} });
  assert.deepEqual(wrote.structuredContent, { written: true });
  await trusted.client.close();

  // Every call left its audit line.
  const auditDir = path.join(root, '.kiv/local/audit');
  const lines = fs.readdirSync(auditDir).flatMap((f) =>
    fs.readFileSync(path.join(auditDir, f), 'utf8').trim().split('\n').map((l) => JSON.parse(l)));
  assert.deepEqual(lines.map((l) => [l.tool, l.status]),
    [['test.echo', 'ok'], ['test.write', 'disabled'], ['test.write', 'ok']]);
  assert.deepEqual(Object.keys(lines[0]),
    ['time', 'timeMs', 'client', 'session', 'transport', 'tool', 'level', 'args', 'status', 'durationMs']);
  assert.equal(lines[0].client, 'node-test 1.0');
});

test('without .kiv/mcp.toml nothing is listed and every call is disabled', async () => {
  const root = project();
  const { client, stderr } = await connect(root, ['--trust']);
  assert.deepEqual((await client.listTools()).tools, []);
  const result = await client.callTool({ name: 'test.echo', arguments: {} });
  assert.equal(result.structuredContent.error.code, 'DISABLED');
  assert.equal(result.content[0].text,
    'MCP 未启用。在 .kiv/mcp.toml 里设置 enabled = true。\n[错误码 DISABLED；重试：不要原样重试]');
  await client.close();
  assert.equal(stderr(),
    'vkiv-mcp: 没找到同目录的 vkiv，只提供基础 kiv.* 工具（文件、搜索、回执）。\n' +
    `vkiv-mcp: 该工程的 MCP 未启用（${root}/.kiv/mcp.toml 里 enabled = true 才会提供工具）\n` +
    'vkiv-mcp: 已加 --trust：写入和执行类工具是否可用，由工程的 .kiv/mcp.toml 决定（默认关闭；需要确认的调用在命令行模式下会被拒绝）。\n');
});

test('malformed lines are answered and serving goes on', async () => {
  const raw = new Raw(project(ENABLED));
  raw.send('{');
  raw.send('   ');
  raw.send('[]');
  raw.send({ jsonrpc: '2.0', id: 1, method: 'ping' });
  await raw.initialize();
  raw.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  assert.deepEqual(await raw.reply(2), { id: 2, jsonrpc: '2.0', result: {} });
  assert.equal(await raw.end(), 0);
  const parse = raw.lines.filter((l) => l.startsWith('{"error":{"code":-32700,"message":"Parse error: '));
  assert.equal(parse.length, 1);
  assert.ok(parse[0].endsWith('"},"id":null,"jsonrpc":"2.0"}'));
  assert.ok(raw.lines.includes('{"error":{"code":-32600,"message":"Invalid Request: expected a JSON object"},"id":null,"jsonrpc":"2.0"}'));
  assert.ok(raw.lines.includes('{"error":{"code":-32600,"message":"missing Mcp-Session-Id"},"id":1,"jsonrpc":"2.0"}'));
  assert.equal(raw.lines.length, 5);
});

test('a NUL byte after a message fails the whole line', async () => {
  const raw = new Raw(project(ENABLED));
  await raw.initialize();
  raw.write(Buffer.concat([
    Buffer.from(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'ping' })),
    Buffer.from([0]),
    Buffer.from(JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'ping' }) + '\n'),
  ]));
  raw.send({ jsonrpc: '2.0', id: 5, method: 'ping' });
  await raw.reply(5);
  assert.equal(await raw.end(), 0);
  assert.equal(raw.messages().some((m) => m.id === 3 || m.id === 4), false);
  assert.ok(raw.lines.includes(
    '{"error":{"code":-32700,"message":"Parse error: [json.exception.parse_error.101] parse error at line 1, ' +
      'column 41: a NUL byte (U+0000) is not JSON"},"id":null,"jsonrpc":"2.0"}'), raw.lines.join('\n'));
});

test('a 5 MB line and a burst of 200 calls all get their replies', async () => {
  const raw = new Raw(project(ENABLED));
  await raw.initialize();
  const big = 'x'.repeat(5 * 1024 * 1024);
  raw.send({ jsonrpc: '2.0', id: 'big', method: 'tools/call', params: { name: 'test.echo', arguments: { s: big } } });
  for (let i = 0; i < 200; i++) {
    raw.send({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'test.echo', arguments: { i } } });
  }
  assert.equal(await raw.end(), 0);
  const byId = new Map(raw.messages().map((m) => [JSON.stringify(m.id), m]));
  assert.equal(byId.size, 202);
  assert.equal(byId.get('"big"').result.structuredContent.s.length, big.length);
  assert.ok(byId.get('"big"').result.content[0].text.endsWith('\n[输出过长，已截断]'));
  for (let i = 0; i < 200; i++) assert.deepEqual(byId.get(String(i)).result.structuredContent, { i });
});

test('a cancelled call is answered at once with -32800', async () => {
  const root = project(ENABLED);
  const raw = new Raw(root);
  await raw.initialize();
  raw.send({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'test.wait', arguments: { tag: 'a' } } });
  await until(() => fs.existsSync(path.join(root, 'entered-a')));
  raw.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: '7' } });
  raw.send({ jsonrpc: '2.0', id: 8, method: 'ping' });
  await raw.reply(8);
  assert.equal(raw.messages().some((m) => m.id === 7), false);
  raw.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 7 } });
  assert.deepEqual(await raw.reply(7), { error: { code: -32800, message: '请求已取消' }, id: 7, jsonrpc: '2.0' });
  assert.equal(await raw.end(), 0);
});

test('the end of input waits for the calls under way', async () => {
  const root = project(ENABLED);
  const raw = new Raw(root);
  await raw.initialize();
  raw.send({ jsonrpc: '2.0', id: 'w', method: 'tools/call', params: { name: 'test.wait', arguments: { tag: 'b' } } });
  await until(() => fs.existsSync(path.join(root, 'entered-b')));
  raw.proc.stdin.end();
  fs.writeFileSync(path.join(root, 'release-b'), '');
  assert.equal(await raw.exited, 0);
  assert.equal((await raw.reply('w')).result.content[0].text, 'released');
});

test('bytes that are no UTF-8 end the reading; the calls under way still answer', async () => {
  const root = project(ENABLED);
  const raw = new Raw(root);
  await raw.initialize();
  raw.send({ jsonrpc: '2.0', id: 'w', method: 'tools/call', params: { name: 'test.wait', arguments: { tag: 'c' } } });
  await until(() => fs.existsSync(path.join(root, 'entered-c')));
  raw.write(Buffer.from([0x7b, 0xff, 0x7d, 0x0a]));
  raw.send({ jsonrpc: '2.0', id: 'late', method: 'ping' });
  fs.writeFileSync(path.join(root, 'release-c'), '');
  // The program ends without its input being closed.
  assert.equal(await raw.exited, 0);
  assert.equal((await raw.reply('w')).result.content[0].text, 'released');
  assert.equal(raw.messages().some((m) => m.id === 'late'), false);
});
