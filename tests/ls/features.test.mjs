// kiv-ls's Lua features through vscode-jsonrpc on one small game project: the answers an
// editor gets for completion, signature help, navigation, hover, lenses, symbols, quick fixes
// and the BOM command, in UTF-16 columns after Chinese text.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test as nodeTest } from 'node:test';
import { pathToFileURL } from 'node:url';

import { diagnostics, GAME_PROJECT_TOML, gbk, start, tempTree } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

// Generous for a loaded two-core machine; a hang fails one test instead of the whole run.
const test = (name, fn) => nodeTest(name, { timeout: scaled(60000) }, fn);

// GBK server scripts: a form with an allowlist, a business file writing a sync key and
// publishing a trigger, a handler of that trigger, a file starting with a BOM; on the client a
// UI package reading the sync key and a file posting to the form.
const A_LUA = '-- 中文\nfunction onLogin(actor)\n  setint(actor, "hp", 1, true)\n  kiv:noticeTrigger("OnMine")\nend\n';
const C_LUA = 'kiv:formPost("shop/sel")\nkiv:formPost("shop/sell")\n';
const { dir, put, uri } = tempTree('kiv-ls-features-');
put('.kiv/project.toml', GAME_PROJECT_TOML);
put('Mir200/Envir/kiv/main/tguide.lua', gbk('-- 中文\nreturn {}\n'));
put('Mir200/Envir/kiv/dev/表单/shop.lua', gbk("-- 中文\nfunction buy(actor) end\nfunction sell(actor) end\nsetclientallowfun({'buy'})\n"));
put('Mir200/Envir/kiv/dev/业务/a.lua', gbk(A_LUA));
put('Mir200/Envir/kiv/dev/业务/b.lua', gbk('-- 中文\nkiv:RegisterTrigger("OnMine", "t", f)\n'));
put('Mir200/Envir/kiv/dev/业务/bom.lua', Buffer.from('\ufeffx = 1\n'));
put('client/kiv/dev/ui/bag/main.lua', 'className = "Bag"\nlocal v = kiv:getPlayerInt("hp")\n');
put('client/kiv/dev/c.lua', C_LUA);

const A = uri('Mir200/Envir/kiv/dev/业务/a.lua');
const C = uri('client/kiv/dev/c.lua');
const BAG = uri('client/kiv/dev/ui/bag/main.lua');
const SHOP = uri('Mir200/Envir/kiv/dev/表单/shop.lua');

let server;
let published;
const request = (method, params) => server.conn.sendRequest(method, params);
const open = (u, text) => server.conn.sendNotification('textDocument/didOpen', { textDocument: { uri: u, languageId: 'lua', version: 1, text } });
const range = (l1, c1, l2, c2) => ({ start: { line: l1, character: c1 }, end: { line: l2, character: c2 } });

