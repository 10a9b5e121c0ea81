// Backups: the reminder banner at the top of the page and the backup card of the settings tab
// (downloads, restore from a file, the daily schedule with its test and run-now, the status).

const BK = { status: null, dirty: false, timers: [] };
const BK_FIELDS = ['enabled', 'time', 'dest', 'folder', 'keep', 'host', 'port', 'user', 'password', 'remote_dir',
  'key_file', 'history', 'remind_days'];
const bkField = k => document.getElementById('bk-' + k);

function buildBackupCard() {
  const card = document.getElementById('backup-card');
  card.className = 'card';
  card.innerHTML = `
    <h3>پشتیبانگیری و بازگردانی</h3>
    <div id="bk-status" class="bk-status"></div>
    <div class="row">
      <a id="bk-dl-full" class="btn" href="/api/backup/download?history=1">دانلود پشتیبان کامل</a>
      <a id="bk-dl-devices" class="btn" href="/api/backup/download?history=0">فقط دستگاهها و تنظیمات</a>
    </div>
    <div class="row bk-restore">
      <button type="button" id="bk-restore-btn">بازگردانی از فایل پشتیبان…</button>
      <input type="file" id="bk-restore-file" accept=".zip" hidden>
      <label><input type="checkbox" id="bk-restore-settings" checked> تنظیمات و چیدمان هم بازگردانی شود</label>
      <label><input type="checkbox" id="bk-restore-replace"> دستگاههایی که در پشتیبان نیستند حذف شوند</label>
    </div>
    <div id="bk-log" class="bk-log" hidden></div>
    <form id="bk-form" novalidate>
      <h4>پشتیبان خودکار روزانه</h4>
      <div class="form-grid">
        <label class="check"><input type="checkbox" id="bk-enabled"> <span>پشتیبان خودکار روشن باشد</span></label>
        <label><span>ساعت</span><input id="bk-time" class="ltr" placeholder="02:00"></label>
        <label><span>مقصد</span><select id="bk-dest">
          <option value="folder">پوشه (روی این کامپیوتر یا شبکه)</option>
          <option value="ftp">FTP</option>
          <option value="sftp">SFTP (SSH)</option>
        </select></label>
        <label data-dest="folder"><span>مسیر پوشه</span><input id="bk-folder" class="ltr"></label>
        <label data-dest="folder"><span>تعداد نسخههای نگهداری</span><input id="bk-keep" type="number" min="1" max="3650"></label>
        <label data-dest="ftp sftp"><span>سرور</span><input id="bk-host" class="ltr"></label>
        <label data-dest="ftp sftp"><span>پورت (خالی = پیشفرض)</span><input id="bk-port" type="number" min="0" max="65535"></label>
        <label data-dest="ftp sftp"><span>نام کاربری</span><input id="bk-user" class="ltr" autocomplete="off"></label>
        <label data-dest="ftp sftp"><span>رمز</span><input id="bk-password" type="password" class="ltr" autocomplete="new-password"></label>
        <label data-dest="ftp sftp"><span>پوشه روی سرور</span><input id="bk-remote_dir" class="ltr"></label>
        <label data-dest="sftp"><span>فایل کلید خصوصی (اختیاری)</span><input id="bk-key_file" class="ltr"></label>
        <label class="check"><input type="checkbox" id="bk-history"> <span>همراه با تاریخچه پینگها</span></label>
        <label><span>یادآوری دانلود پشتیبان</span><select id="bk-remind_days">
          <option value="7">هر ۷ روز</option>
          <option value="14">هر ۱۴ روز</option>
          <option value="30">هر ۳۰ روز</option>
          <option value="-1">خاموش</option>
        </select></label>
      </div>
      <p id="bk-sftp-hint" class="muted" data-dest="sftp"></p>
      <div class="actions">
        <button type="submit" class="primary">ذخیره تنظیمات پشتیبان</button>
        <button type="button" id="bk-test">تست اتصال</button>
        <button type="button" id="bk-run">پشتیبانگیری الان</button>
      </div>
    </form>`;
}

