// The MultiPing card of the list tab: workspaces (.mws) bring targets and the layout of their
// graph windows, data files (.mpdata) bring the recorded history through an import job.

function buildMultiPingCard() {
  const card = el('div', 'card');
  card.id = 'mp-card';
  card.innerHTML = `
    <h3>ورود از MultiPing</h3>
    <p class="muted small">فضای کاری (<bdi>.mws</bdi>) دستگاهها و چیدمان نمودارها را میآورد و فایل داده (<bdi>.mpdata</bdi>) تاریخچه پینگها و قطعیها را. چند فایل را با هم میتوانید انتخاب کنید؛ فضاهای کاری اول فرستاده میشوند.</p>
    <div class="row">
      <button type="button" id="mp-pick">انتخاب فایل MultiPing…</button>
      <input type="file" id="mp-file" accept=".mws,.mpdata" multiple hidden>
      <label><input type="checkbox" id="mp-layout" checked> چیدمان نمودارهای فضای کاری هم اعمال شود</label>
    </div>
    <div id="mp-log" class="bk-log" hidden></div>`;
  document.getElementById('import-cards').appendChild(card);
}

const mpLog = (text, cls) => logLine('mp-log', text, cls);

// The wall takes the workspace's windows: their places, their spans and the default span.
function applyWorkspaceLayout(r) {
  const layout = isObj(r.layout) ? r.layout : {};
  const ranges = isObj(r.ranges) ? r.ranges : {};
  for (const [id, g] of Object.entries(layout)) {
    if (!Array.isArray(g) || g.length !== 4) continue;
    wallState.layout[id] = g.slice();
    if (!(id in ranges)) delete wallState.ranges[id];
  }
  for (const [id, s] of Object.entries(ranges)) {
    if (typeof s === 'number' && s > 0) wallState.ranges[id] = s;
  }
  wallState.range = isOfferedSpan(r.default_range) ? r.default_range : 600;
  wallState.mode = 'free';
  saveWallState();
  ask('wallChanged');
}

function mpWorkspaceDone(r) {
  mpLog(`✓ فضای کاری: ${r.targets} دستگاه در فایل، ${r.added} دستگاه جدید، ${r.renamed} نام تکمیل شد، ${r.frames} نمودار`, 'ok-t');
  if (document.getElementById('mp-layout').checked && Object.keys(r.layout || {}).length) {
    applyWorkspaceLayout(r);
    mpLog('چیدمان آزاد نمای گرافیکی از روی نمودارهای فضای کاری اعمال شد.');
  }
}

async function mpDataImport(r) {
  mpLog(`فایل داده: ${r.hosts} دستگاه، از ${jDateTimeFa(r.from)} تا ${jDateTimeFa(r.to)}`);
  const progress = mpLog('در حال ورود…');
  const job = await pollJob(r.job, 700, j => {
    progress.textContent = `در حال ورود… ${j.done} از ${j.total}`;
  });
  if (job.status === 'error') throw new Error(job.error);
  const x = job.results || {};
  let text = `✓ ${x.new_samples} نمونه تازه از ${x.samples} (${x.samples - x.new_samples} تکراری)، ` +
    `${x.events} رویداد قطعی، ${x.added} دستگاه جدید.`;
  if (x.retention) text += ` نگهداری تاریخچه به ${x.retention} روز افزایش یافت.`;
  mpLog(text, 'ok-t');
  if (typeof x.first === 'number') {
    ask('reportPeriod', x.first, x.last + 60);
    const line = mpLog('بازه گزارشگیری روی دوره این فایل تنظیم شد. ');
    const go = button('نمایش در گزارشگیری', '', () => showTab('reports'));
    go.id = 'mp-report';
    line.appendChild(go);
  }
}

async function importMultiPing(files) {
  const isWorkspace = f => /\.mws$/i.test(f.name);
  const list = [...files].sort((a, b) => isWorkspace(b) - isWorkspace(a));
  const pick = document.getElementById('mp-pick');
  pick.disabled = true;
  for (const f of list) {
    mpLog(`در حال ارسال ${f.name} (${(f.size / 1048576).toFixed(1)} MB)…`);
    try {
      const r = await uploadFile('/api/import', f);
      if (r.kind === 'mws') mpWorkspaceDone(r);
      else await mpDataImport(r);
    } catch (e) {
      mpLog('خطا: ' + (e && e.message ? e.message : e), 'bad-t');
    }
  }
  pick.disabled = false;
  await refreshStatus();
}

function initMultiPing() {
  buildMultiPingCard();
  pickFiles('mp-pick', 'mp-file', importMultiPing);
}
