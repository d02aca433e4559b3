// The command line of vkiv-mcp: options, exit statuses, standard error, the bridge's search for
// the IDE's token, and the hand-over to `vkiv` or `vkiv-mcp-full` lying beside the program.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const BIN = process.env.VKIV_MCP;
assert.ok(BIN, 'VKIV_MCP names the program under test');

const USAGE = [
  '用法：',
  '  vkiv-mcp [--project <工程目录>]    连接正在运行的 Vorn KIV IDE',
  '  vkiv-mcp --headless <工程目录> [--trust]',
  '                                     不开 IDE，直接提供 kiv.* 工具（同目录有 vkiv 时是全部工具，等同 vkiv mcp --headless）。',
  '                                     默认只读：只提供读取类工具；确认信任这个工程、要让 Agent 写入或执行时加 --trust，',
  '                                     此时授权才看 .kiv/mcp.toml（默认关闭）。仓库自带的 mcp.toml 不会在没有 --trust 时打开写入。',
].join('\n');

const NO_TOKEN = (start) =>
  `vkiv-mcp: 在 ${start} 及其上级找不到 .kiv/local/mcp/token。先在 Vorn KIV IDE 里打开该工程并启用 MCP，或者用 --headless <工程目录>。\n`;

// Every folder a test made is removed when it ends, pass or fail.
const made = [];
afterEach(() => made.splice(0).forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function tempDir() {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vkiv-cli-')));
  made.push(dir);
  return dir;
}

function project() {
  const root = tempDir();
  fs.mkdirSync(path.join(root, '.kiv'));
  fs.writeFileSync(path.join(root, '.kiv/project.toml'), 'name = "demo"\n');
  return root;
}

function run(args, { env = {}, cwd = tempDir(), input = '', bin = BIN } = {}) {
  const base = { ...process.env };
  delete base.VKIV_PROJECT;
  const r = spawnSync(bin, args, { cwd, env: { ...base, ...env }, input, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

test('help, version and unknown arguments', () => {
  const cases = [
    { args: ['--help'], status: 0, stderr: USAGE + '\n' },
    { args: ['-h', '--bogus'], status: 0, stderr: USAGE + '\n' },
    { args: ['--project', '/nowhere', '--help'], status: 0, stderr: USAGE + '\n' },
    { args: ['--version'], status: 0, stderr: 'vkiv-mcp 0.1.39\n' },
    { args: ['--bogus', '--help'], status: 2, stderr: `未知参数 --bogus\n${USAGE}\n` },
    { args: ['-H'], status: 2, stderr: `未知参数 -H\n${USAGE}\n` },
    { args: ['--Help'], status: 2, stderr: `未知参数 --Help\n${USAGE}\n` },
    { args: ['--trust', 'x'], status: 2, stderr: `未知参数 x\n${USAGE}\n` },
  ];
  for (const c of cases) {
    const r = run(c.args);
    assert.equal(r.status, c.status, c.args.join(' '));
    assert.equal(r.stderr, c.stderr, c.args.join(' '));
    assert.equal(r.stdout, '');
  }
});

test('headless directories that cannot be served', () => {
  const cwd = tempDir();
  const empty = tempDir();
  const cases = [
    { args: ['--headless', path.join(cwd, 'missing')], status: 2, stderr: 'vkiv-mcp: 目录不存在\n' },
    { args: ['--headless', '--trust'], status: 2, stderr: 'vkiv-mcp: 目录不存在\n' },
    { args: ['--headless', ''], status: 2, stderr: 'vkiv-mcp: 目录不存在\n' },
    { args: ['--headless', empty], status: 2, stderr: `vkiv-mcp: ${empty} 不是 kiv 工程\n` },
    { args: ['--headless', `${empty}/../${path.basename(empty)}/.`], status: 2, stderr: `vkiv-mcp: ${empty} 不是 kiv 工程\n` },
  ];
  for (const c of cases) {
    const r = run(c.args, { cwd });
    assert.equal(r.status, c.status, c.args.join(' '));
    assert.equal(r.stderr, c.stderr, c.args.join(' '));
  }
});

test('bridge mode looks for the token from the start directory upwards', () => {
  const cwd = tempDir();
  fs.mkdirSync(path.join(cwd, 'a/b'), { recursive: true });
  const cases = [
    { args: [], env: {}, start: cwd },
    { args: ['--headless'], env: {}, start: cwd },
    { args: ['--headless', cwd, '--headless'], env: {}, start: cwd },
    { args: ['--project', 'a/b'], env: {}, start: 'a/b' },
    { args: [], env: { VKIV_PROJECT: 'a' }, start: 'a' },
    { args: [], env: { VKIV_PROJECT: '' }, start: '' },
    { args: ['--project'], env: { VKIV_PROJECT: 'a' }, start: cwd },
    { args: ['--trust'], env: {}, start: cwd },
  ];
  for (const c of cases) {
    const r = run(c.args, { cwd, env: c.env });
    assert.equal(r.status, 1, JSON.stringify(c));
    assert.equal(r.stderr, NO_TOKEN(c.start), JSON.stringify(c));
    assert.equal(r.stdout, '');
  }
});

test('a token that is a directory does not count', () => {
  const cwd = tempDir();
  fs.mkdirSync(path.join(cwd, '.kiv/local/mcp/token'), { recursive: true });
  const r = run([], { cwd });
  assert.equal(r.status, 1);
  assert.equal(r.stderr, NO_TOKEN(cwd));
});

// A copy of the program in a directory of its own, with the given scripts beside it.
function besides(files) {
  const dir = tempDir();
  const bin = path.join(dir, 'vkiv-mcp');
  fs.copyFileSync(BIN, bin);
  fs.chmodSync(bin, 0o755);
  for (const [name, { text, mode = 0o755, dir: isDir = false }] of Object.entries(files)) {
    const target = path.join(dir, name);
    if (isDir) fs.mkdirSync(target);
    else {
      fs.writeFileSync(target, text);
      fs.chmodSync(target, mode);
    }
  }
  return bin;
}

const RECORDER = (status) =>
  `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > "$ARGS_OUT"\ncat > "$STDIN_OUT"\nexit ${status}\n`;

test('headless mode hands over to vkiv or vkiv-mcp-full beside the program', () => {
  const root = project();
  const cases = [
    { files: { vkiv: { text: RECORDER(3) }, 'vkiv-mcp-full': { text: RECORDER(4) } }, trust: true, status: 3,
      args: (dir) => [path.join(dir, 'vkiv'), 'mcp', '--headless', root, '--trust'] },
    { files: { vkiv: { text: RECORDER(0) } }, trust: false, status: 0,
      args: (dir) => [path.join(dir, 'vkiv'), 'mcp', '--headless', root] },
    { files: { vkiv: { dir: true }, 'vkiv-mcp-full': { text: RECORDER(0) } }, trust: true, status: 0,
      args: (dir) => [path.join(dir, 'vkiv-mcp-full'), '--headless', root, '--trust'] },
    { files: { 'vkiv-mcp-full': { text: RECORDER(5) } }, trust: false, status: 5,
      args: (dir) => [path.join(dir, 'vkiv-mcp-full'), '--headless', root] },
  ];
  for (const c of cases) {
    const bin = besides(c.files);
    const dir = path.dirname(bin);
    const out = tempDir();
    const env = { ARGS_OUT: path.join(out, 'args'), STDIN_OUT: path.join(out, 'stdin') };
    const args = ['--headless', root, ...(c.trust ? ['--trust'] : [])];
    const r = run(args, { bin, env, input: 'hello\n' });
    assert.equal(r.status, c.status, JSON.stringify(c.files));
    assert.equal(r.stderr, '');
    assert.equal(fs.readFileSync(env.ARGS_OUT, 'utf8'), c.args(dir).join('\n') + '\n');
    assert.equal(fs.readFileSync(env.STDIN_OUT, 'utf8'), 'hello\n');
  }
});

test('a delegate that fails to start or is killed', () => {
  const root = project();
  const killed = besides({ vkiv: { text: '#!/bin/sh\nkill -9 $$\n' } });
  let r = run(['--headless', root], { bin: killed });
  assert.equal(r.status, 1);
  assert.equal(r.stderr, '');

  const notExecutable = besides({ vkiv: { text: '#!/bin/sh\nexit 0\n', mode: 0o644 } });
  r = run(['--headless', root], { bin: notExecutable });
  assert.equal(r.status, 1);
  assert.equal(r.stderr, 'vkiv-mcp: Permission denied (os error 13)\n');

  // The project is opened before any delegate is looked for.
  const empty = tempDir();
  r = run(['--headless', empty], { bin: besides({ vkiv: { text: RECORDER(0) } }) });
  assert.equal(r.status, 2);
  assert.equal(r.stderr, `vkiv-mcp: ${empty} 不是 kiv 工程\n`);
});

test('headless serving without a delegate ends with its input', () => {
  const root = project();
  const r = run(['--headless', root], { input: '' });
  assert.equal(r.status, 0);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr,
    'vkiv-mcp: 没找到同目录的 vkiv，只提供基础 kiv.* 工具（文件、搜索、回执）。\n' +
    `vkiv-mcp: 该工程的 MCP 未启用（${root}/.kiv/mcp.toml 里 enabled = true 才会提供工具）\n` +
    'vkiv-mcp: 只读模式：只提供读取类工具。确认信任这个工程、要让 Agent 写入或执行时，启动时加 --trust。\n');

  fs.writeFileSync(path.join(root, '.kiv/mcp.toml'), 'enabled = true\n');
  const ping = '{"jsonrpc":"2.0","id":1,"method":"initialize"}\n{"jsonrpc":"2.0","id":2,"method":"ping"}';
  const served = run(['--headless', root, '--trust'], { input: ping });
  assert.equal(served.status, 0);
  const replies = served.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(replies.map((m) => m.id), [1, 2]);
  assert.equal(served.stderr,
    'vkiv-mcp: 没找到同目录的 vkiv，只提供基础 kiv.* 工具（文件、搜索、回执）。\n' +
    'vkiv-mcp: 已加 --trust：写入和执行类工具是否可用，由工程的 .kiv/mcp.toml 决定（默认关闭；需要确认的调用在命令行模式下会被拒绝）。\n');
});
