// The report tab: period and device choice, the table with totals and sorting, the CSV
// file and printing.

const REPORT_COLS = [
  ['name', 'دستگاه'], ['sent', 'ارسال'], ['received', 'دریافت'], ['loss', 'قطعی بسته ٪'],
  ['min', 'کمترین ms'], ['avg', 'میانگین ms'], ['max', 'بیشترین ms'], ['jitter', 'جیتر ms'],
  ['p95', 'P95 ms'], ['outages', 'دفعات قطعی'], ['downtime', 'مدت قطعی'],
  ['longest', 'طولانیترین قطعی'], ['availability', 'دسترسپذیری ٪'], ['degraded', 'افت کیفیت'],
];
const REPORT_PERIODS = [
  ['3600', '۱ ساعت اخیر'], ['86400', '۲۴ ساعت اخیر'], ['172800', '۴۸ ساعت اخیر'],
  ['259200', '۷۲ ساعت اخیر'], ['604800', '۱ هفته اخیر'], ['2592000', '۳۰ روز اخیر'],
  ['7776000', '۹۰ روز اخیر'], ['31536000', '۱ سال اخیر'], ['315360000', 'همه دادههای موجود'],
  ['today', 'امروز'], ['yesterday', 'دیروز'], ['custom', 'بازه دلخواه…'],
];
const report = { answer: null, sortKey: null, asc: true };

// null means every target, so targets added later are chosen too.
function reportSelection() {
  const v = safeParse(localStorage.getItem('mv_repsel'));
  return Array.isArray(v) ? new Set(v.map(String)) : null;
}

function storeReportSelection(set) {
  const all = S.snap ? S.snap.targets.map(t => String(t.id)) : [];
  const isAll = set === null || (all.length > 0 && all.every(id => set.has(id)));
  localStorage.setItem('mv_repsel', isAll ? 'null' : JSON.stringify([...set]));
  reportDevicesSummary();
}

function chosenReportIds() {
  const sel = reportSelection();
  return (S.snap ? S.snap.targets : []).filter(t => sel === null || sel.has(String(t.id))).map(t => t.id);
}

function reportDevicesSummary() {
  const total = S.snap ? S.snap.targets.length : 0;
  const sel = reportSelection();
  const n = chosenReportIds().length;
  document.getElementById('rep-sum').textContent = 'دستگاهها: ' +
    (sel === null || n === total ? `همه (${total})` : `${n} از ${total}`);
}

// Fills the device check boxes (the tab being shown, or the search changing).
function prepareReportDevices() {
  const box = document.getElementById('rep-devs');
  const q = document.getElementById('rep-search').value.trim();
  const sel = reportSelection();
  const shown = q ? matchTargets(q) : (S.snap ? S.snap.targets : []);
  box.textContent = '';
  for (const t of shown) {
    const lab = el('label');
    const cb = el('input');
    cb.type = 'checkbox';
    cb.value = String(t.id);
    cb.checked = sel === null || sel.has(String(t.id));
    cb.onchange = () => {
      const cur = reportSelection() || new Set(S.snap.targets.map(x => String(x.id)));
      if (cb.checked) cur.add(cb.value); else cur.delete(cb.value);
      storeReportSelection(cur);
    };
    lab.append(cb, markMatch(t.name, q));
    if (t.host !== t.name) lab.appendChild(el('span', 'muted small ltr', `(${t.host})`));
    box.appendChild(lab);
  }
  const only = document.getElementById('rep-only');
  only.hidden = !q;
  only.textContent = `فقط همینها (${shown.length})`;
  only.onclick = () => {
    storeReportSelection(new Set(shown.map(t => String(t.id))));
    prepareReportDevices();
  };
  reportDevicesSummary();
}

function reportPeriod() {
  const v = document.getElementById('rep-period').value;
  const now = Date.now() / 1000;
  if (v === 'custom') {
    const from = dateFieldValue(document.getElementById('rep-from'));
    const to = dateFieldValue(document.getElementById('rep-to'));
    if (from === null || to === null || from >= to) return null;
    return { from, to };
  }
  const mid = new Date();
  mid.setHours(0, 0, 0, 0);
  const midnight = mid.getTime() / 1000;
  if (v === 'today') return { from: midnight, to: now };
  if (v === 'yesterday') return { from: midnight - 86400, to: midnight };
  return { from: now - +v, to: now };
}

function setReportCustomPeriod(from, to) {
  document.getElementById('rep-period').value = 'custom';
  document.getElementById('rep-custom').hidden = false;
  setDateField(document.getElementById('rep-from'), from);
  setDateField(document.getElementById('rep-to'), to);
}