before(async () => {
  server = start();
  published = diagnostics(server.conn);
  await request('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  server.conn.sendNotification('initialized', {});
  // The start-up pass has checked the project once the client file is published.
  await published.next(C);
  open(A, A_LUA);
});

after(async () => {
  try {
    assert.equal(await request('shutdown'), null);
    server.conn.sendNotification('exit');
    assert.equal(await server.exited, 0);
    server.conn.dispose();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('completion in a framework string after Chinese text, and resolve', async () => {
  const s = uri('Mir200/Envir/kiv/dev/业务/new.lua');
  // "¦" marks the cursor; the string of the last line is closed so that what is typed in it
  // does not count as a read of its own.
  const cases = [
    ['名字 = submitform("shop", "b¦', ['buy/3/表单函数@25-26']],
    ['名字 = submitform("¦', ['shop/9/表单 · 2 个函数@17-17']],
    ['名字 = getint(actor, "¦")', ['hp/6/玩家变量 int · 写 1 处 · 读 0 处 · 同步到客户端@20-20']],
  ];
  const lines = cases.map(([source]) => source.replace('¦', ''));
  open(s, lines.join('\n') + '\n');
  // "label/kind/detail@start-end" of each item, in UTF-16 columns.
  for (const [i, [source, want]] of cases.entries()) {
    const got = await request('textDocument/completion', { textDocument: { uri: s }, position: { line: i, character: source.indexOf('¦') } });
    assert.equal(got.isIncomplete, false);
    const shown = got.items.map((it) => {
      assert.equal(it.textEdit.newText, it.label);
      assert.equal(it.textEdit.range.start.line, i);
      return `${it.label}/${it.kind}/${it.detail}@${it.textEdit.range.start.character}-${it.textEdit.range.end.character}`;
    });
    assert.deepEqual(shown, want, lines[i]);
  }

  // An API name carries what resolve needs; the item comes back with documentation alone added.
  const client = uri('client/kiv/dev/new.lua');
  open(client, 'kiv:ui\n');
  const apis = await request('textDocument/completion', { textDocument: { uri: client }, position: { line: 0, character: 6 } });
  const item = apis.items.find((it) => it.label === 'kiv:uiopen');
  assert.ok(item, JSON.stringify(apis.items.map((it) => it.label)));
  assert.equal(item.documentation, undefined);
  const resolved = await request('completionItem/resolve', item);
  assert.equal(resolved.documentation.kind, 'markdown');
  assert.ok(resolved.documentation.value.includes('kiv:uiopen('), resolved.documentation.value);
  const { documentation, ...rest } = resolved;
  assert.deepEqual(rest, item);
  server.conn.sendNotification('textDocument/didClose', { textDocument: { uri: client } });
  server.conn.sendNotification('textDocument/didClose', { textDocument: { uri: s } });
});

test('signature help follows the innermost open call', async () => {
  const s = uri('Mir200/Envir/kiv/dev/业务/sig.lua');
  const line = '名 = giveitem(actor, getint(actor, "hp"), ';
  open(s, line + '\n');
  const cases = [
    [line.length, 'giveitem(actor: userdata, itemname: string, num: integer, bind: integer): integer', 2],
    [line.indexOf('"hp"'), 'getint(actor: userdata, key: string): integer', 1],
  ];
  for (const [character, label, active] of cases) {
    const got = await request('textDocument/signatureHelp', { textDocument: { uri: s }, position: { line: 0, character } });
    assert.equal(got.signatures[0].label, label);
    assert.equal(got.activeSignature, 0);
    assert.equal(got.activeParameter, active);
    assert.equal(got.signatures[0].activeParameter, active);
  }
  server.conn.sendNotification('textDocument/didClose', { textDocument: { uri: s } });
});

test('definition and references across files: a sync key and a trigger', async () => {
  const hp = { line: 2, character: 18 };
  assert.deepEqual(await request('textDocument/definition', { textDocument: { uri: A }, position: hp }), [{ uri: BAG, range: range(1, 27, 1, 31) }]);
  assert.deepEqual(await request('textDocument/references', { textDocument: { uri: A }, position: hp, context: { includeDeclaration: true } }), [
    { uri: A, range: range(2, 16, 2, 20) },
    { uri: BAG, range: range(1, 27, 1, 31) },
  ]);
  // The publisher of a trigger jumps to its handler.
  assert.deepEqual(await request('textDocument/definition', { textDocument: { uri: A }, position: { line: 3, character: 23 } }), [
    { uri: uri('Mir200/Envir/kiv/dev/业务/b.lua'), range: range(1, 20, 1, 28) },
  ]);
});

test('hover on a sync key and on an API call', async () => {
  const key = await request('textDocument/hover', { textDocument: { uri: A }, position: { line: 2, character: 18 } });
  assert.deepEqual(key.range, range(2, 16, 2, 20));
  assert.equal(key.contents.kind, 'markdown');
  assert.ok(key.contents.value.startsWith('**变量** `hp` · 作用域：玩家 · 类型：int'), key.contents.value);
  assert.ok(key.contents.value.includes('**同步键** `hp`  \n客户端缓存键 `int_hp`'), key.contents.value);
  const api = await request('textDocument/hover', { textDocument: { uri: A }, position: { line: 2, character: 4 } });
  assert.deepEqual(api.range, range(2, 2, 2, 8));
  assert.ok(api.contents.value.startsWith('```lua\nsetint(actor, key, value, push)\n```\n**设置玩家整数变量**'), api.contents.value);
});

test('code lenses and document symbols', async () => {
  const lens = (kind, name, title, r) => ({
    range: r,
    command: { title, command: 'kiv.showSites', arguments: [{ kind, name, prefix: false, warn: false }] },
  });
  assert.deepEqual(await request('textDocument/codeLens', { textDocument: { uri: A } }), [
    lens('syncKey', 'int_hp', '1 处客户端读取', range(2, 16, 2, 20)),
    lens('trigger', 'OnMine', '1 个订阅者', range(3, 20, 3, 28)),
  ]);
  const symbol = (name, detail, kind, r) => ({ name, detail, kind, range: r, selectionRange: r });
  assert.deepEqual(await request('textDocument/documentSymbol', { textDocument: { uri: A } }), [
    symbol('int_hp', '写同步键', 8, range(2, 16, 2, 20)),
    symbol('OnMine', '发出的触发', 24, range(3, 20, 3, 28)),
  ]);
});

test('quick fixes of an open file: the name in place, or a new function in the form', async () => {
  open(C, C_LUA);
  const missing = {
    code: 'form.post-missing-fn',
    message: '表单 `shop` 里没有函数 `sel`\n→ 表单函数必须是该文件顶层的全局函数；核对函数名拼写',
    range: range(0, 13, 0, 23),
    severity: 1,
    source: 'kiv',
  };
  const actions = await request('textDocument/codeAction', { textDocument: { uri: C }, range: range(0, 0, 0, 30), context: { diagnostics: [] } });
  assert.deepEqual(actions, [
    {
      title: '改成 `sell`',
      kind: 'quickfix',
      isPreferred: true,
      diagnostics: [missing],
      edit: { changes: { [C]: [{ range: range(0, 19, 0, 22), newText: 'sell' }] } },
    },
    {
      title: '在表单「shop」里新建函数 `sel`，并加进白名单',
      kind: 'quickfix',
      isPreferred: false,
      diagnostics: [missing],
      edit: {
        changes: {
          [SHOP]: [
            { range: range(3, 0, 3, 0), newText: 'function sel(actor, ...)\n    -- 客户端 submitform / formPost 调到这里\nend\n\n' },
            { range: range(3, 24, 3, 24), newText: ", 'sel'" },
          ],
        },
      },
    },
  ]);
  server.conn.sendNotification('textDocument/didClose', { textDocument: { uri: C } });
});

test('kiv.stripBom removes the BOM on disk and refuses a path leaving the project', async (t) => {
  const file = path.join(dir, 'Mir200/Envir/kiv/dev/业务/bom.lua');
  assert.equal(await request('workspace/executeCommand', { command: 'kiv.stripBom', arguments: [uri('Mir200/Envir/kiv/dev/业务/bom.lua')] }), null);
  assert.deepEqual(fs.readFileSync(file), Buffer.from('x = 1\n'));

  const outside = `${dir}-x`;
  fs.mkdirSync(outside);
  t.after(() => fs.rmSync(outside, { recursive: true, force: true }));
  fs.writeFileSync(path.join(outside, 'y.lua'), '\ufeffkeep\n');
  const escape = `${uri('Mir200/Envir/kiv/dev')}/../../../../../${path.basename(outside)}/y.lua`;
  await assert.rejects(request('workspace/executeCommand', { command: 'kiv.stripBom', arguments: [escape] }), (e) => {
    assert.equal(e.code, -32803);
    assert.equal(e.message, `不能写入 Mir200/Envir/kiv/dev/../../../../../${path.basename(outside)}/y.lua：不在工程目录内`);
    return true;
  });
  assert.equal(fs.readFileSync(path.join(outside, 'y.lua'), 'utf8'), '\ufeffkeep\n');
});
