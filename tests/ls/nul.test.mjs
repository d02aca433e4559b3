// kiv-ls fed a body with a NUL byte after its message: a body that does not parse, which
// stops the loop with exit code 1, whatever the bytes before the NUL said.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { BINARY } from '../support/ls-harness.mjs';
import { scaled } from '../support/time-scale.mjs';

function frame(body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`), bytes]);
}

// The bodies the server wrote.
function bodies(out) {
  const got = [];
  for (let at = 0; at < out.length;) {
    const end = out.indexOf('\r\n\r\n', at);
    const length = Number(/Content-Length: (\d+)/.exec(out.subarray(at, end).toString())[1]);
    got.push(JSON.parse(out.subarray(end + 4, end + 4 + length).toString()));
    at = end + 4 + length;
  }
  return got;
}

function run(input) {
  assert.ok(BINARY, 'KIV_LS names the server binary');
  const r = spawnSync(BINARY, [], { input: Buffer.concat(input), timeout: scaled(60000) });
  return { code: r.status, answered: bodies(r.stdout).map((m) => m.id) };
}

test('a shutdown body followed by a NUL byte and garbage stops the loop with exit code 1', () => {
  const init = frame({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} });
  const shutdown = { jsonrpc: '2.0', id: 2, method: 'shutdown' };
  const exit = frame({ jsonrpc: '2.0', method: 'exit' });
  // The same body without the NUL ends the session cleanly.
  assert.deepEqual(run([init, frame(shutdown), exit]), { code: 0, answered: [1, 2] });
  const withNul = Buffer.concat([Buffer.from(JSON.stringify(shutdown)), Buffer.from([0]), Buffer.from('garbage')]);
  assert.deepEqual(run([init, frame(withNul), exit]), { code: 1, answered: [1] });
});
