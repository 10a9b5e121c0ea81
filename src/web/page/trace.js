// The trace tab ("Trace"): a continuous route trace to a host, polled every second, with each
// hop's counts, times and its last 40 results, the names of the routers, and the copy, CSV and
// print of the result. Router names come from the network: they are only ever written as text.

const trace = { job: null, ui: null, rows: new Map() };

function buildTraceView() {
  const box = document.getElementById('trace-view');
  const ph = makePrintHead('گزارش Trace (مسیریابی)');
  const form = el('form', 'row toolform noprint');
  const host = el('input', 'grow ltr');
  host.id = 'trace-host';
  host.placeholder = 'IP یا نام دستگاه مقصد';
  host.setAttribute('aria-label', 'مقصد');
  const hops = el('select');
  hops.id = 'trace-hops';
  hops.setAttribute('aria-label', 'حداکثر گام');
  for (const n of [15, 30, 64]) hops.append(new Option(`حداکثر ${n} گام`, String(n)));
  hops.value = '30';
  const go = button('Trace', 'primary', () => {
    if (trace.job.running) trace.job.stop();
    else startTrace();
  });
  go.id = 'trace-btn';
  form.append(host, hops, go);

  const status = el('div', 'tracestatus');
  status.id = 'trace-status';
  status.hidden = true;
  const wrap = el('div', 'tablewrap');
  const table = el('table', 'data tooltable tracetable');
  table.id = 'trace-table';
  const head = table.createTHead().insertRow();
  for (const h of ['گام', 'IP', 'نام', 'قطعی ٪', 'ارسال', 'دریافت', 'آخرین', 'میانگین', 'بهترین', 'بدترین', '۴۰ نتیجه اخیر']) {
    head.appendChild(el('th', '', h));
  }
  const body = table.createTBody();
  wrap.appendChild(table);
  wrap.hidden = true;
  const results = makeResultButtons(copyTrace, saveTraceCSV, printTrace);
  results.hidden = true;

  box.append(ph.head, form, status, wrap, results);
  trace.ui = { host, hops, go, status, wrap, body, results, printTime: ph.time };

  form.addEventListener('submit', e => {
    e.preventDefault();
    startTrace();
  });
  attachSuggest(host, t => {
    host.value = t.host;
    startTrace();
  });
}

// A host typed as a target's name (in any case) traces that target's host.
function traceHostFor(text) {
  const q = text.trim().toLowerCase();
  const t = S.snap && q ? S.snap.targets.find(x => x.name.toLowerCase() === q) : null;
  return t ? t.host : text.trim();
}

function startTrace() {
  const u = trace.ui;
  trace.job.start('/api/trace', { host: traceHostFor(u.host.value), max_hops: +u.hops.value });
}

// The hop's loss in percent, or null when nothing was sent.
const hopLoss = h => (h.sent > 0 ? (100 * (h.sent - h.recv)) / h.sent : null);

function traceTarget() {
  const d = trace.job.data;
  const tg = (d && d.target) || {};
  return { host: tg.host || '', ip: tg.ip || '', rounds: tg.rounds || 0 };
}

// The monitored target at the destination, by its address or by the host as typed.
function traceDestTarget(tg) {
  return targetByHost(tg.ip) || targetByHost(tg.host);
}

function renderTrace() {
  if (!trace.ui) return;
  const u = trace.ui, job = trace.job, d = job.data;
  u.go.textContent = job.running ? 'توقف' : 'Trace';
  u.go.classList.toggle('primary', !job.running);
  u.go.classList.toggle('stop', job.running);
  renderTraceStatus();
  const hops = d ? d.results : [];
  u.wrap.hidden = hops.length === 0;
  u.results.hidden = hops.length === 0;
  const seen = new Set();
  let prev = null;
  for (const h of hops) {
    seen.add(h.hop);
    const row = trace.rows.get(h.hop) || makeHopRow(h.hop);
    fillHopRow(row, h);
    const next = prev ? prev.el.nextSibling : u.body.firstChild;
    if (next !== row.el) u.body.insertBefore(row.el, next);
    prev = row;
  }
  for (const [n, row] of trace.rows) {
    if (!seen.has(n)) { row.el.remove(); trace.rows.delete(n); }
  }
  drawTraceBars();
}

