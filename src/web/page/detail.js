// The detail sheet of one target: state, a large chart of a chosen span, five figures,
// the target's outage log and its actions.

const DETAIL_SPANS = [600, 3600, 21600, 86400, 172800, 259200, 604800];
const detail = { id: null, range: 3600, hist: null, timer: null, lastAt: 0, lastKey: '' };

function openDetail(id, withLog) {
  ask('closeMenu');
  detail.id = id;
  detail.range = 3600;
  detail.hist = null;
  detail.lastKey = '';
  document.getElementById('detail').hidden = false;
  document.getElementById('d-log').open = !!withLog;
  fillDetailHead();
  drawDetailSpans();
  loadHistory(true);
  if (withLog) loadDetailEvents();
  clearInterval(detail.timer);
  detail.timer = setInterval(() => {
    loadHistory(false);
    if (document.getElementById('d-log').open) loadDetailEvents();
  }, 5000);
}

function closeDetail() {
  document.getElementById('detail').hidden = true;
  clearInterval(detail.timer);
  detail.id = null;
}

const detailTarget = () => S.snap && S.snap.targets.find(t => t.id === detail.id);

// Called with every status snapshot: the head follows the state; a vanished target closes it.
function fillDetailHead() {
  if (detail.id === null) return;
  const t = detailTarget();
  if (!t) { closeDetail(); return; }
  document.getElementById('d-name').textContent = t.name;
  const host = document.getElementById('d-host');
  host.textContent = t.host;
  host.hidden = t.host === t.name;
  const chip = document.getElementById('d-state');
  const age = durFa(S.snap.now - t.since);
  if (!t.enabled) { chip.textContent = 'متوقف'; chip.className = 'statechip'; }
  else if (t.state === 'up') { chip.textContent = 'وصل — ' + age; chip.className = 'statechip up'; }
  else if (t.state === 'down') { chip.textContent = 'قطع — ' + age; chip.className = 'statechip down'; }
  else { chip.textContent = 'در حال بررسی'; chip.className = 'statechip'; }
  document.getElementById('d-toggle').textContent = t.enabled ? 'توقف پایش' : 'ادامه پایش';
  document.getElementById('d-csv').href = '/api/export.csv?' + new URLSearchParams({ id: t.id, range: detail.range });
}

function drawDetailSpans() {
  const box = document.getElementById('d-spans');
  box.textContent = '';
  for (const s of DETAIL_SPANS) {
    box.appendChild(button(spanLabel(s), s === detail.range ? 'on' : '', () => {
      detail.range = s;
      drawDetailSpans();
      fillDetailHead();
      loadHistory(true);
    }));
  }
}

// A timed refresh of a span longer than a day waits 60 s after the last one.
async function loadHistory(now) {
  const id = detail.id, range = detail.range, key = id + '/' + range;
  if (id === null) return;
  if (!now && range > 86400 && key === detail.lastKey && Date.now() - detail.lastAt < 60000) return;
  detail.lastKey = key;
  detail.lastAt = Date.now();
  let h;
  try {
    h = await api('/api/history', undefined, { id, range });
  } catch (e) {
    return;
  }
  if (detail.id !== id || detail.range !== range) return;
  detail.hist = h;
  drawDetail();
  loadSmoke(document.getElementById('d-smoke'), id, h.now - range, h.now);
}

function drawDetail() {
  if (detail.id === null || !detail.hist) return;
  const h = detail.hist, s = h.summary || {};
  drawDetailChart(document.getElementById('d-chart'), h, detail.range);
  const smoke = document.getElementById('d-smoke');
  if (smoke.smoke && smoke.smoke.data) drawSmokeChart(smoke, smoke.smoke.data);
  const ms = v => (v === null || v === undefined ? '–' : fmtMs(v) + ' ms');
  document.getElementById('d-sent').textContent = s.sent ?? 0;
  document.getElementById('d-loss').textContent = s.loss === null || s.loss === undefined ? '–' : fmtPct(s.loss) + '%';
  document.getElementById('d-min').textContent = ms(s.min);
  document.getElementById('d-avg').textContent = ms(s.avg);
  document.getElementById('d-max').textContent = ms(s.max);
}

async function loadDetailEvents() {
  const id = detail.id;
  if (id === null) return;
  let a;
  try {
    a = await api('/api/events', undefined, { limit: 500, id });
  } catch (e) {
    return;
  }
  if (detail.id !== id) return;
  const box = document.getElementById('d-events');
  box.textContent = '';
  const evs = a.events || [];
  if (!evs.length) box.appendChild(el('div', 'muted', 'برای این دستگاه هنوز قطعیای ثبت نشده است.'));
  for (const ev of evs) box.appendChild(eventLine(ev));
}

function initDetail() {
  answer('detail', openDetail);
  const ov = document.getElementById('detail');
  ov.addEventListener('click', e => { if (e.target === ov) closeDetail(); });
  document.getElementById('d-close').onclick = closeDetail;
  document.addEventListener('keydown', e => {
    // Runs before the menu's own handler, so Escape first closes only an open menu.
    if (e.key === 'Escape' && !ov.hidden && !ask('menuOpen') && !(picker.el && !picker.el.hidden)) closeDetail();
  }, true);
  document.getElementById('d-log').addEventListener('toggle', e => { if (e.target.open) loadDetailEvents(); });
  document.getElementById('d-toggle').onclick = () => {
    const t = detailTarget();
    if (t) setEnabled(t.id, !t.enabled);
  };
  document.getElementById('d-rename').onclick = () => renameTarget(detail.id);
  document.getElementById('d-delete').onclick = () => deleteTarget(detail.id);
  document.getElementById('d-port').onclick = () => {
    const t = detailTarget();
    if (!t) return;
    closeDetail();
    ask('portScan', t.host);
  };
}
