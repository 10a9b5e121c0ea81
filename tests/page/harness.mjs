// Test scaffolding: crafted data folders, the real zozuv on a free loopback port, and
// Debian's chromium through playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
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
    // An empty vendor-list address: the program never downloads the list in a test.
    this.proc = spawn(BIN, ['-data', this.dir, '-port', String(this.port), '-no-browser'],
      { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ZOZUV_VENDOR_URL: '' } });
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
