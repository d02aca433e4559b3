// A scripted stand-in for the paired Lua language server, with framing of its own: it logs
// every message it receives, checks that the copies it is told about are UTF-8, answers
// with mirror paths in the places the proxy must translate, and exits with a chosen code.
//
//   node paired-server.mjs LOG EXIT_CODE [--ignore-eof]

import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const [logFile, exitCode, mode] = process.argv.slice(2);
const ignoreEof = mode === '--ignore-eof';

function log(entry) {
  fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

function send(message) {
  const body = Buffer.from(JSON.stringify(message), 'utf8');
  process.stdout.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
}

function isUtf8(bytes) {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function handle(message) {
  log(message);
  const { id, method, params } = message;
  switch (method) {
    case 'initialize':
      send({ jsonrpc: '2.0', id, result: { capabilities: {}, rootUri: params.rootUri } });
      break;
    case 'textDocument/didOpen':
    case 'textDocument/didSave': {
      const uri = params.textDocument.uri;
      const file = fileURLToPath(uri);
      const bytes = fs.readFileSync(file);
      send({
        jsonrpc: '2.0',
        method: 'test/checked',
        params: { uri, path: file, label: file, utf8: isUtf8(bytes), text: bytes.toString('utf8'), outside: 'file:///elsewhere/x.lua' },
      });
      send({
        jsonrpc: '2.0',
        id: 'edit-1',
        method: 'workspace/applyEdit',
        params: { edit: { changes: { [uri]: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: file }] } } },
      });
      break;
    }
    case 'shutdown':
      send({ jsonrpc: '2.0', id, result: null });
      break;
    case 'exit':
      process.exit(Number(exitCode));
      break;
    case 'test/half':
      // JSON.stringify writes the lone half as its escape.
      send({ jsonrpc: '2.0', id, result: { text: params.text, half: 'b\ud83d' } });
      break;
    case 'test/big':
      // A reply larger than the relay's first block, with a path to move back.
      send({ jsonrpc: '2.0', id, result: { text: 'x'.repeat(params.bytes), uri: params.uri } });
      break;
    case 'test/long-line':
      // A header line longer than any header needs, ended by a line feed. The proxy may stop
      // reading, and close its end, before all of it is written: that is no reason to die.
      process.stdout.on('error', () => {});
      process.stdout.write('X'.repeat(params.bytes) + '\n');
      break;
    case 'test/die':
      process.kill(process.pid, 'SIGKILL');
      break;
    default:
  }
}

let pending = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  for (;;) {
    const end = pending.indexOf('\r\n\r\n');
    if (end < 0) return;
    const length = Number(/content-length:\s*(\d+)/i.exec(pending.subarray(0, end).toString())[1]);
    if (pending.length < end + 4 + length) return;
    handle(JSON.parse(pending.subarray(end + 4, end + 4 + length).toString('utf8')));
    pending = pending.subarray(end + 4 + length);
  }
});
process.stdin.on('end', () => {
  log({ event: 'end of input' });
  if (!ignoreEof) process.exit(Number(exitCode));
});
if (ignoreEof) {
  process.on('SIGTERM', () => {});
  setInterval(() => {}, 1000);
}
