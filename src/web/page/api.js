// Request helper, notices and the small formatting helpers that every view shares.

// GET without a body, else a JSON POST. Fails with the answer's error text, or
// "HTTP <status>" when the program gave none.
async function api(path, body, query) {
  if (query) path += '?' + new URLSearchParams(query).toString();
  const opt = { cache: 'no-store' };
  if (body !== undefined) {
    opt.method = 'POST';
    opt.headers = { 'Content-Type': 'application/json' };
    opt.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, opt);
  } catch (e) {
    throw new Error('ارتباط با برنامه برقرار نشد');
  }
  let data = {};
  try {
    data = await res.json();
  } catch (e) {
    data = {};
  }
  if (data === null || typeof data !== 'object') data = {};
  if (res.status < 200 || res.status > 299) throw new Error(data.error || 'HTTP ' + res.status);
  return data;
}

// A notice stacks at the window's edge: 4.5 s, errors 9 s.
function notice(text, kind) {
  const box = document.getElementById('notices');
  const n = document.createElement('div');
  n.className = 'notice' + (kind ? ' ' + kind : '');
  n.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  n.textContent = text;
  box.appendChild(n);
  setTimeout(() => n.remove(), kind === 'err' ? 9000 : 4500);
}
const noticeErr = e => notice(e && e.message ? e.message : String(e), 'err');

// ---- numbers and texts ----

// One decimal below 10, whole numbers from 10 on.
function fmtMs(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '–';
  return v < 10 ? v.toFixed(1) : String(Math.round(v));
}

// A percentage with one decimal only when it has a fraction.
function fmtPct(v) {
  if (v === null || v === undefined) return '–';
  const r = Math.round(v * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
}

function durFa(sec) {
  const s = Math.max(0, Math.trunc(sec));
  if (s < 60) return `${s} ثانیه`;
  if (s < 3600) return `${Math.trunc(s / 60)} دقیقه`;
  if (s < 86400) return `${Math.trunc(s / 3600)} ساعت و ${Math.trunc((s % 3600) / 60)} دقیقه`;
  return `${Math.trunc(s / 86400)} روز و ${Math.trunc((s % 86400) / 3600)} ساعت`;
}

const SPANS = [
  [300, '۵ دقیقه'], [600, '۱۰ دقیقه'], [1800, '۳۰ دقیقه'], [3600, '۱ ساعت'], [10800, '۳ ساعت'],
  [21600, '۶ ساعت'], [43200, '۱۲ ساعت'], [86400, '۲۴ ساعت'], [172800, '۴۸ ساعت'],
  [259200, '۷۲ ساعت'], [604800, '۱ هفته'],
];
const isOfferedSpan = s => SPANS.some(([v]) => v === s);

function spanLabel(s) {
  const hit = SPANS.find(([v]) => v === s);
  if (hit) return hit[1];
  if (s % 86400 === 0) return `${s / 86400} روز`;
  if (s % 3600 === 0) return `${s / 3600} ساعت`;
  return `${Math.round(s / 60)} دقیقه`;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// ---- colours and canvases ----

const COLOR_NAMES = ['alert', 'tile', 'bg', 'card', 'line', 'fg', 'muted', 'accent', 'ok', 'warn',
  'bad', 'off', 'soft'];
const colors = {};
function readColors() {
  const cs = getComputedStyle(document.documentElement);
  for (const n of COLOR_NAMES) colors[n] = cs.getPropertyValue('--' + n).trim();
}

// Sizes a canvas to its CSS box at the device's pixel ratio (only when the size changed)
// and returns a context that draws in CSS pixels.
function fitCanvas(cv, w, h) {
  const dpr = window.devicePixelRatio || 1;
  const pw = Math.max(1, Math.round(w * dpr)), ph = Math.max(1, Math.round(h * dpr));
  if (cv.width !== pw || cv.height !== ph) {
    cv.width = pw;
    cv.height = ph;
  }
  const ctx = cv.getContext('2d');
  ctx.setTransform(pw / w, 0, 0, ph / h, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

function withAlpha(color, a) {
  const ctx = withAlpha.ctx || (withAlpha.ctx = document.createElement('canvas').getContext('2d'));
  ctx.fillStyle = color;
  const c = ctx.fillStyle;  // normalised to #rrggbb or rgba()
  if (c.startsWith('#')) {
    const n = parseInt(c.slice(1), 16);
    return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${a})`;
  }
  return c.replace(/rgba?\(([^)]+)\)/, (m, p) => `rgba(${p.split(',').slice(0, 3).join(',')},${a})`);
}

const isWideScreen = () => Math.min(screen.width, innerWidth) >= 700;
