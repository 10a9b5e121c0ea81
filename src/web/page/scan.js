// The IP-range scan tab ("اسکن شبکه"): the range field, the job's progress, filters by device
// kind, the search, the table of found devices in address order and adding them to monitoring.
// Names, vendors and information lines come from devices on the network: they are only ever
// written as text.

const DEVICE_KINDS = [
  ['pc', '💻', 'کامپیوتر / کارت شبکه LAN'],
  ['voip', '☎️', 'VoIP (تلفن تحت شبکه)'],
  ['virtual', '🧩', 'کارت شبکه مجازی'],
  ['camera', '📷', 'دوربین / NVR'],
  ['printer', '🖨️', 'پرینتر'],
  ['network', '🌐', 'تجهیزات شبکه'],
  ['mobile', '📱', 'موبایل / تبلت / Apple'],
  ['unknown', '❔', 'نامشخص'],
];
const kindOf = r => (DEVICE_KINDS.some(k => k[0] === r.kind) ? r.kind : 'unknown');
const kindInfo = key => DEVICE_KINDS.find(k => k[0] === key);

const scan = {
  job: null,
  filter: 'all',
  ui: null,
  rows: new Map(),     // ip -> row record, reused across redraws
  filters: new Map(),  // kind -> filter button
};

// Dotted IPv4 as a number, for the address order.
function ipKey(ip) {
  const p = String(ip).split('.');
  if (p.length !== 4) return Infinity;
  return p.reduce((n, o) => n * 256 + (+o || 0), 0);
}

function buildScanView() {
  const box = document.getElementById('scan-view');
  const ph = makePrintHead('گزارش اسکن شبکه');
  const form = el('form', 'row toolform noprint');
  const range = el('input', 'grow ltr');
  range.id = 'scan-range';
  range.placeholder = '192.168.1.0/24';
  range.setAttribute('aria-label', 'رنج IP');
  range.autocomplete = 'off';
  const start = el('button', 'primary', '▶ شروع اسکن');
  start.type = 'submit';
  start.id = 'scan-start';
  const stop = button('■ توقف', 'stop', () => scan.job.stop());
  stop.id = 'scan-stop';
  stop.hidden = true;
  form.append(range, start, stop);
  const hint = el('div', 'muted small noprint hint');
  hint.append('نمونه: ', el('bdi', 'ltr', '192.168.1.0/24'), ' ، ', el('bdi', 'ltr', '192.168.1.1-50'), ' ، ',
    el('bdi', 'ltr', '10.0.0.1-10.0.1.254'));
  const progress = makeProgress();
  progress.box.id = 'scan-progress';

  const tools = el('div', 'row scantools noprint');
  const filters = el('div', 'filters');
  filters.id = 'scan-filters';
  const search = el('input', 'search');
  search.id = 'scan-search';
  search.type = 'search';
  search.placeholder = 'جستجو در IP، نام، سازنده، MAC…';
  search.setAttribute('aria-label', 'جستجو');
  search.autocomplete = 'off';
  tools.append(filters, search);
  tools.hidden = true;

  const wrap = el('div', 'tablewrap');
  const table = el('table', 'data tooltable');
  table.id = 'scan-table';
  const head = table.createTHead().insertRow();
  for (const h of ['IP', 'نام دستگاه', 'نوع', 'سازنده کارت شبکه', 'MAC', 'ms', '']) {
    const th = el('th', '', h);
    head.appendChild(th);
  }
  head.lastChild.className = 'noprint';
  const body = table.createTBody();
  wrap.appendChild(table);
  wrap.hidden = true;

  const empty = el('div', 'empty', 'هیچ دستگاه فعالی در این رنج پیدا نشد.');
  empty.id = 'scan-empty';
  empty.hidden = true;
  const addAll = button('', 'primary noprint', addShownToMonitoring);
  addAll.id = 'scan-addall';
  addAll.hidden = true;
  const note = el('div', 'muted small toolnote');
  note.id = 'scan-note';
  note.hidden = true;
  const results = makeResultButtons(copyScan, saveScanCSV, printScan);
  results.hidden = true;

  box.append(ph.head, form, hint, progress.box, tools, wrap, empty, addAll, note, results);
  scan.ui = { range, start, stop, progress, tools, filters, search, wrap, body, empty, addAll, note, results, printTime: ph.time };

  form.addEventListener('submit', e => {
    e.preventDefault();
    scan.filter = 'all';
    scan.job.start('/api/scan/ip', { range: range.value });
  });
  search.addEventListener('input', renderScan);
}

