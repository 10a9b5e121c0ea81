// The tile menu (right click on a tile or a list row): chart span and target actions.

let menuEl = null;

function closeMenu() {
  if (menuEl) { menuEl.remove(); menuEl = null; }
}

function menuItem(text, fn, marked) {
  return button(text, 'it' + (marked ? ' mark' : ''), () => { closeMenu(); fn(); });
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
    spans.appendChild(button(l, own === v ? 'on' : '', () => { closeMenu(); setOwnSpan(id, v); }));
  }
  m.appendChild(spans);
  m.appendChild(menuItem(`مثل بقیه نمودارها (${spanLabel(wallState.range)})`, () => setOwnSpan(id, 0), !own));
  if (Object.keys(wallState.ranges).length)
    m.appendChild(menuItem('برگرداندن همه نمودارها به بازه پیشفرض', () => {
      wallState.ranges = {};
      saveWallState();
      ask('renderWall', true);
    }));
  m.appendChild(menuItem(`اعمال ${spanLabel(effSpan(id))} به همه نمودارها`, () => {
    wallState.range = effSpan(id);
    wallState.ranges = {};
    saveWallState();
    ask('renderWall', true);
  }));
  m.appendChild(el('hr'));
  m.appendChild(menuItem('نمودار بزرگ و جزئیات', () => ask('detail', id)));
  m.appendChild(menuItem('لاگ قطع و وصل', () => ask('detail', id, true)));
  m.appendChild(menuItem('گزارش این دستگاه', () => ask('report', id)));
  m.appendChild(el('hr'));
  m.appendChild(menuItem(t.enabled ? 'توقف پایش' : 'ادامه پایش', () => setEnabled(id, !t.enabled)));
  m.appendChild(menuItem('تغییر نام', () => renameTarget(id)));
  m.appendChild(menuItem('انتقال به ابتدا', () => moveTarget(id, null, true)));
  m.appendChild(menuItem('انتقال به انتها', () => moveTarget(id, null, false)));
  m.appendChild(menuItem('Trace (مسیر تا این دستگاه)', () => ask('trace', t.host)));
  m.appendChild(menuItem('اسکن پورت', () => ask('portScan', t.host)));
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
  ask('renderWall', false);
}

function initMenu() {
  answer('menu', openTileMenu);
  answer('closeMenu', closeMenu);
  answer('menuOpen', () => menuEl !== null);
  document.addEventListener('pointerdown', e => { if (menuEl && !menuEl.contains(e.target)) closeMenu(); }, true);
  document.addEventListener('keydown', e => { if (e.key === 'Escape') closeMenu(); });
  addEventListener('scroll', closeMenu, true);
  addEventListener('resize', closeMenu);
  addEventListener('blur', closeMenu);
  document.documentElement.addEventListener('mouseleave', closeMenu);
}
