// The codec's decoders against Node's TextDecoder on the same bytes. Node's
// "gbk" label follows ICU, not the Encoding Standard, so GBK bytes are given
// to Node as "gb18030", whose decoder is the one the standard gives both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const DUMP = process.env.CODEC_DUMP;

// Runs codec-dump once over [label, hex] pairs; one hex result per pair.
function codec(pairs) {
  const input = pairs.map(([label, hex]) => `${label} ${hex}\n`).join('');
  const r = spawnSync(DUMP, [], { input, maxBuffer: 1 << 30 });
  assert.equal(r.status, 0, `codec-dump failed: ${r.stderr}`);
  const lines = r.stdout.toString().split('\n');
  return lines.slice(0, pairs.length);
}

function node(label, hex) {
  // ignoreBOM: decode_without_bom keeps a leading U+FEFF as text.
  const text = new TextDecoder(label, { ignoreBOM: true }).decode(Buffer.from(hex, 'hex'));
  return Buffer.from(text, 'utf8').toString('hex');
}

function compare(cases) {
  const ours = codec(cases.map(([label, hex]) => [label, hex]));
  cases.forEach(([label, hex, what], k) => {
    assert.equal(ours[k], node(label, hex), `${label} ${what ?? ''}: ${hex}`);
  });
}

const GBK_DENSE =
  'b9a5bbf7c1a6b7c0d3f9a3acc9fac3fcd6b5a1a3cde6bcd2bbf1b5c3beadd1e9bacdbdf0b1d2bdb1c0f8a3a1';
const GBK_LUA = '2d2d20c9e8d6c3b9a5bbf7c1a60a6c6f63616c2061746b203d2031300a';

test('gb18030 decoder on chosen byte strings', () => {
  compare([
    ['gb18030', GBK_DENSE, 'dense Chinese text'],
    ['gb18030', 'd6d0cec4', 'two characters'],
    ['gb18030', GBK_LUA, 'Lua with one Chinese comment'],
    ['gb18030', '', 'empty'],
    ['gb18030', '80', 'lone 0x80 is the euro sign'],
    ['gb18030', 'ff', '0xFF is an error'],
    ['gb18030', '41ff42', '0xFF between letters'],
    ['gb18030', '81', 'lead byte at the end'],
    ['gb18030', 'd6d0ce', 'truncated after a character'],
    ['gb18030', '8120', 'lead byte before a space'],
    ['gb18030', '8141', 'lowest trail'],
    ['gb18030', '817f', 'trail 0x7F is read again'],
    ['gb18030', '8180', 'trail 0x80'],
    ['gb18030', '81fe', 'highest trail'],
    ['gb18030', '81ff', 'trail 0xFF'],
    ['gb18030', '810a41', 'lead before a newline'],
    ['gb18030', 'a3a0', 'ideographic space'],
    ['gb18030', 'a8bc', 'm with acute'],
    ['gb18030', 'a1a1a1', 'trailing lead after a character'],
    ['gb18030', '81308130', 'four bytes: U+0080'],
    ['gb18030', '8135f437', 'four bytes: U+E7C7'],
    ['gb18030', '84318730', 'four bytes near the top of the BMP'],
    ['gb18030', '8431a439', 'four bytes: U+FFFF'],
    ['gb18030', '8431a530', 'four bytes past the BMP ranges'],
    ['gb18030', '90308130', 'four bytes: U+10000'],
    ['gb18030', 'e3329a35', 'four bytes: U+10FFFF'],
    ['gb18030', 'e3329a36', 'four bytes past U+10FFFF'],
    ['gb18030', 'fe39fe39', 'highest four bytes'],
    ['gb18030', '8130', 'four bytes cut after two'],
    ['gb18030', '813081', 'four bytes cut after three'],
    ['gb18030', '813041', 'bad third byte'],
    ['gb18030', '81308141', 'bad fourth byte'],
    ['gb18030', '8130ff30', 'third byte 0xFF'],
    ['gb18030', '81308130d6d0', 'four bytes then two'],
    ['gb18030', '4142438130', 'ASCII then a cut four-byte sequence'],
    ['gb18030', '8080ff80', 'euro signs around 0xFF'],
  ]);
});

test('UTF-8 decoder on chosen byte strings', () => {
  compare([
    ['utf-8', 'e4b8ade69687f09f9880', 'valid'],
    ['utf-8', 'efbbbf41', 'a mark stays text'],
    ['utf-8', 'eda080', 'surrogate'],
    ['utf-8', 'edbfbf', 'trail surrogate'],
    ['utf-8', 'c0af', 'overlong slash'],
    ['utf-8', 'c1bf', 'overlong two bytes'],
    ['utf-8', 'e080af', 'overlong three bytes'],
    ['utf-8', 'f08f8080', 'overlong four bytes'],
    ['utf-8', 'f4908080', 'above U+10FFFF'],
    ['utf-8', 'f5808080', 'lead 0xF5'],
    ['utf-8', 'e4b8', 'truncated at the end'],
    ['utf-8', 'e4b841', 'truncated before ASCII'],
    ['utf-8', 'f09f98', 'truncated four bytes'],
    ['utf-8', 'f09f9841', 'truncated four bytes before ASCII'],
    ['utf-8', '80', 'lone continuation'],
    ['utf-8', '80bf80', 'continuations'],
    ['utf-8', 'c2', 'lone lead'],
    ['utf-8', 'fe', '0xFE'],
    ['utf-8', 'ff41', '0xFF'],
    ['utf-8', 'e4b8ade6', 'valid then truncated'],
    ['utf-8', '41424344454647484950e4b8ad51525354555657585960e4', 'ASCII runs'],
  ]);
});

