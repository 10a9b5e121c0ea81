// The wall: one live chart per target in three layouts (fit, grid, free), with its tool
// bar, per-span data caches and the free layout's moving and sizing by hand.

const wallTiles = new Map();   // target id -> {el, n, h, badge, v, cv}
const wallCache = new Map();   // span -> cache of one span group
const GAP = 4;

function wallShown() { return S.tab === 'wall'; }

function makeTile(t) {
  const tile = el('div', 'tile');
  tile.dataset.id = t.id;
  const tt = el('div', 'tt');
  const n = el('span', 'n'), h = el('span', 'h'), badge = el('span', 'badge'), v = el('span', 'v');
  tt.append(n, h, badge, v);
  const cv = el('canvas');
  const grip = el('div', 'grip');
  tile.append(tt, cv, grip);
  tile.addEventListener('click', () => ask('detail', t.id));
  tile.addEventListener('contextmenu', e => { e.preventDefault(); ask('menu', +tile.dataset.id, e.clientX, e.clientY); });
  tile.addEventListener('pointerdown', e => {
    if (wallState.mode === 'free') {
      if (e.target === grip) freeDrag(e, tile, 'size');
      else if (tt.contains(e.target)) freeDrag(e, tile, 'move');
    } else {
      reorderPress(e, tile, document.getElementById('wall'), 'x');
    }
  });
  const rec = { el: tile, tt, n, h, badge, v, cv };
  wallTiles.set(t.id, rec);
  return rec;
}

function renderWall(forceData) {
  if (!S.snap) return;
  const wall = document.getElementById('wall');
  const targets = S.snap.targets;
  document.getElementById('wall-empty').hidden = targets.length > 0;
  wallToolsShow();
  const seen = new Set();
  targets.forEach(t => {
    seen.add(t.id);
    const r = wallTiles.get(t.id) || makeTile(t);
    r.n.textContent = t.name;
    r.h.textContent = t.host !== t.name ? `(${t.host})` : '';
    r.h.hidden = t.host === t.name;
    const own = ownSpan(t.id);
    r.badge.hidden = !own;
    r.badge.textContent = own ? spanLabel(own) : '';
    r.v.textContent = targetValueText(t);
    r.v.classList.toggle('bad', t.enabled && t.state === 'down');
    r.el.classList.toggle('down', t.enabled && t.state === 'down');
    r.el.classList.toggle('paused', !t.enabled);
    r.el.title = (t.host !== t.name ? `${t.name} — ${t.host}` : t.name) +
      '\nکلیک: جزئیات — کشیدن: جابهجایی — راستکلیک: بازه نمودار و گزینههای دیگر';
  });
  for (const [id, r] of wallTiles) {
    if (!seen.has(id)) { r.el.remove(); wallTiles.delete(id); }
  }
  // Keep the tiles in display order without touching the ones already in place.
  let prev = null;
  for (const t of targets) {
    const node = wallTiles.get(t.id).el;
    const want = prev ? prev.nextSibling : wall.firstChild;
    if (node !== want) wall.insertBefore(node, want);
    prev = node;
  }
  layoutWall();
  if (forceData !== undefined) refreshWallData(forceData);
}

function layoutWall() {
  const wall = document.getElementById('wall');
  if (!wallShown() || !S.snap) return;
  const tiles = S.snap.targets.map(t => wallTiles.get(t.id)).filter(Boolean);
  wall.className = wallState.mode;
  wall.style.height = '';
  wall.style.gridTemplateColumns = '';
  if (wallState.mode === 'grid') {
    const size = wallState.size;
    wall.style.gridTemplateColumns = `repeat(auto-fill, minmax(${Math.min(size, wall.clientWidth || size)}px, 1fr))`;
    const font = Math.min(16, Math.max(10, size / 26));
    const ch = Math.min(340, Math.max(40, size * 0.25));
    for (const r of tiles) sizeTile(r, null, null, null, font, ch);
  } else if (wallState.mode === 'fit') {
    const n = tiles.length;
    if (!n) return;
    const W = wall.clientWidth;
    const H = Math.max(100, innerHeight - wall.getBoundingClientRect().top - 12);
    const best = fitColumns(n, W, H);
    wall.style.gridTemplateColumns = `repeat(${best.c}, minmax(0, 1fr))`;
    const font = Math.min(16, Math.max(9, best.w / 26));
    const ch = Math.max(14, best.h - titleHeight(font));
    for (const r of tiles) sizeTile(r, null, null, best.h, font, ch);
  } else {
    placeFreeTiles(tiles);
  }
  drawWallCharts();
}