async function loadBackupStatus() {
  let st;
  try {
    st = await api('/api/backup');
  } catch (e) {
    return;
  }
  BK.status = st;
  renderBackupBanner();
  renderBackupStatus();
  if (!BK.dirty) fillBackupForm();
}

// After a download link is used the download is recorded only once it is complete.
function backupAfterDownload() {
  for (const t of BK.timers) clearTimeout(t);
  BK.timers = [4000, 15000].map(ms => setTimeout(loadBackupStatus, ms));
}

function renderBackupBanner() {
  const b = document.getElementById('backup-banner');
  const st = BK.status;
  b.textContent = '';
  b.hidden = !st || !st.remind;
  if (b.hidden) return;
  b.append('⚠ یادآوری هفتگی: از دستگاهها و تنظیمات پشتیبان بگیرید.');
  if (st.cfg.last_ok > 0) b.append(` (آخرین پشتیبان خودکار: ${jDateTimeFa(st.cfg.last_ok)})`);
  const link = (text, href) => {
    const a = el('a', 'bk-banner-link', text);
    a.href = href;
    a.onclick = backupAfterDownload;
    return a;
  };
  b.append(' ', link('دانلود پشتیبان کامل', '/api/backup/download?history=1'), ' ',
    link('فقط دستگاهها و تنظیمات', '/api/backup/download?history=0'), ' ');
  const snooze = button('فردا یادآوری کن', 'bk-banner-btn', async () => {
    try {
      await api('/api/backup/snooze', { days: 1 });
    } catch (e) {
      noticeErr(e);
      return;
    }
    b.hidden = true;
  });
  snooze.id = 'bk-snooze';
  const open = button('تنظیمات پشتیبان', 'bk-banner-btn', () => {
    showTab('settings');
    document.getElementById('backup-card').scrollIntoView({ block: 'start' });
  });
  open.id = 'bk-open';
  b.append(snooze, ' ', open);
}

function renderBackupStatus() {
  const box = document.getElementById('bk-status');
  const st = BK.status;
  if (!st) return;
  const c = st.cfg;
  box.textContent = '';
  const line = (text, cls) => box.appendChild(el('div', cls, text));
  line('آخرین پشتیبان دستی: ' + (c.last_manual > 0 ? jDateTimeFa(c.last_manual) : 'هنوز گرفته نشده'));
  const failed = c.enabled && c.last_error !== '';
  if (c.enabled) {
    if (c.last_ok > 0) line(`آخرین پشتیبان خودکار موفق: ${jDateTimeFa(c.last_ok)} — ${c.last_file}`);
    if (failed) line(`آخرین خطا (${jDateTimeFa(c.last_run)}): ${c.last_error}`, 'bad-t');
    line(`نوبت بعدی: ${jDateTimeFa(st.next)} — پس از خطا هر یک ساعت دوباره تلاش میشود.`);
  } else {
    line('پشتیبان خودکار خاموش است.');
  }
  if (st.busy) line('در حال پشتیبانگیری…', 'warn-t');
  box.classList.toggle('warn', !(c.last_manual > 0) || !c.enabled || failed);
}

function showBackupDest() {
  const dest = bkField('dest').value;
  for (const n of document.querySelectorAll('#bk-form [data-dest]')) {
    n.hidden = !n.dataset.dest.split(' ').includes(dest);
  }
  const hint = document.getElementById('bk-sftp-hint');
  hint.textContent = 'برای SFTP از برنامه OpenSSH Client سیستم استفاده میشود. ورود با رمز به OpenSSH 8.4 یا جدیدتر نیاز دارد و پوشه روی سرور باید از قبل وجود داشته باشد.';
  if (BK.status && !BK.status.scp) {
    hint.append(el('div', 'bad-t', 'برنامه scp روی این سیستم پیدا نشد.'));
  }
}

function fillBackupForm() {
  const c = BK.status.cfg;
  fillForm('bk-', BK_FIELDS.filter(k => k !== 'password'), { ...c, port: c.port ? c.port : '', remind_days: String(c.remind_days) });
  if (bkField('remind_days').value !== String(c.remind_days)) bkField('remind_days').value = '7';
  secretField(bkField('password'), BK.status.has_password);
  BK.dirty = false;
  showBackupDest();
}