test('UTF-16 decoders on chosen byte strings', () => {
  compare([
    ['utf-16le', '41004200', 'letters'],
    ['utf-16le', '41', 'odd byte alone'],
    ['utf-16le', '410042', 'odd trailing byte'],
    ['utf-16le', '00d8', 'lone lead surrogate at the end'],
    ['utf-16le', '00d84100', 'lead surrogate before a letter'],
    ['utf-16le', '00d800d8', 'two lead surrogates'],
    ['utf-16le', '00dc4100', 'lone trail surrogate'],
    ['utf-16le', '3dd800de', 'pair'],
    ['utf-16le', '3dd841', 'lead surrogate and odd byte'],
    ['utf-16le', 'fffe4100', 'a mark stays text'],
    ['utf-16le', '2d4e8765', 'Chinese'],
    ['utf-16be', '00410042', 'letters'],
    ['utf-16be', '004100', 'odd trailing byte'],
    ['utf-16be', 'd800', 'lone lead surrogate at the end'],
    ['utf-16be', 'd8000041', 'lead surrogate before a letter'],
    ['utf-16be', 'dc000041', 'lone trail surrogate'],
    ['utf-16be', 'd83dde00', 'pair'],
    ['utf-16be', 'feff0041', 'a mark stays text'],
  ]);
});

// GB18030-2022 gave these two-byte sequences (and the four-byte sequences of
// the same code points) new meanings; decoders of different vintages disagree.
const REMAPPED_BYTES = new Set([
  0xa6d9, 0xa6da, 0xa6db, 0xa6dc, 0xa6dd, 0xa6de, 0xa6df, 0xa6ec, 0xa6ed, 0xa6f3,
  0xfe59, 0xfe61, 0xfe66, 0xfe67, 0xfe6d, 0xfe7e, 0xfe90, 0xfea0,
]);
const REMAPPED_CODE_POINTS = new Set([
  0xfe10, 0xfe11, 0xfe12, 0xfe13, 0xfe14, 0xfe15, 0xfe16, 0xfe17, 0xfe18, 0xfe19,
  0x9fb4, 0x9fb5, 0x9fb6, 0x9fb7, 0x9fb8, 0x9fb9, 0x9fba, 0x9fbb,
  0xe78d, 0xe78e, 0xe78f, 0xe790, 0xe791, 0xe792, 0xe793, 0xe794, 0xe795, 0xe796,
  0xe81e, 0xe826, 0xe82b, 0xe82c, 0xe832, 0xe843, 0xe854, 0xe864,
]);

function hex2(b) {
  return b.toString(16).padStart(2, '0');
}

function sweep(hexes) {
  const ours = codec(hexes.map((h) => ['gb18030', h]));
  const mismatches = [];
  hexes.forEach((h, k) => {
    const theirs = node('gb18030', h);
    if (ours[k] === theirs) return;
    const cps = [ours[k], theirs].flatMap((x) => [...Buffer.from(x, 'hex').toString('utf8')]);
    if (cps.some((c) => REMAPPED_CODE_POINTS.has(c.codePointAt(0)))) return;
    mismatches.push(`${h}: ours ${ours[k]}, node ${theirs}`);
  });
  assert.deepEqual(mismatches.slice(0, 20), [], `${mismatches.length} mismatches`);
}

test('every two-byte GBK sequence', () => {
  const hexes = [];
  for (let lead = 0x81; lead <= 0xfe; ++lead) {
    for (let trail = 0x40; trail <= 0xff; ++trail) {
      if (REMAPPED_BYTES.has((lead << 8) | trail)) continue;
      hexes.push(hex2(lead) + hex2(trail));
    }
  }
  sweep(hexes);
});

test('every four-byte sequence of the BMP and the first of each plane', () => {
  const hexes = [];
  const four = (pointer) => {
    const b1 = Math.floor(pointer / 12600);
    const b2 = Math.floor((pointer % 12600) / 1260);
    const b3 = Math.floor((pointer % 1260) / 10);
    const b4 = pointer % 10;
    return hex2(b1 + 0x81) + hex2(b2 + 0x30) + hex2(b3 + 0x81) + hex2(b4 + 0x30);
  };
  for (let pointer = 0; pointer <= 39420; ++pointer) hexes.push(four(pointer));
  for (let plane = 1; plane <= 17; ++plane) hexes.push(four(189000 + (plane - 1) * 0x10000));
  sweep(hexes);
});