// The first column count with the largest min(w, 3.4 h).
function fitColumns(n, W, H) {
  let best = null;
  for (let c = 1; c <= n; c++) {
    const r = Math.ceil(n / c);
    const w = (W - (c - 1) * GAP) / c, h = (H - (r - 1) * GAP) / r;
    const score = Math.min(w, 3.4 * h);
    if (!best || score > best.score) best = { c, w, h, score };
  }
  return best;
}

const titleHeight = font => Math.ceil(1.5 * font) + 7;

function sizeTile(r, x, y, h, font, chartH) {
  const s = r.el.style;
  s.fontSize = font + 'px';
  s.height = h === null ? '' : h + 'px';
  r.tt.style.height = titleHeight(font) + 'px';
  r.cv.style.height = Math.max(14, Math.floor(chartH)) + 'px';
  if (x !== null) { s.left = x + 'px'; s.top = y + 'px'; } else { s.left = ''; s.top = ''; s.width = ''; s.zIndex = ''; }
}

function median(list) {
  const a = list.slice().sort((p, q) => p - q);
  return a.length ? a[Math.floor((a.length - 1) / 2)] : 0;
}

// Free mode: tiles without geometry get the median size, in rows below the lowest tile.
function placeFreeTiles(tiles) {
  const wall = document.getElementById('wall');
  const W = wall.clientWidth;
  const placed = Object.entries(wallState.layout).filter(([id]) => wallTiles.has(+id)).map(([, g]) => g);
  const mw = placed.length ? median(placed.map(g => g[2])) : 300;
  const mh = placed.length ? median(placed.map(g => g[3])) : 100;
  let lowest = placed.reduce((m, g) => Math.max(m, g[1] + g[3]), 0);
  let x = 0, y = placed.length ? lowest + GAP : 0, changed = false;
  for (const r of tiles) {
    const id = r.el.dataset.id;
    if (!wallState.layout[id]) {
      if (x > 0 && x + mw > W) { x = 0; y += mh + GAP; }
      wallState.layout[id] = [x, y, mw, mh];
      x += mw + GAP;
      changed = true;
    }
  }
  let bottom = 0;
  for (const r of tiles) {
    const g = wallState.layout[r.el.dataset.id];
    const font = Math.min(16, Math.max(10, g[2] / 26));
    sizeTile(r, g[0], g[1], g[3], font, g[3] - titleHeight(font) - 2);
    r.el.style.width = g[2] + 'px';
    r.el.style.zIndex = g[4] || '';
    bottom = Math.max(bottom, g[1] + g[3]);
  }
  wall.style.height = bottom + 40 + 'px';
  if (changed) saveWallState();
}

// Records where every tile stands now, before the wall turns into free mode.
function captureLayout() {
  const wall = document.getElementById('wall');
  const wr = wall.getBoundingClientRect();
  for (const [id, r] of wallTiles) {
    const b = r.el.getBoundingClientRect();
    wallState.layout[id] = [snap4(b.left - wr.left), snap4(b.top - wr.top), snap4(b.width), snap4(b.height)];
  }
}

const snap4 = v => Math.round(v / 4) * 4;

function freeDrag(e, tile, what) {
  if (e.button !== 0) return;
  e.preventDefault();
  const id = tile.dataset.id;
  const g0 = wallState.layout[id].slice();
  const sx = e.clientX, sy = e.clientY;
  let started = false;
  const move = ev => {
    const dx = ev.clientX - sx, dy = ev.clientY - sy;
    if (!started) {
      if (Math.abs(dx) < 3 && Math.abs(dy) < 3) return;
      started = true;
      const top = Object.values(wallState.layout).reduce((m, g) => Math.max(m, g[4] || 0), 0);
      g0[4] = top + 1;
    }
    const g = g0.slice();
    if (what === 'move') {
      g[0] = Math.max(0, snap4(g0[0] + dx));
      g[1] = Math.max(0, snap4(g0[1] + dy));
    } else {
      g[2] = Math.max(120, snap4(g0[2] + dx));
      g[3] = Math.max(44, snap4(g0[3] + dy));
    }
    wallState.layout[id] = g;
    layoutWall();
  };
  const up = () => {
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', up);
    if (started) {
      swallowClick = true;
      saveWallState();
    }
  };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', up);
}

// ---- data ----

function refreshWallData(force) {
  if (!S.snap || !wallShown()) return;
  const groups = new Map();
  for (const t of S.snap.targets) {
    const s = effSpan(t.id);
    if (!groups.has(s)) groups.set(s, []);
    groups.get(s).push(t.id);
  }
  for (const s of [...wallCache.keys()]) if (!groups.has(s)) wallCache.delete(s);
  for (const [span, ids] of groups) refreshGroup(span, ids, force);
}