function backupFormBody() {
  const body = readForm('bk-', BK_FIELDS);
  body.port = body.port === '' ? 0 : Number(body.port);
  if (body.keep === '') delete body.keep;
  else body.keep = Number(body.keep);
  body.remind_days = Number(body.remind_days);
  return body;
}

async function saveBackupSettings(quiet) {
  await api('/api/backup/settings', backupFormBody());
  BK.dirty = false;
  bkField('password').value = '';
  if (!quiet) notice('تنظیمات پشتیبان ذخیره شد', 'ok');
  await loadBackupStatus();
}

async function testBackupDest() {
  const btn = document.getElementById('bk-test');
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'در حال تست…';
  try {
    await api('/api/backup/test', backupFormBody());
    notice('اتصال درست است؛ فایل آزمایشی نوشته شد', 'ok');
  } catch (e) {
    noticeErr(e);
  } finally {
    btn.disabled = false;
    btn.textContent = label;
  }
}

async function runBackupNow() {
  const btn = document.getElementById('bk-run');
  btn.disabled = true;
  try {
    if (BK.dirty) await saveBackupSettings(true);
    const { id } = await api('/api/backup/run', {});
    loadBackupStatus();
    const job = await pollJob(id, 800);
    if (job.status === 'error') notice('پشتیبانگیری ناموفق: ' + job.error, 'err');
    else notice('پشتیبان ذخیره شد: ' + job.results.file, 'ok');
  } catch (e) {
    noticeErr(e);
  } finally {
    btn.disabled = false;
    loadBackupStatus();
  }
}

const backupLog = (text, cls) => logLine('bk-log', text, cls);

async function restoreBackup(file) {
  const settings = document.getElementById('bk-restore-settings').checked;
  const replace = document.getElementById('bk-restore-replace').checked;
  let q = 'بازگردانی از «' + file.name + '»؟';
  if (replace) q += '\nدستگاههایی که در این پشتیبان نیستند حذف میشوند.';
  if (!confirm(q)) return;
  backupLog(`در حال ارسال ${file.name} (${(file.size / 1048576).toFixed(1)} MB)…`);
  try {
    const data = await uploadFile(`/api/backup/restore?replace=${replace ? 1 : 0}&settings=${settings ? 1 : 0}`, file);
    const progress = backupLog('در حال بازگردانی…');
    const job = await pollJob(data.id, 700, j => {
      if (j.total > 1) progress.textContent = `در حال بازگردانی… ${j.done} از ${j.total}`;
    });
    if (job.status === 'error') throw new Error(job.error);
    const r = job.results;
    let text = `✓ بازگردانی شد: ${r.targets} دستگاه در پشتیبان، ${r.added} افزوده، ${r.updated} بهروز، ` +
      `${r.removed} حذف، ${r.samples} نمونه و ${r.events} رویداد تازه.`;
    if (r.retention) text += ` نگهداری تاریخچه به ${r.retention} روز افزایش یافت.`;
    backupLog(text, 'ok-t');
    setTimeout(() => location.reload(), 2500);
  } catch (e) {
    backupLog('خطا: ' + (e && e.message ? e.message : e), 'bad-t');
  }
}

function initBackup() {
  buildBackupCard();
  document.getElementById('bk-form').onsubmit = async e => {
    e.preventDefault();
    try {
      await saveBackupSettings(false);
    } catch (err) {
      noticeErr(err);
    }
  };
  document.getElementById('bk-form').addEventListener('input', () => { BK.dirty = true; });
  bkField('dest').addEventListener('change', showBackupDest);
  document.getElementById('bk-test').onclick = testBackupDest;
  document.getElementById('bk-run').onclick = runBackupNow;
  for (const id of ['bk-dl-full', 'bk-dl-devices']) document.getElementById(id).onclick = backupAfterDownload;
  pickFiles('bk-restore-btn', 'bk-restore-file', files => restoreBackup(files[0]));
  showBackupDest();
  loadBackupStatus();
  setInterval(loadBackupStatus, 30 * 60 * 1000);
}
