// A stand-in for the debug agent inside the game: speaks the agent's line protocol (one JSON
// object per line; commands carry "cmd" and "id", replies "id" and "ok", events "ev") over TCP
// or through the attach-<role>.in / attach-<role>.out file pair, in UTF-8 or escaped GBK.
// Each test scripts its replies with `on(cmd, fn)`.

import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

let gbkTable = null;

// Character -> GBK bytes, built once from the platform's GBK decoder.
function gbkEncoder() {
  if (gbkTable) return gbkTable;
  gbkTable = new Map([['\u20ac', [0x80]]]);
  const dec = new TextDecoder('gbk');
  for (let lead = 0x81; lead <= 0xfe; lead++) {
    for (let trail = 0x40; trail <= 0xfe; trail++) {
      if (trail === 0x7f) continue;
      const ch = dec.decode(new Uint8Array([lead, trail]));
      if (ch.length === 1 && ch !== '\ufffd' && !gbkTable.has(ch)) gbkTable.set(ch, [lead, trail]);
    }
  }
  return gbkTable;
}

// Text as a string of byte characters U+0000..U+00FF holding its GBK bytes.
export function gbkByteString(text) {
  const table = gbkEncoder();
  let out = '';
  for (const ch of text) {
    if (ch.codePointAt(0) < 0x80) out += ch;
    else {
      const bytes = table.get(ch);
      if (!bytes) throw new Error(`stand-in agent cannot encode ${ch} in GBK`);
      out += String.fromCharCode(...bytes);
    }
  }
  return out;
}

function mapStrings(value, fn) {
  if (typeof value === 'string') return fn(value);
  if (Array.isArray(value)) return value.map((v) => mapStrings(v, fn));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[fn(k)] = mapStrings(v, fn);
    return out;
  }
  return value;
}

function decodeGbkString(s) {
  if (![...s].some((c) => c.codePointAt(0) >= 0x80)) return s;
  if ([...s].some((c) => c.codePointAt(0) > 0xff)) return s;
  return new TextDecoder('gbk').decode(Uint8Array.from([...s].map((c) => c.codePointAt(0))));
}

export class StandInAgent {
  constructor({ encoding = 'utf-8', role = 'server', lua = 'Lua 5.3', agentEncoding } = {}) {
    this.encoding = encoding;
    this.commands = [];
    this.rawLines = [];
    this.handlers = new Map();
    this.waiters = [];
    this.writeLine = null;
    this.on('hello', () => {
      const agent = { role, lua };
      if (agentEncoding !== undefined) agent.encoding = agentEncoding;
      return { ok: true, agent };
    });
    // Replies that simply say yes, unless a test scripts something else.
    for (const cmd of ['setBreakpoints', 'stackTrace', 'scopes', 'variables', 'evaluate', 'continue',
      'next', 'stepIn', 'stepOut', 'pause', 'status', 'reload']) {
      this.on(cmd, () => ({ ok: true }));
    }
    this.switchTo = agentEncoding;
  }

  // fn(command) returns the reply without "id" (null: no reply at all).
  on(cmd, fn) {
    this.handlers.set(cmd, fn);
    return this;
  }

  get gbk() {
    return this.encoding.toLowerCase() === 'gbk';
  }

  // The first received command named `cmd` after `from` commands, once it arrives.
  waitCommand(cmd, from = 0) {
    return this.waitFor((c) => c.cmd === cmd, from);
  }

  waitFor(pred, from = 0) {
    const found = this.commands.slice(from).find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => this.waiters.push({ pred, resolve }));
  }

  encode(obj) {
    if (!this.gbk) return JSON.stringify(obj);
    const text = JSON.stringify(mapStrings(obj, gbkByteString));
    return text.replace(/[\u0080-\u00ff]/g, (c) => '\\u00' + c.charCodeAt(0).toString(16).padStart(2, '0'));
  }

  send(obj) {
    this.sendRaw(this.encode(obj));
  }

  sendRaw(line) {
    this.writeLine(line);
  }

  receive(line) {
    this.rawLines.push(line);
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch {
      return;
    }
    if (this.gbk) cmd = mapStrings(cmd, decodeGbkString);
    this.commands.push(cmd);
    this.waiters = this.waiters.filter((w) => {
      if (!w.pred(cmd)) return true;
      w.resolve(cmd);
      return false;
    });
    const handler = this.handlers.get(cmd.cmd);
    if (!handler || cmd.cmd === 'disconnect') return;
    const reply = handler(cmd);
    if (reply) this.send({ id: cmd.id, ...reply });
    if (cmd.cmd === 'hello' && reply?.ok && this.switchTo !== undefined) this.encoding = this.switchTo;
  }
}

// Listens on the loopback address; every accepted connection talks to the same agent script.
export async function tcpAgent(opts = {}) {
  const agent = new StandInAgent(opts);
  agent.sockets = [];
  agent.connected = new Promise((resolve) => {
    agent.server = net.createServer((socket) => {
      agent.sockets.push(socket);
      agent.writeLine = (line) => socket.write(line + '\n');
      let buf = Buffer.alloc(0);
      socket.on('data', (data) => {
        buf = Buffer.concat([buf, data]);
        let nl;
        while ((nl = buf.indexOf(0x0a)) >= 0) {
          const line = buf.subarray(0, nl).toString('utf8');
          buf = buf.subarray(nl + 1);
          agent.receive(line);
        }
      });
      socket.on('error', () => {});
      resolve(socket);
    });
  });
  await new Promise((resolve) => agent.server.listen(0, '127.0.0.1', resolve));
  agent.port = agent.server.address().port;
  agent.drop = () => {
    for (const s of agent.sockets) s.destroy();
  };
  agent.stop = () => {
    agent.drop();
    agent.server.close();
  };
  return agent;
}

// Polls attach-<role>.in in `dir` and appends its lines to attach-<role>.out.
export function fileAgent(dir, role, opts = {}) {
  const agent = new StandInAgent(opts);
  const inPath = path.join(dir, `attach-${role}.in`);
  const outPath = path.join(dir, `attach-${role}.out`);
  // The adapter empties the in file when it attaches; content that no longer begins with what
  // was seen before means the file was rewritten, so reading starts over.
  let seen = fs.existsSync(inPath) ? fs.readFileSync(inPath, 'latin1') : '';
  agent.writeLine = (line) => fs.appendFileSync(outPath, line + '\n');
  const timer = setInterval(() => {
    let content;
    try {
      content = fs.readFileSync(inPath, 'latin1');
    } catch {
      return;
    }
    if (!content.startsWith(seen)) seen = '';
    let fresh = content.slice(seen.length);
    const end = fresh.lastIndexOf('\n');
    if (end < 0) return;
    fresh = fresh.slice(0, end + 1);
    seen += fresh;
    for (const line of Buffer.from(fresh, 'latin1').toString('utf8').split('\n').slice(0, -1)) agent.receive(line);
  }, 10);
  agent.inPath = inPath;
  agent.outPath = outPath;
  agent.stop = () => clearInterval(timer);
  return agent;
}
