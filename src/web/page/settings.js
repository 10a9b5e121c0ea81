// The settings tab: monitoring settings, the page font and the exit of the program;
// the backup card and the autostart switch have their places here too.

const CFG_FIELDS = ['interval', 'timeout_ms', 'fail_threshold', 'retention_days'];

function fillSettings() {
  if (!S.snap) return;
  fillForm('cfg-', CFG_FIELDS, S.snap.cfg);
  fillFontChoice();
}

function fillFontChoice() {
  const sel = document.getElementById('font-choice');
  sel.textContent = '';
  sel.append(new Option('خودکار', ''));
  for (const f of ['Tahoma', 'Segoe UI', 'Arial']) sel.append(new Option(f, f));
  for (const fam of fileFamilies) sel.append(new Option(fam.slice(2) + ' (فایل)', fam));
  sel.value = wallState.font;
  if (sel.value !== wallState.font) sel.value = '';
}

async function saveSettings(e) {
  e.preventDefault();
  try {
    await api('/api/settings', readForm('cfg-', CFG_FIELDS));
  } catch (err) {
    noticeErr(err);
    return;
  }
  notice('تنظیمات ذخیره شد', 'ok');
  await refreshStatus();
  fillSettings();
}

async function quitProgram() {
  if (!confirm('برنامه بسته شود؟ پایش و ثبت تاریخچه متوقف میشود.')) return;
  try {
    await api('/api/quit', {});
  } catch (err) {
    noticeErr(err);
    return;
  }
  S.stopped = true;
  document.getElementById('quit-done').hidden = false;
  notice('برنامه بسته شد. میتوانید این پنجره را ببندید.', 'ok');
}

function initSettings() {
  document.getElementById('cfg-form').onsubmit = saveSettings;
  document.getElementById('font-choice').onchange = e => {
    wallState.font = e.target.value;
    saveWallState();
    applyPageFont();
    notice('فونت عوض شد', 'ok');
  };
  document.getElementById('quit-btn').onclick = quitProgram;
}
