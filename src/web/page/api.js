// What every view shares: the requests (JSON, a file upload, following a job), notices, the
// small formatting helpers, CSV cells and downloads, form fields and buttons. Views call only
// into shared files like this one, never into each other; what one view asks of another goes
// through `ask` below.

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

// Sends a file as the body of a POST. The decoded answer, or an error with the program's words.
async function uploadFile(path, file) {
  let res;
  try {
    res = await fetch(path, {
      method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file, cache: 'no-store',
    });
  } catch (e) {
    throw new Error('ارتباط با برنامه برقرار نشد');
  }
  let data;
  try {
    data = await res.json();
  } catch (e) {
    throw new Error('پاسخ نامعتبر');
  }
  if (data === null || typeof data !== 'object') throw new Error('پاسخ نامعتبر');
  if (!res.ok) throw new Error(data.error || 'HTTP ' + res.status);
  return data;
}

// A button that opens the file chooser of a hidden file field; `fn` gets the chosen files. The
// field is emptied at once, so choosing the same file again is noticed.
function pickFiles(buttonId, inputId, fn) {
  const input = document.getElementById(inputId);
  document.getElementById(buttonId).onclick = () => input.click();
  input.onchange = () => {
    const files = [...input.files];
    input.value = '';
    if (files.length) fn(files);
  };
}

// Adds a line to a log box, which shows from its first line on; the line, for later changes.
function logLine(boxId, text, cls) {
  const log = document.getElementById(boxId);
  log.hidden = false;
  const line = el('div', cls, text);
  log.appendChild(line);
  return line;
}

// Reads a job every `every` ms (the first time after `first` ms) until it is no longer running;
// `each` sees every read-out and ends the polling early by returning false. Resolves to the
// last read-out.
async function pollJob(id, every, each, first = every) {
  for (let wait = first; ; wait = every) {
    await new Promise(r => setTimeout(r, wait));
    const job = await api('/api/job', undefined, { id });
    if (each && each(job) === false) return job;
    if (job.status !== 'running') return job;
  }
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

// A button made with its text and handler.
function button(text, cls, fn) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (fn) b.onclick = fn;
  return b;
}

// ---- forms ----

// Form fields named by a prefix and a key: a check box holds a boolean, any other a text.
function fillForm(prefix, keys, values) {
  for (const k of keys) {
    const f = document.getElementById(prefix + k);
    if (f.type === 'checkbox') f.checked = !!values[k];
    else f.value = values[k] === null || values[k] === undefined ? '' : values[k];
  }
}

function readForm(prefix, keys) {
  const body = {};
  for (const k of keys) {
    const f = document.getElementById(prefix + k);
    body[k] = f.type === 'checkbox' ? f.checked : f.value;
  }
  return body;
}

// A stored password or key never comes to the page: its field stays empty and says whether one
// is stored; an empty field leaves the stored one as it is.
const SECRET_STORED = 'ذخیره شده — برای تغییر، مقدار تازه را بنویسید';
function secretField(input, stored) {
  input.value = '';
  input.placeholder = stored ? SECRET_STORED : '';
}

// ---- files made in the page ----

// A field in double quotes (inner quotes doubled) when it holds a quote, a comma or a line break.
function csvCell(v) {
  const t = v === null || v === undefined ? '' : String(v);
  return /[",\r\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

function downloadText(name, text, type) {
  const a = el('a');
  a.href = URL.createObjectURL(new Blob([text], { type }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
}

// A CSV file made in the page: a byte-order mark (so spreadsheet programs read it as UTF-8) and
// CR LF line ends; each line is a list of fields, quoted here.
function saveCSV(fileName, lines) {
  const text = lines.map(l => l.map(csvCell).join(',')).join('\r\n');
  downloadText(fileName, '\ufeff' + text + '\r\n', 'text/csv;charset=utf-8');
}

// ---- between views ----

// A view answers the requests of other views by name (open a target's sheet, hand a host to a
// tool...), so that no view calls into another one's file.
const answers = new Map();
const answer = (name, fn) => answers.set(name, fn);
function ask(name, ...args) {
  const fn = answers.get(name);
  return fn ? fn(...args) : undefined;
}

// What a tile or a list row shows of a target's last probe.
function targetValueText(t) {
  if (!t.enabled) return 'متوقف';
  if (t.state === 'down') return 'قطع';
  return t.last === null || t.last === undefined ? '–' : fmtMs(t.last) + ' ms';
}

// What a quality event measured against its limit: "تلفات 40٪ (آستانه 10٪)" or
// "تأخیر میانه 412.5 ms (آستانه 100 ms)".
function qualityFigure(ev) {
  const n = x => String(Math.round((x || 0) * 10) / 10);
  return ev.measure === 'loss' ? `تلفات ${n(ev.value)}٪ (آستانه ${n(ev.limit)}٪)`
    : `تأخیر میانه ${n(ev.value)} ms (آستانه ${n(ev.limit)} ms)`;
}

// An event as a line of a log (the events tab, the detail sheet).
function eventLine(ev) {
  const line = el('div', 'evline');
  const p = jParts(ev.ts);
  const time = el('time', '', `${p.y}/${pad2(p.m)}/${pad2(p.d)} ${pad2(p.h)}:${pad2(p.mi)}`);
  const tag = ev.kind === 'down' ? el('span', 'tag down', 'قطع شد')
    : ev.kind === 'up' ? el('span', 'tag up', 'وصل شد')
    : ev.kind === 'degraded' ? el('span', 'tag warn', 'افت کیفیت')
    : ev.kind === 'recovered' ? el('span', 'tag up', 'رفع افت کیفیت') : el('span', 'tag', 'پایان داده');
  const who = el('span');
  who.appendChild(el('b', '', ev.name));
  if (ev.host && ev.host !== ev.name) {
    who.append(' ');
    who.appendChild(el('span', 'host', ev.host));
  }
  line.append(time, tag, who);
  if (ev.kind === 'up' || ev.kind === 'end') {
    let t = ' — مدت قطعی: ' + durFa(ev.duration || 0);
    if (ev.kind === 'end') t += ' (تا پایان دادههای واردشده)';
    line.appendChild(el('span', 'muted', t));
  }
  if (ev.kind === 'degraded') line.appendChild(el('span', 'muted', ' — ' + qualityFigure(ev)));
  if (ev.kind === 'recovered') line.appendChild(el('span', 'muted', ' — مدت افت کیفیت: ' + durFa(ev.duration || 0)));
  return line;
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