// Results in address order, whatever order they came in.
function scanResults() {
  const d = scan.job.data;
  if (!d) return [];
  return d.results.slice().sort((a, b) => ipKey(a.ip) - ipKey(b.ip));
}

function scanMatches(r, q) {
  if (scan.filter !== 'all' && kindOf(r) !== scan.filter) return false;
  if (!q) return true;
  return [r.ip, r.name, r.vendor, r.mac, r.info].some(v => v && String(v).toLowerCase().includes(q));
}

function shownScanResults() {
  const q = scan.ui.search.value.trim().toLowerCase();
  return scanResults().filter(r => scanMatches(r, q));
}

function renderScan() {
  if (!scan.ui) return;
  const u = scan.ui, job = scan.job, d = job.data;
  setScanButtons(u.start, u.stop, job);
  const all = scanResults();
  setProgress(u.progress, job, `${all.length} دستگاه فعال`);
  const ended = d && d.status !== 'running';
  u.tools.hidden = all.length === 0;
  renderScanFilters(all);
  const shown = shownScanResults();
  u.wrap.hidden = all.length === 0;
  u.empty.hidden = !(ended && all.length === 0 && d.status !== 'error');

  const seen = new Set();
  let prev = null;
  for (const r of shown) {
    seen.add(r.ip);
    const row = scan.rows.get(r.ip) || makeScanRow(r.ip);
    fillScanRow(row, r);
    const next = prev ? prev.el.nextSibling : u.body.firstChild;
    if (next !== row.el) u.body.insertBefore(row.el, next);
    prev = row;
  }
  for (const [ip, row] of scan.rows) {
    if (!seen.has(ip)) { row.el.remove(); scan.rows.delete(ip); }
  }

  const open = shown.filter(r => !targetByHost(r.ip));
  u.addAll.hidden = !(ended && open.length > 0);
  const filtered = shown.length !== all.length;
  u.addAll.textContent = filtered ? `افزودن این ${shown.length} دستگاه به پایش` : 'افزودن همه به پایش';
  renderScanNote(ended ? d : null);
  u.results.hidden = all.length === 0;
}

function renderScanFilters(all) {
  const u = scan.ui;
  const counts = new Map();
  for (const r of all) counts.set(kindOf(r), (counts.get(kindOf(r)) || 0) + 1);
  if (scan.filter !== 'all' && !counts.has(scan.filter)) scan.filter = 'all';
  const keys = ['all', ...DEVICE_KINDS.map(k => k[0]).filter(k => counts.has(k))];
  let prev = null;
  for (const key of keys) {
    let b = scan.filters.get(key);
    if (!b) {
      b = button('', 'filter', () => { scan.filter = key; renderScan(); });
      b.dataset.kind = key;
      scan.filters.set(key, b);
    }
    if (key === 'all') {
      b.textContent = `همه (${all.length})`;
    } else {
      const [, icon, label] = kindInfo(key);
      b.textContent = `${icon} ${label} (${counts.get(key)})`;
    }
    b.classList.toggle('on', scan.filter === key);
    b.setAttribute('aria-pressed', String(scan.filter === key));
    const next = prev ? prev.nextSibling : u.filters.firstChild;
    if (next !== b) u.filters.insertBefore(b, next);
    prev = b;
  }
  for (const [key, b] of scan.filters) {
    if (!keys.includes(key)) { b.remove(); scan.filters.delete(key); }
  }
}

function makeScanRow(ip) {
  const tr = el('tr');
  tr.dataset.ip = ip;
  const cells = {};
  for (const c of ['ip', 'name', 'kind', 'vendor', 'mac', 'rtt', 'act']) {
    cells[c] = tr.insertCell();
    cells[c].className = 'c-' + c;
  }
  cells.ip.classList.add('ltr');
  cells.mac.classList.add('ltr', 'mono');
  cells.rtt.classList.add('ltr');
  cells.act.classList.add('noprint');
  const row = { el: tr, cells, key: '' };
  scan.rows.set(ip, row);
  return row;
}