function renderTraceStatus() {
  const s = trace.ui.status, job = trace.job, d = job.data;
  s.textContent = '';
  s.hidden = !job.starting && !d;
  if (s.hidden) return;
  if (job.starting) {
    s.append(el('span', 'muted', 'در حال پیدا کردن مسیر…'));
    return;
  }
  const tg = traceTarget();
  const line = el('div', 'row');
  if (d.status === 'running') {
    line.append(el('span', 'live', '● زنده'), el('span', 'muted', `بهروزرسانی هر ۳ ثانیه — دور ${tg.rounds}`));
  } else if (d.status === 'error') {
    line.append(el('span', 'bad-t', 'خطا: ' + d.error));
  } else {
    line.append(el('span', 'stopped', `■ متوقف شد (${tg.rounds} دور)`));
  }
  const dest = el('span', 'dest');
  dest.append('مقصد: ', el('bdi', 'ltr', tg.host));
  if (tg.ip && tg.ip !== tg.host) dest.append(' (', el('bdi', 'ltr', tg.ip), ')');
  const t = traceDestTarget(tg);
  if (t) dest.append(' — ', el('b', '', t.name));
  line.append(dest);
  const hops = d.results;
  const last = hops.length ? hops[hops.length - 1] : null;
  if (last && last.reached) line.append(el('span', 'ok-t', `✓ ${last.hop} گام تا مقصد`));
  else if (last && last.note === 'unreachable') line.append(el('span', 'bad-t', 'مقصد در دسترس نیست'));
  else line.append(el('span', 'warn-t', 'هنوز به مقصد نرسیده'));
  s.append(line);
}

function makeHopRow(n) {
  const tr = el('tr');
  tr.dataset.hop = n;
  const c = {};
  // The headings go with the cells too, for the narrow layout where each hop is a card.
  const labels = { loss: 'قطعی ٪', sent: 'ارسال', recv: 'دریافت', last: 'آخرین', avg: 'میانگین', best: 'بهترین', worst: 'بدترین' };
  for (const k of ['hop', 'ip', 'name', 'loss', 'sent', 'recv', 'last', 'avg', 'best', 'worst', 'hist']) {
    c[k] = tr.insertCell();
    c[k].className = 'c-' + k;
    if (labels[k]) c[k].dataset.l = labels[k];
  }
  c.ip.classList.add('ltr');
  for (const k of ['last', 'avg', 'best', 'worst']) c[k].classList.add('ltr');
  const cv = el('canvas', 'histbars');
  c.hist.appendChild(cv);
  const row = { el: tr, c, cv, hist: null };
  trace.rows.set(n, row);
  return row;
}

function fillHopRow(row, h) {
  const c = row.c;
  c.hop.textContent = h.hop;
  c.ip.textContent = h.ip || '*';
  c.name.textContent = '';
  const t = targetByHost(h.ip);
  if (t) {
    c.name.appendChild(el('b', 'nm', t.name));
    if (h.name) c.name.appendChild(el('div', 'muted small ltr', h.name));
  } else if (h.name) {
    c.name.appendChild(el('bdi', 'nm ltr', h.name));
  } else if (!h.ip) {
    c.name.appendChild(el('span', 'muted', 'بدون پاسخ'));
  }
  if (h.note === 'unreachable') c.name.append(' ', el('span', 'tag down', 'unreachable'));
  const loss = hopLoss(h);
  c.loss.textContent = loss === null ? '–' : fmtPct(loss);
  c.loss.className = 'c-loss' + (loss === null ? '' : loss >= 20 ? ' bad-t' : loss > 0 ? ' warn-t' : '');
  c.sent.textContent = h.sent;
  c.recv.textContent = h.recv;
  c.last.textContent = fmtToolMs(h.last);
  c.avg.textContent = fmtToolMs(h.avg);
  c.best.textContent = fmtToolMs(h.best);
  c.worst.textContent = fmtToolMs(h.worst);
  row.hist = h.hist || [];
}

