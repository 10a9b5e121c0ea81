// The list tab: the add form, the bulk box and one reusable row per target.

const listRows = new Map();  // target id -> {el, dot, name, host, cv, last, avg, loss}

function makeRow(t) {
  const row = el('div', 'trow');
  row.dataset.id = t.id;
  row.tabIndex = 0;
  row.setAttribute('role', 'button');
  const dot = el('span', 'dot');
  const nm = el('div', 'nm'), name = el('b'), host = el('small');
  nm.append(name, host);
  const cv = el('canvas');
  const last = el('div', 'num last'), avg = el('div', 'num avg'), loss = el('div', 'num loss');
  row.append(dot, nm, cv, last, avg, loss);
  row.addEventListener('click', () => ask('detail', +row.dataset.id));
  row.addEventListener('keydown', e => { if (e.key === 'Enter') ask('detail', +row.dataset.id); });
  row.addEventListener('contextmenu', e => { e.preventDefault(); ask('menu', +row.dataset.id, e.clientX, e.clientY); });
  row.addEventListener('pointerdown', e => reorderPress(e, row, document.getElementById('targets'), 'y'));
  const rec = { el: row, dot, name, host, cv, last, avg, loss };
  listRows.set(t.id, rec);
  return rec;
}

function renderList() {
  if (!S.snap) return;
  const box = document.getElementById('targets');
  const targets = S.snap.targets;
  document.getElementById('list-empty').hidden = targets.length > 0;
  box.hidden = targets.length === 0;
  const seen = new Set();
  let prev = box.querySelector('.head');
  for (const t of targets) {
    seen.add(t.id);
    const r = listRows.get(t.id) || makeRow(t);
    const down = t.enabled && t.state === 'down';
    r.el.classList.toggle('down', down);
    r.el.classList.toggle('paused', !t.enabled);
    r.dot.className = 'dot' + (!t.enabled ? '' : t.state === 'up' ? ' up' : down ? ' down' : '');
    r.name.textContent = t.name;
    r.host.textContent = t.host !== t.name ? t.host : '';
    r.last.textContent = targetValueText(t);
    r.last.className = 'num last' + (down ? ' bad-t' : '');
    r.avg.textContent = t.avg === null || t.avg === undefined ? '–' : fmtMs(t.avg) + ' ms';
    r.loss.textContent = t.loss === null || t.loss === undefined ? '–' : fmtPct(t.loss) + '%';
    r.loss.className = 'num loss' + (t.loss >= 20 ? ' bad-t' : t.loss > 0 ? ' warn-t' : '');
    if (prev.nextSibling !== r.el) box.insertBefore(r.el, prev.nextSibling);
    prev = r.el;
  }
  for (const [id, r] of listRows) {
    if (!seen.has(id)) { r.el.remove(); listRows.delete(id); }
  }
  if (S.tab === 'list') drawListBars();
}

function drawListBars() {
  for (const t of S.snap.targets) {
    const r = listRows.get(t.id);
    if (r) drawBars(r.cv, t.spark);
  }
}

// Several hosts may be typed at once, separated by blanks, commas or Arabic commas.
function addFormItems(hostText, name) {
  const hosts = hostText.split(/[\s,،]+/).filter(Boolean);
  return hosts.map(h => ({ host: h, name: hosts.length === 1 ? name : '' }));
}

const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

// One target per line: "name (host)", or pieces where the IPv4-looking one is the host.
function bulkItems(text) {
  const items = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const m = /^(.*\S)\s+\(([^()]+)\)$/.exec(line);
    if (m) {
      items.push({ host: m[2].trim(), name: m[1].trim() });
      continue;
    }
    const parts = line.split(/[\s,;،]+/).filter(Boolean);
    let hi = parts.findIndex(p => IPV4.test(p));
    if (hi < 0) hi = 0;
    const host = parts[hi];
    items.push({ host, name: parts.filter((_, i) => i !== hi).join(' ') });
  }
  return items;
}

function initList() {
  const form = document.getElementById('add-form');
  form.onsubmit = async e => {
    e.preventDefault();
    const hostF = document.getElementById('add-host'), nameF = document.getElementById('add-name');
    const items = addFormItems(hostF.value, nameF.value.trim());
    if (!items.length) { hostF.focus(); return; }
    try {
      const a = await api('/api/targets/add', { items });
      if (a.added === 0) notice('این دستگاه قبلاً اضافه شده است', 'err');
      else { hostF.value = ''; nameF.value = ''; }
      await refreshStatus();
    } catch (err) {
      noticeErr(err);
    }
  };
  document.getElementById('bulk-add').onclick = async () => {
    const box = document.getElementById('bulk');
    const items = bulkItems(box.value);
    if (!items.length) return;
    try {
      const a = await api('/api/targets/add', { items });
      notice(`${a.added} دستگاه اضافه شد`, 'ok');
      box.value = '';
      await refreshStatus();
    } catch (err) {
      noticeErr(err);
    }
  };
}