// Rewrites a row only when something it shows changed, so a button under the pointer
// survives the polls.
function fillScanRow(row, r) {
  const monitored = !!targetByHost(r.ip);
  const key = JSON.stringify([r.name, r.name_src, r.kind, r.info, r.vendor, r.mac, r.rtt, monitored]);
  if (row.key === key) return;
  row.key = key;
  const c = row.cells;
  c.ip.textContent = r.ip;
  c.name.textContent = '';
  if (r.name) {
    c.name.appendChild(el('bdi', 'nm', r.name));
    if (r.name_src) c.name.appendChild(el('span', 'muted small src', ` (${r.name_src})`));
  } else {
    c.name.appendChild(el('span', 'muted', '—'));
  }
  const [, icon, label] = kindInfo(kindOf(r));
  c.kind.textContent = '';
  c.kind.appendChild(el('div', 'kd', `${icon} ${label}`));
  if (r.info) {
    const info = el('div', 'muted small info', r.info);
    info.dir = 'auto';
    c.kind.appendChild(info);
  }
  c.vendor.textContent = '';
  if (r.vendor) c.vendor.appendChild(el('bdi', '', r.vendor));
  c.mac.textContent = r.mac || '';
  c.rtt.textContent = fmtToolMs(r.rtt);
  c.act.textContent = '';
  if (monitored) {
    c.act.appendChild(el('span', 'tag ok', 'در پایش'));
  } else {
    c.act.appendChild(button('+ پایش', 'addone', () => addScanResults([r])));
  }
}

function renderScanNote(d) {
  const n = scan.ui.note;
  n.hidden = !d || d.status === 'error';
  if (n.hidden) return;
  let t = 'نام دستگاهها به ترتیب از NetBIOS (کامپیوترهای ویندوزی)، SNMP (تجهیزات شبکه و پرینترها)، ' +
    'mDNS (دستگاههای اپل، لینوکس و پرینترها) و DNS معکوس گرفته میشود؛ منبع هر نام کنار آن آمده است. ';
  const v = d.vendors || 0;
  t += v < 1000
    ? 'فهرست کامل سازندگان کارت شبکه هنوز دانلود نشده است، پس سازنده فقط برای چند سازنده شناختهشده نشان داده میشود.'
    : `فهرست سازندگان کارت شبکه: ${v} پیشوند MAC.`;
  n.textContent = t;
}

async function addScanResults(list) {
  const items = list.map(r => ({ host: r.ip, name: (r.name || '').slice(0, 80) }));
  let added = 0;
  try {
    // The add route takes at most 2000 hosts per request.
    for (let i = 0; i < items.length; i += 2000) {
      const ans = await api('/api/targets/add', { items: items.slice(i, i + 2000) });
      added += ans.added || 0;
    }
  } catch (e) {
    noticeErr(e);
  }
  if (added > 0) notice(`${added} دستگاه به پایش اضافه شد`, 'ok');
  await refreshStatus();
  renderScan();
}

function addShownToMonitoring() {
  addScanResults(shownScanResults().filter(r => !targetByHost(r.ip)));
}

// ---- copy, CSV, print ----

const SCAN_COLS = ['IP', 'نام دستگاه', 'منبع نام', 'نوع', 'سازنده کارت شبکه', 'MAC', 'ms', 'توضیحات'];
const scanFields = r => [r.ip, r.name || '', r.name_src || '', kindInfo(kindOf(r))[2], r.vendor || '', r.mac || '',
  r.rtt === null || r.rtt === undefined ? '' : Math.round(r.rtt * 10) / 10, r.info || ''];
const scanRangeText = () => scan.ui.range.value.trim();

// Tab-separated lines: they paste into a spreadsheet as columns and read well as text.
function copyScan() {
  const clean = v => String(v).replace(/[\t\r\n]+/g, ' ');
  const lines = [`IP scan ${scanRangeText()}  ${jDateTime(Date.now() / 1000)}`, SCAN_COLS.join('\t'),
    ...shownScanResults().map(r => scanFields(r).map(clean).join('\t'))];
  copyText(lines.join('\r\n'));
}

function saveScanCSV() {
  const now = Date.now() / 1000;
  const lines = [['اسکن شبکه', scanRangeText()], ['زمان', jDateTime(now)], [], SCAN_COLS,
    ...shownScanResults().map(scanFields)];
  saveCSV(`IP-Scan-${fileNamePart(scanRangeText())}-${jStamp(now)}.csv`, lines);
}

function printScan() {
  const now = Date.now() / 1000;
  const n = shownScanResults().length;
  printTool(scan.ui.printTime, `رنج: ${ltr(scanRangeText())} • ${jDateTimeFa(now)} • ${n} دستگاه فعال`,
    `IP-Scan-${fileNamePart(scanRangeText())}-${jStamp(now)}`);
}

// The suggested range of the information route fills an empty field once.
function scanSuggestRange(range) {
  const f = scan.ui && scan.ui.range;
  if (f && !f.value && range) f.value = range;
}

function initScan() {
  scan.job = new ToolJob(700, renderScan);
  buildScanView();
}
