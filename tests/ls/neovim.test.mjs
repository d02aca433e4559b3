// Smoke test with a real editor: Debian's Neovim opens a GBK Lua file of a game project,
// starts kiv-ls with its built-in client and receives the file's diagnostics.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { tempTree } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

const BINARY = process.env.KIV_LS;
assert.ok(BINARY, 'KIV_LS names the server binary');
const HERE = path.dirname(fileURLToPath(import.meta.url));
const nvim = spawnSync('nvim', ['--version']);
const skip = nvim.error ? 'nvim is not installed (scripts/setup --deps installs it)' : false;

test('neovim opens a GBK Lua file and shows its diagnostics', { skip, timeout: scaled(180000) }, async (t) => {
  const { dir, put } = tempTree('kiv-ls-nvim-', t);
  put('.kiv/project.toml', '[roles]\nserver_envir = "Mir200/Envir"\nserver_kiv = "Mir200/Envir/kiv"\nclient_dev = "client"\n\n[[encoding]]\npath = "Mir200/**"\nencoding = "gbk"\n');
  // "-- 中文" in GBK, then a Lua 5.4 attribute the Lua 5.3 server does not have.
  const file = path.join('Mir200', 'Envir', 'kiv', 'dev', 'a.lua');
  put(file, Buffer.concat([Buffer.from('-- '), Buffer.from([0xd6, 0xd0, 0xce, 0xc4]), Buffer.from('\nlocal x <const> = 1\nreturn x\n')]));
  const out = path.join(dir, 'out.json');

  const proc = spawn('nvim', ['--headless', '-n', '-i', 'NONE', '-u', path.join(HERE, 'neovim', 'init.lua'), file], {
    cwd: dir,
    env: { ...process.env, KIV_LS: BINARY, KIV_ROOT: dir, KIV_OUT: out, XDG_STATE_HOME: dir, XDG_DATA_HOME: dir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  await new Promise((resolve) => proc.on('exit', resolve));

  assert.ok(fs.existsSync(out), `neovim wrote nothing: ${stderr}`);
  const got = JSON.parse(fs.readFileSync(out, 'utf8'));
  assert.equal(got.error, undefined);
  assert.match(got.fileencoding, /^(gbk|cp936)$/); // Neovim names GBK by its code page
  assert.equal(got.line, '-- 中文');
  assert.deepEqual(got.diagnostics.map((d) => [d.code, d.source, d.severity, d.range.start.line, d.range.start.character]), [['dialect.lua53', 'kiv', 1, 1, 9]]);
});
