// The shell: tabs, the status loop (every 2 s), the information loop (every 15 s), the
// summary chips and window title, the theme, the actions on a target that several views offer,
// and the start of every view.

const S = { snap: null, info: null, version: null, tab: 'wall', stopped: false };
const TABS = ['wall', 'list', 'scan', 'port', 'trace', 'events', 'reports', 'settings', 'about'];

function showTab(name) {
  if (!TABS.includes(name)) name = 'wall';
  S.tab = name;
  for (const t of TABS) {
    document.getElementById('v-' + t).hidden = t !== name;
    const b = document.querySelector(`nav .tab[data-tab="${t}"]`);
    b.classList.toggle('active', t === name);
    b.setAttribute('aria-selected', String(t === name));
  }
  document.querySelector('main').classList.toggle('wide', name === 'wall' || name === 'reports');
  closeMenu();
  wallToolsShow();
  if (name === 'wall') renderWall(true);
  else if (name === 'events') loadEventsTab();
  else if (name === 'settings') { fillSettings(); loadBackupStatus(); }
  else if (name === 'list') renderList();
  else if (name === 'trace') { trace.ui.host.focus(); renderTrace(); }
  else if (name === 'scan') renderScan();
  else if (name === 'reports') prepareReportDevices();
}

let statusBusy = null, statusAgain = null;

// One status fetch; callers after an action await it to see the change. A fetch already under
// way may have been answered before that change, so one more follows it then.
function refreshStatus() {
  if (!statusBusy) {
    statusBusy = fetchStatus().finally(() => { statusBusy = null; });
    return statusBusy;
  }
  if (!statusAgain) statusAgain = statusBusy.then(() => { statusAgain = null; return refreshStatus(); });
  return statusAgain;
}

async function fetchStatus() {
  let snap;
  try {
    snap = await api('/api/status');
  } catch (e) {
    document.getElementById('offline').hidden = false;
    return;
  }
  document.getElementById('offline').hidden = true;
  snap.targets = snap.targets || [];
  snap.events = snap.events || [];
  S.snap = snap;
  renderSaveBanner(snap.save_error);
  renderSummary();
  renderList();
  if (S.tab === 'scan') renderScan();
  checkNewEvents(snap);
  fillDetailHead();
  renderWall(false);
}

// ---- target actions of the menu and the detail sheet ----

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

// The views that show the targets, after their order changed in the page.
function renderTargetOrder() {
  renderList();
  renderWall(false);
}

function statusLoop() {
  if (S.stopped) return;
  refreshStatus().finally(() => setTimeout(statusLoop, 2000));
}

// Changes the program could not write to disk live only until it ends: said until a save
// succeeds again.
function renderSaveBanner(error) {
  const b = document.getElementById('save-banner');
  b.hidden = !error;
  if (!error) return;
  b.textContent = '⚠ تغییرات ذخیره نشد و با بستن برنامه از دست میرود. علت: ';
  b.appendChild(el('bdi', 'ltr', error));
}

function renderSummary() {
  const ts = S.snap.targets;
  const down = ts.filter(t => t.enabled && t.state === 'down').length;
  const up = ts.filter(t => t.enabled && t.state === 'up').length;
  const chips = document.getElementById('chips');
  chips.textContent = '';
  if (ts.length) {
    if (down) chips.appendChild(el('span', 'chip bad', `${down} قطع`));
    chips.appendChild(el('span', 'chip ok', `${up} وصل`));
    chips.appendChild(el('span', 'chip', `${ts.length} دستگاه`));
  }
  document.title = down ? `(${down} قطع) Zozuv` : 'Zozuv';
}

async function fetchInfo() {
  let info;
  try {
    info = await api('/api/info');
  } catch (e) {
    return;
  }
  if (S.version !== null && info.version !== S.version) {
    location.reload();
    return;
  }
  const first = S.info === null;
  S.info = info;
  S.version = info.version;
  document.getElementById('version').textContent = 'v' + info.version;
  document.getElementById('about-version').textContent = info.version;
  document.getElementById('quit-box').hidden = !info.local;
  renderAutostart(info);
  loadFonts(info.fonts);
  if (first) scanSuggestRange(info.suggest_range);
  if (first && S.tab === 'settings') fillFontChoice();
  loadLayoutBlob();
}

function redrawCharts() {
  if (!S.snap) return;
  if (S.tab === 'list') drawListBars();
  drawWallCharts();
  drawDetail();
  drawTraceBars();
  const repSmoke = document.getElementById('rep-smoke');
  if (repSmoke.smoke && repSmoke.smoke.data && !document.getElementById('rep-result').hidden) {
    drawSmokeChart(repSmoke, repSmoke.smoke.data);
  }
}

function initTabs() {
  for (const b of document.querySelectorAll('nav .tab')) b.onclick = () => showTab(b.dataset.tab);
}

function init() {
  readColors();
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    readColors();
    redrawCharts();
  });
  initTabs();
  initSounds();
  initMenu();
  initWall();
  initList();
  initDetail();
  initReports();
  initSettings();
  initAlerts();
  initBackup();
  initScan();
  initPortScan();
  initTrace();
  initHostImport();
  initMultiPing();
  applyPageFont();
  showTab('wall');
  statusLoop();
  fetchInfo();
  setInterval(fetchInfo, 15000);
}

init();