async function makeReport() {
  const per = reportPeriod();
  if (!per) {
    notice('بازه دلخواه را درست وارد کنید («از» باید قبل از «تا» باشد)', 'err');
    return;
  }
  const ids = chosenReportIds();
  if (!ids.length) {
    notice('حداقل یک دستگاه را انتخاب کنید', 'err');
    return;
  }
  const btn = document.getElementById('rep-go');
  btn.disabled = true;
  btn.textContent = 'در حال محاسبه…';
  try {
    report.answer = await api('/api/report', undefined, { from: per.from, to: per.to, ids: ids.join(',') });
    report.sortKey = null;
    drawReport();
    fillReportSmoke();
  } catch (e) {
    noticeErr(e);
  } finally {
    btn.disabled = false;
    btn.textContent = 'تهیه گزارش';
  }
}

function reportTotals(rows) {
  let sent = 0, recv = 0, wsum = 0, wn = 0, outages = 0, av = 0, avn = 0;
  for (const r of rows) {
    sent += r.sent;
    recv += r.received;
    if (r.avg !== null) { wsum += r.avg * r.received; wn += r.received; }
    outages += r.outages;
    if (r.availability !== null) { av += r.availability; avn++; }
  }
  return {
    count: rows.length,
    loss: sent ? (100 * (sent - recv) / sent).toFixed(2) + '%' : '–',
    avg: wn ? (wsum / wn).toFixed(1) + ' ms' : '–',
    outages,
    availability: avn ? (av / avn).toFixed(2) + '%' : '–',
  };
}

function sortedReportRows() {
  const rows = report.answer.rows.slice();
  const k = report.sortKey;
  if (!k) return rows;
  const dir = report.asc ? 1 : -1;
  if (k === 'name') return rows.sort((a, b) => dir * nameCollator.compare(a.name, b.name));
  const num = v => (v === null || v === undefined ? -1 : v);
  return rows.sort((a, b) => dir * (num(a[k]) - num(b[k])));
}

const dec = (v, n) => (v === null || v === undefined ? '–' : v.toFixed(n));
const durOrDash = v => (v ? durFa(v) : '–');

function drawReport() {
  const a = report.answer, box = document.getElementById('rep-result');
  box.hidden = false;
  document.getElementById('rep-span').textContent =
    `از ${jDateTimeFa(a.from)} تا ${jDateTimeFa(a.to)} (${durFa(a.to - a.from)})`;
  const tot = reportTotals(a.rows);
  const totals = document.getElementById('rep-totals');
  totals.textContent = '';
  for (const [label, v] of [['تعداد دستگاه', tot.count], ['قطعی بسته کل', tot.loss],
    ['میانگین تأخیر کل', tot.avg], ['دفعات قطعی', tot.outages], ['میانگین دسترسپذیری', tot.availability]]) {
    const d = el('div');
    d.append(el('span', '', label), el('b', '', String(v)));
    totals.appendChild(d);
  }
  const table = document.getElementById('rep-table');
  table.textContent = '';
  const head = table.createTHead().insertRow();
  for (const [key, label] of REPORT_COLS) {
    const th = el('th', report.sortKey === key ? 'sorted' + (report.asc ? ' asc' : '') : '', label);
    th.onclick = () => {
      if (report.sortKey === key) report.asc = !report.asc;
      else { report.sortKey = key; report.asc = key === 'name'; }
      drawReport();
    };
    head.appendChild(th);
  }
  head.appendChild(el('th', '', 'لاگ'));
  const body = table.createTBody();
  for (const r of sortedReportRows()) {
    const tr = body.insertRow();
    const name = tr.insertCell();
    name.className = 'name';
    name.appendChild(el('b', '', r.name));
    // The blank keeps the host apart from the name in the right-to-left line.
    if (r.host !== r.name) { name.append(' '); name.appendChild(el('span', 'host muted small ltr', r.host)); }
    if (r.still_down) { name.append(' '); name.appendChild(el('span', 'tag down', 'قطع')); }
    const cell = (text, cls) => { const c = tr.insertCell(); c.textContent = text; if (cls) c.className = cls; };
    cell(String(r.sent));
    cell(String(r.received));
    cell(dec(r.loss, 2), r.loss >= 5 ? 'bad-t' : r.loss > 0 ? 'warn-t' : '');
    for (const k of ['min', 'avg', 'max', 'jitter', 'p95']) cell(dec(r[k], 1));
    cell(String(r.outages), r.outages ? 'warn-t' : '');
    cell(durOrDash(r.downtime));
    cell(durOrDash(r.longest));
    const av = r.availability;
    cell(dec(av, 2), av === null ? '' : av < 99 ? 'bad-t' : av < 99.9 ? 'warn-t' : '');
    cell(String(r.degraded || 0), r.degraded ? 'warn-t' : '');
    const log = tr.insertCell(), link = el('a', '', 'CSV');
    link.href = '/api/export.csv?' + new URLSearchParams({ id: r.id, from: a.from, to: a.to });
    log.appendChild(link);
  }
}