function drawTraceBars() {
  if (S.tab !== 'trace') return;
  for (const row of trace.rows.values()) drawBars(row.cv, row.hist, 40);
}

// ---- copy, CSV, print ----

// The name a hop is known by: the monitored target's, else the resolved one.
function hopName(h) {
  const t = targetByHost(h.ip);
  return t ? t.name : h.name || '';
}

const wholeMs = v => (v === null || v === undefined ? '-' : String(Math.round(v)));

// A plain-text table for pasting elsewhere, in fixed columns.
function traceText() {
  const tg = traceTarget();
  const hops = trace.job.data.results;
  const r = (v, n) => String(v).padStart(n), l = (v, n) => String(v).padEnd(n);
  const lines = [`Trace ${tg.host}${tg.ip && tg.ip !== tg.host ? ` [${tg.ip}]` : ''}  ${jDateTime(Date.now() / 1000)} (${tg.rounds} rounds)`,
    [r('#', 2), l('IP', 15), r('Loss%', 5), r('Sent', 4), r('Recv', 4), r('Last', 4), r('Avg', 4), r('Best', 4), r('Worst', 5), 'Name'].join('  ')];
  for (const h of hops) {
    const loss = hopLoss(h);
    lines.push([r(h.hop, 2), l(h.ip || '*', 15), r(loss === null ? '-' : Math.round(loss), 5), r(h.sent, 4), r(h.recv, 4),
      r(wholeMs(h.last), 4), r(wholeMs(h.avg), 4), r(wholeMs(h.best), 4), r(wholeMs(h.worst), 5), hopName(h)].join('  ').trimEnd());
  }
  return lines.join('\r\n');
}

function copyTrace() {
  copyText(traceText());
}

function traceCSVLines(now) {
  const tg = traceTarget();
  const lines = [['Trace', tg.host, tg.ip], ['زمان', jDateTime(now)], [],
    ['گام', 'IP', 'نام', 'قطعی ٪', 'ارسال', 'دریافت', 'آخرین', 'میانگین', 'بهترین', 'بدترین']];
  for (const h of trace.job.data.results) {
    const loss = hopLoss(h);
    lines.push([h.hop, h.ip || '*', hopName(h), loss === null ? '' : loss.toFixed(1), h.sent, h.recv,
      h.last, h.avg, h.best, h.worst]);
  }
  return lines;
}

const traceFileBase = now => `Trace-${fileNamePart(traceTarget().host)}-${jStamp(now)}`;

function saveTraceCSV() {
  const now = Date.now() / 1000;
  saveCSV(traceFileBase(now) + '.csv', traceCSVLines(now));
}

function printTrace() {
  const now = Date.now() / 1000;
  const tg = traceTarget();
  const t = traceDestTarget(tg);
  let dest = 'مقصد: ' + ltr(tg.host);
  if (tg.ip && tg.ip !== tg.host) dest += ` (${ltr(tg.ip)})`;
  if (t) dest += ' — ' + t.name;
  printTool(trace.ui.printTime, `${dest} • ${jDateTimeFa(now)} • ${tg.rounds} دور سنجش`, traceFileBase(now));
}

// The tile menu hands a target's host over: the trace to it starts at once.
function toolTrace(host) {
  showTab('trace');
  trace.ui.host.value = host;
  startTrace();
}

function initTrace() {
  answer('trace', toolTrace);
  trace.job = new ToolJob(1000, renderTrace);
  buildTraceView();
}
