// Starts the real kiv-attach-dap and records every message it writes, so tests can await
// responses and events in any order and look at their raw shape.

import { spawn } from 'node:child_process';
import { DebugClient } from '@vscode/debugadapter-testsupport';

import { scaled } from '../support/time-scale.mjs';

export const BINARY = process.env.KIV_ATTACH_DAP;
export const TIMEOUT = scaled(60000);

export class AdapterClient extends DebugClient {
  constructor() {
    super(BINARY, '', 'kiv-attach');
    this.defaultTimeout = TIMEOUT;
    // How long waitMessage waits; a test of a huge message raises it.
    this.timeout = TIMEOUT;
    this.messages = [];
    this.watchers = [];
  }

  // The adapter takes no arguments, so it is started directly rather than through a runtime.
  start() {
    this.proc = spawn(BINARY, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this._adapterProcess = this.proc;
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr += d));
    this.proc.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => resolve({ code, signal }));
      this.proc.on('error', (error) => resolve({ error }));
    });
    this.connect(this.proc.stdout, this.proc.stdin);
    return Promise.resolve();
  }

  dispatch(body) {
    const msg = JSON.parse(body);
    this.messages.push(msg);
    this.watchers = this.watchers.filter((w) => {
      if (!w.pred(msg)) return true;
      clearTimeout(w.timer);
      w.resolve(msg);
      return false;
    });
    super.dispatch(body);
  }

  // The first recorded message (past or future) that satisfies pred. The wait is timed from
  // `from` on (a promise; now when none), such as once a request has been written.
  waitMessage(pred, what = 'message', from = Promise.resolve()) {
    const found = this.messages.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      this.watchers.push(w);
      from.then(() => {
        if (!this.watchers.includes(w)) return;
        w.timer = setTimeout(() => {
          this.watchers = this.watchers.filter((x) => x !== w);
          reject(new Error(`no ${what} within ${this.timeout} ms; got ${JSON.stringify(this.messages)}`));
        }, this.timeout);
      });
    });
  }

  waitEvent(name) {
    return this.waitMessage((m) => m.type === 'event' && m.event === name, `event ${name}`);
  }

  // The raw response to a request sent with `send`, success or not, waited for once the
  // adapter has taken the request's bytes: a long one queued behind others takes a while.
  async request(command, args) {
    const seqBefore = this.sequence;
    this.send(command, args).catch(() => {});
    const written = new Promise((resolve) => this.proc.stdin.write('', resolve));
    return this.waitMessage((m) => m.type === 'response' && m.request_seq === seqBefore, `response to ${command}`, written);
  }

  events(name) {
    return this.messages.filter((m) => m.type === 'event' && m.event === name);
  }

  async finish() {
    if (this.proc && this.proc.exitCode === null) this.proc.kill();
    return this.exited;
  }
}

export async function startAdapter() {
  const dc = new AdapterClient();
  await dc.start();
  return dc;
}

// Runs the adapter on raw bytes: writes `input`, closes its input unless told otherwise, and
// returns what it wrote and how it ended.
export function runRaw(input, { keepOpen = false } = {}) {
  return new Promise((resolve) => {
    const proc = spawn(BINARY, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    proc.stdout.on('data', (d) => out.push(d));
    proc.stdin.on('error', () => {});
    proc.on('exit', (code, signal) => resolve({ code, signal, output: Buffer.concat(out).toString('utf8'), proc }));
    proc.on('error', (error) => resolve({ error, output: '' }));
    proc.stdin.write(input);
    if (!keepOpen) proc.stdin.end();
  });
}

// Splits the adapter's output into its framed messages.
export function parseFrames(text) {
  const out = [];
  const re = /^Content-Length: (\d+)\r\n\r\n/;
  let rest = Buffer.from(text, 'utf8');
  while (rest.length > 0) {
    const head = rest.toString('utf8', 0, Math.min(rest.length, 64)).match(re);
    if (!head) throw new Error(`bad frame: ${rest.toString('utf8')}`);
    const start = Buffer.byteLength(head[0]);
    const len = Number(head[1]);
    out.push({ raw: rest.toString('utf8', start, start + len), value: JSON.parse(rest.toString('utf8', start, start + len)) });
    rest = rest.subarray(start + len);
  }
  return out;
}