// h:mm:ss, or m:ss below an hour; empty for 0.
function hms(s) {
  s = Math.round(s || 0);
  if (!s) return '';
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  return h ? `${h}:${pad2(m)}:${pad2(sec)}` : `${m}:${pad2(sec)}`;
}

function reportCSVLines() {
  const a = report.answer;
  const lines = [['گزارش پایش شبکه Zozuv'], ['از', jDateTime(a.from), 'تا', jDateTime(a.to)],
    ['تهیهشده در', jDateTime(Date.now() / 1000)], [],
    ['دستگاه', 'IP', ...REPORT_COLS.slice(1, -1).map(c => c[1]), 'هنوز قطع', 'افت کیفیت']];
  for (const r of a.rows) {
    lines.push([r.name, r.host, r.sent, r.received, r.loss, r.min, r.avg, r.max, r.jitter, r.p95,
      r.outages, hms(r.downtime), hms(r.longest), r.availability, r.still_down ? 'بله' : '', r.degraded || 0]);
  }
  return lines;
}

function reportTitle() {
  const a = report.answer;
  return 'گزارش-Zozuv-' + jStamp(a.from) + '-تا-' + jStamp(a.to);
}

function printReport() {
  const a = report.answer;
  document.getElementById('rep-printtime').textContent =
    `از ${jDateTimeFa(a.from)} تا ${jDateTimeFa(a.to)} • تهیهشده: ${jDateTimeFa(Date.now() / 1000)}`;
  const old = document.title;
  document.title = reportTitle();
  addEventListener('afterprint', () => { document.title = old; }, { once: true });
  print();
}

function reportForTarget(id) {
  showTab('reports');
  localStorage.setItem('mv_repsel', JSON.stringify([String(id)]));
  document.getElementById('rep-search').value = '';
  prepareReportDevices();
  makeReport();
}

function initReports() {
  answer('report', reportForTarget);
  answer('reportPeriod', setReportCustomPeriod);
  const per = document.getElementById('rep-period');
  for (const [v, l] of REPORT_PERIODS) per.append(new Option(l, v));
  per.value = '86400';
  const from = document.getElementById('rep-from'), to = document.getElementById('rep-to');
  dateField(from);
  dateField(to);
  per.onchange = () => {
    const custom = per.value === 'custom';
    document.getElementById('rep-custom').hidden = !custom;
    if (custom && !from.dataset.ts) {
      const now = Date.now() / 1000;
      setDateField(from, now - 86400);
      setDateField(to, now);
    }
  };
  document.getElementById('rep-all').onclick = () => { storeReportSelection(null); prepareReportDevices(); };
  document.getElementById('rep-none').onclick = () => { storeReportSelection(new Set()); prepareReportDevices(); };
  const search = document.getElementById('rep-search');
  search.addEventListener('input', () => {
    document.getElementById('rep-devbox').open = true;
    prepareReportDevices();
  });
  attachSuggest(search, t => {
    search.value = '';
    storeReportSelection(new Set([String(t.id)]));
    prepareReportDevices();
    makeReport();
  });
  document.getElementById('rep-go').onclick = makeReport;
  document.getElementById('rep-csv').onclick = () => saveCSV(reportTitle() + '.csv', reportCSVLines());
  document.getElementById('rep-print').onclick = printReport;
}

// The distribution chart of one reported target over the report's period; the choice lists
// the reported targets by name (as text).
function fillReportSmoke() {
  const a = report.answer, sel = document.getElementById('rep-smoke-target');
  const keep = Number(sel.value);
  sel.textContent = '';
  for (const r of a.rows) {
    const o = el('option', '', r.host !== r.name ? `${r.name} (${r.host})` : r.name);
    o.value = String(r.id);
    sel.appendChild(o);
  }
  const box = document.getElementById('rep-smoke');
  box.hidden = !a.rows.length;
  if (!a.rows.length) return;
  if (a.rows.some(r => r.id === keep)) sel.value = String(keep);
  sel.onchange = () => loadSmoke(box, Number(sel.value), a.from, a.to);
  loadSmoke(box, Number(sel.value), a.from, a.to);
}
