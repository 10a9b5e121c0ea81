// The tile menu (right click on a tile or a list row): chart span and target actions.

let menuEl = null;

function closeMenu() {
  if (menuEl) { menuEl.remove(); menuEl = null; }
}

function menuItem(text, fn, marked) {
  const b = el('button', 'it' + (marked ? ' mark' : ''), text);
  b.type = 'button';
  b.onclick = () => { closeMenu(); fn(); };
  return b;
}

function openTileMenu(id, x, y) {
  closeMenu();
  const t = S.snap && S.snap.targets.find(q => q.id === id);
  if (!t) return;
  const m = el('div', 'menu noprint');
  m.setAttribute('role', 'menu');
  const head = el('div', 'mh');
  head.append(el('b', '', t.name), el('small', '', t.host));
  m.append(head, el('div', 'sec', 'بازه زمانی این نمودار'));
  const spans = el('div', 'spans');
  const own = ownSpan(id);
  for (const [v, l] of SPANS) {
    const b = el('button', own === v ? 'on' : '', l);
    b.type = 'button';
    b.onclick = () => { closeMenu(); setOwnSpan(id, v); };
    spans.appendChild(b);
  }
  m.appendChild(spans);
  m.appendChild(menuItem(`مثل بقیه نمودارها (${spanLabel(wallState.range)})`, () => setOwnSpan(id, 0), !own));
  if (Object.keys(wallState.ranges).length)
    m.appendChild(menuItem('برگرداندن همه نمودارها به بازه پیشفرض', () => {
      wallState.ranges = {};
      saveWallState();
      renderWall(true);
    }));
  m.appendChild(menuItem(`اعمال ${spanLabel(effSpan(id))} به همه نمودارها`, () => {
    wallState.range = effSpan(id);
    wallState.ranges = {};
    saveWallState();
    renderWall(true);
  }));
  m.appendChild(el('hr'));
  m.appendChild(menuItem('نمودار بزرگ و جزئیات', () => openDetail(id)));
  m.appendChild(menuItem('لاگ قطع و وصل', () => openDetail(id, true)));
  m.appendChild(menuItem('گزارش این دستگاه', () => reportForTarget(id)));
  m.appendChild(el('hr'));
  m.appendChild(menuItem(t.enabled ? 'توقف پایش' : 'ادامه پایش', () => setEnabled(id, !t.enabled)));
  m.appendChild(menuItem('تغییر نام', () => renameTarget(id)));
  m.appendChild(menuItem('انتقال به ابتدا', () => moveTarget(id, null, true)));
  m.appendChild(menuItem('انتقال به انتها', () => moveTarget(id, null, false)));
  m.appendChild(menuItem('Trace (مسیر تا این دستگاه)', () => toolTrace(t.host)));
  m.appendChild(menuItem('اسکن پورت', () => toolPortScan(t.host)));
  m.appendChild(el('hr'));
  const del = menuItem('حذف', () => deleteTarget(id));
  del.classList.add('danger');
  m.appendChild(del);
  document.body.appendChild(m);
  menuEl = m;
  // Kept inside the window.
  const w = m.offsetWidth, h = m.offsetHeight;
  m.style.left = Math.max(4, Math.min(x - w, innerWidth - w - 4)) + 'px';
  m.style.top = Math.max(4, Math.min(y, innerHeight - h - 4)) + 'px';
}

function setOwnSpan(id, span) {
  if (span) wallState.ranges[id] = span;
  else delete wallState.ranges[id];
  saveWallState();
  renderWall(false);
  refreshWallData(false);
}

function initMenu() {
  document.addEventListener('pointerdown', e => { if (menuEl && !menuEl.contains(e.target)) closeMenu(); }, true);
  document.addEventListener('keydown', e => { if (e.key === 'Escape') closeMenu(); });
  addEventListener('scroll', closeMenu, true);
  addEventListener('resize', closeMenu);
  addEventListener('blur', closeMenu);
  document.documentElement.addEventListener('mouseleave', closeMenu);
}

// ---- target actions shared by the menu and the detail sheet ----

async function setEnabled(id, enabled) {
  try {
    await api('/api/targets/update', { id, enabled });
  } catch (e) {
    noticeErr(e);
  }
  await refreshStatus();
}

async function renameTarget(id) {
  const t = S.snap.targets.find(q => q.id === id);
  if (!t) return;
  const name = prompt('نام تازه', t.name);
  if (name === null || !name.trim()) return;
  try {
    await api('/api/targets/update', { id, name: name.trim() });
  } catch (e) {
    noticeErr(e);
  }
  await refreshStatus();
}

async function deleteTarget(id) {
  const t = S.snap.targets.find(q => q.id === id);
  if (!t) return;
  if (!confirm('«' + t.name + '» و تاریخچهاش حذف شود؟')) return;
  try {
    await api('/api/targets/delete', { id });
  } catch (e) {
    noticeErr(e);
    return;
  }
  closeDetail();
  if (wallState.ranges[id] || wallState.layout[id]) {
    delete wallState.ranges[id];
    delete wallState.layout[id];
    saveWallState();
  }
  await refreshStatus();
}
