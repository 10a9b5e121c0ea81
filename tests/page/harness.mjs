// Test scaffolding: crafted data folders, the real zozuv on a free loopback port, and
// Debian's chromium through playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const BIN = process.env.ZOZUV_BIN;
export const BUILD = process.env.ZOZUV_BUILD || os.tmpdir();
const tempDirs = [];

export function tempDir(prefix) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(d);
  return d;
}

export function removeTempDirs() {
  for (const d of tempDirs) fs.rmSync(d, { recursive: true, force: true });
}

const pad = n => String(n).padStart(2, '0');
const localDay = ts => {
  const d = new Date(ts * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

// samples: [[unixSeconds, ms or NaN], ...]; written as 12-byte records per local day.
export function writeSamples(dir, id, samples) {
  const byDay = new Map();
  for (const s of samples) {
    const day = localDay(s[0]);
    if (!byDay.has(day)) byDay.set(day, []);
    byDay.get(day).push(s);
  }
  for (const [day, list] of byDay) {
    const buf = Buffer.alloc(12 * list.length);
    list.forEach(([ts, ms], i) => {
      buf.writeDoubleLE(ts, 12 * i);
      buf.writeFloatLE(ms, 12 * i + 8);
    });
    const folder = path.join(dir, 'samples', day);
    fs.mkdirSync(folder, { recursive: true });
    fs.appendFileSync(path.join(folder, `${id}.bin`), buf);
  }
}

export function writeEvents(dir, events, append = false) {
  const text = events.map(e => JSON.stringify(e)).join('\n') + '\n';
  (append ? fs.appendFileSync : fs.writeFileSync)(path.join(dir, 'events.jsonl'), text);
}

export function makeDataDir({ targets, cfg, events, samples, ui }) {
  const dir = tempDir('zozuv-page-data-');
  const nextId = targets.reduce((m, t) => Math.max(m, t.id), 0) + 1;
  const conf = { next_id: nextId, targets, cfg: { interval: 1, timeout_ms: 1000, fail_threshold: 3, retention_days: 30, ...cfg } };
  if (ui) conf.ui = ui;
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify(conf, null, 2));
  if (events) writeEvents(dir, events);
  for (const [id, list] of Object.entries(samples || {})) writeSamples(dir, id, list);
  return dir;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Polls fn until it returns a truthy value; the cap is generous and only guards a hang.
export async function until(fn, what, capMs = 20000) {
  const end = Date.now() + capMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`gave up waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise(r => setTimeout(r, 100));
  }
}

export class Server {
  constructor(dir, port) {
    this.dir = dir;
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
    this.proc = null;
  }

  static async start(dir) {
    const s = new Server(dir, await freePort());
    await s.run();
    return s;
  }

  async run() {
    // No vendor list download, and the secret key file in a folder of the test's own.
    if (!this.configHome) this.configHome = tempDir('zozuv-page-config-');
    const env = { ...process.env, ZOZUV_VENDOR_URL: '', XDG_CONFIG_HOME: this.configHome };
    this.proc = spawn(BIN, ['-data', this.dir, '-port', String(this.port), '-no-browser'], { stdio: ['ignore', 'ignore', 'pipe'], env });
    this.stderr = '';
    this.proc.stderr.on('data', d => { this.stderr += d; });
    this.exited = new Promise(r => this.proc.once('exit', r));
    await until(async () => (await fetch(this.url + '/api/status')).ok, 'the program to answer');
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
  }

  async get(route) {
    const r = await fetch(this.url + route);
    return r.json();
  }

  async post(route, body) {
    const r = await fetch(this.url + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return r.json();
  }
}

// Playwright refuses --user-data-dir among the launch arguments, so every case gets a
// persistent context of its own on a fresh profile folder: nothing leaks between cases.
export async function openContext(options = {}) {
  const profile = tempDir('zozuv-page-chromium-');
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 800 },
    locale: 'fa-IR',
    ...options,
  });
}

// A real SMTP server (aiosmtpd under Debian's /usr/bin/python3, tests/support/smtp_peer.py) on
// loopback; messages() reads back what it received.
export async function startSmtpPeer(opts = {}) {
  const out = tempDir('zozuv-page-smtp-');
  const script = new URL('../support/smtp_peer.py', import.meta.url).pathname;
  const proc = spawn('/usr/bin/python3', [script, JSON.stringify({ ...opts, out })], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', d => { stderr += d; });
  const exited = new Promise(r => proc.once('exit', r));
  const port = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', d => {
      text += d;
      const m = /PORT (\d+)/.exec(text);
      if (m) resolve(+m[1]);
    });
    proc.once('exit', () => reject(new Error('the SMTP peer did not start: ' + stderr)));
  });
  return {
    port,
    messages() {
      const list = [];
      for (let n = 1; fs.existsSync(path.join(out, `msg-${n}.json`)); n++) {
        list.push(JSON.parse(fs.readFileSync(path.join(out, `msg-${n}.json`), 'utf8')));
      }
      return list;
    },
    async stop() {
      proc.stdin.end();
      const t = setTimeout(() => proc.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(t);
    },
  };
}

// A small HTTP server on loopback standing in for an SMS gateway: answer(req) gives
// [status, body]; every request's URL is kept.
export async function startGateway(answer) {
  const seen = [];
  const srv = http.createServer((req, res) => {
    seen.push(req.url);
    const [status, body] = answer(req);
    res.writeHead(status, { 'Content-Type': 'text/plain' });
    res.end(body);
  });
  await new Promise(r => srv.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${srv.address().port}`,
    seen,
    stop: () => new Promise(r => srv.close(r)),
  };
}