async function refreshGroup(span, ids, force) {
  let g = wallCache.get(span);
  if (!g) {
    g = { pts: {}, since: 0, bucket: null, width: 0, now: 0, nextAt: 0, busy: false, ids: null };
    wallCache.set(span, g);
  }
  if (g.busy) return;
  const key = ids.join(',');
  const full = force || g.ids === null || g.ids !== key;
  if (!full && g.bucket > 0 && Date.now() < g.nextAt) return;
  const incremental = !full && g.bucket === 0;
  const q = { range: span, ids: key };
  if (incremental) q.since = g.since;
  g.busy = true;
  try {
    const a = await api('/api/wall', undefined, q);
    const data = a.data || {};
    const pts = {};
    const cut = a.now - span - 3 * a.width;
    for (const id of ids) {
      const got = data[id];
      if (!Array.isArray(got)) continue;
      let list = got;
      if (incremental && a.bucket === 0) {
        const old = g.pts[id] || [];
        const last = old.length ? old[old.length - 1][0] : -Infinity;
        list = old.concat(got.filter(p => p[0] > last));
      }
      pts[id] = list.filter(p => p[0] >= cut);
    }
    Object.assign(g, { pts, bucket: a.bucket, width: a.width, now: a.now, since: a.now - 15, ids: key });
    g.nextAt = Date.now() + Math.min(120, Math.max(10, a.bucket)) * 1000;
  } catch (e) {
    // retried after the next status snapshot
  } finally {
    g.busy = false;
  }
  drawWallCharts();
}

function drawWallCharts() {
  if (!S.snap || !wallShown()) return;
  for (const t of S.snap.targets) {
    const r = wallTiles.get(t.id);
    if (!r) continue;
    const w = r.cv.clientWidth, h = r.cv.clientHeight;
    if (!w || !h) continue;
    const span = effSpan(t.id), g = wallCache.get(span);
    drawWallChart(r.cv, w, h, {
      range: span, now: g && g.now ? g.now : S.snap.now, wd: g ? g.width || S.snap.cfg.interval : S.snap.cfg.interval,
      points: g ? g.pts[t.id] || [] : [], paused: !t.enabled,
    });
  }
}

// ---- tool bar ----

function wallToolsShow() {
  const bar = document.getElementById('walltools');
  bar.hidden = !wallShown() || !S.snap || S.snap.targets.length === 0;
  document.getElementById('w-range').value = String(wallState.range);
  document.getElementById('w-mode').value = wallState.mode;
  document.getElementById('w-sizebox').hidden = wallState.mode !== 'grid';
  document.getElementById('w-size').value = String(wallState.size);
  document.getElementById('w-relayout').hidden = wallState.mode !== 'free';
}

function setWallSize(v) {
  wallState.size = Math.round(Math.min(900, Math.max(140, v)));
  saveWallState();
  wallToolsShow();
  layoutWall();
}

function initWall() {
  answer('renderWall', renderWall);
  // The wall's layout was replaced (a workspace, the stored layout of another browser).
  answer('wallChanged', () => {
    wallToolsShow();
    renderWall(true);
  });
  const sel = document.getElementById('w-range');
  for (const [v, l] of SPANS) sel.append(new Option(l, String(v)));
  sel.onchange = () => {
    wallState.range = +sel.value;
    saveWallState();
    renderWall(true);
  };
  const mode = document.getElementById('w-mode');
  mode.onchange = () => {
    if (mode.value === 'free' && wallState.mode !== 'free') captureLayout();
    wallState.mode = mode.value;
    saveWallState();
    wallToolsShow();
    layoutWall();
  };
  document.getElementById('w-size').oninput = e => setWallSize(+e.target.value);
  document.getElementById('w-smaller').onclick = () => setWallSize(wallState.size / 1.15);
  document.getElementById('w-bigger').onclick = () => setWallSize(wallState.size * 1.15);
  document.getElementById('w-relayout').onclick = () => {
    wallState.layout = {};
    saveWallState();
    layoutWall();
  };
  const fs = document.getElementById('w-full');
  fs.onclick = () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(noticeErr);
  };
  document.addEventListener('fullscreenchange', () => {
    const on = !!document.fullscreenElement;
    document.body.classList.toggle('fullscreen', on);
    fs.textContent = on ? 'خروج از تمامصفحه' : 'تمامصفحه';
    layoutWall();
  });
  document.getElementById('wall').addEventListener('wheel', e => {
    if (!e.ctrlKey || wallState.mode !== 'grid') return;
    e.preventDefault();
    setWallSize(e.deltaY < 0 ? wallState.size * 1.1 : wallState.size / 1.1);
  }, { passive: false });
  document.getElementById('wall-add').onclick = () => {
    showTab('list');
    document.getElementById('add-host').focus();
  };
  let resizeTimer = null;
  addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(layoutWall, 80);
  });
}
