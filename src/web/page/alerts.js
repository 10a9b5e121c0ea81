// The alert dialog (header button): recipients, events, scope with a target picker, the mail
// server and the SMS provider; saving, and a test message through every channel. Stored
// passwords and keys never come to the page: their fields stay empty, and an empty field
// leaves the stored one as it is.

const alertsUI = { stored: null, chosen: new Set(), onlyChosen: false };

const SECURITY_CHOICES = [['auto', 'خودکار'], ['starttls', 'STARTTLS'], ['tls', 'SSL/TLS'], ['none', 'بدون رمزنگاری']];
const SMS_PROVIDERS = [['none', 'بدون پیامک'], ['kavenegar', 'کاوهنگار'], ['smsir', 'sms.ir'],
  ['melipayamak', 'ملیپیامک'], ['custom', 'سرویس دلخواه (آدرس)']];

const $a = id => document.getElementById('al-' + id);

function alertField(label, input, cls) {
  const lab = el('label', cls);
  lab.appendChild(el('span', '', label));
  lab.appendChild(input);
  return lab;
}

function alertInput(id, attrs = {}) {
  const i = el('input');
  i.id = 'al-' + id;
  for (const [k, v] of Object.entries(attrs)) i.setAttribute(k, v);
  return i;
}

function alertCheck(id, label) {
  const lab = el('label', 'check');
  const cb = el('input');
  cb.type = 'checkbox';
  cb.id = 'al-' + id;
  lab.append(cb, ' ' + label);
  return lab;
}

function alertSelect(id, choices) {
  const s = el('select');
  s.id = 'al-' + id;
  for (const [v, t] of choices) s.append(new Option(t, v));
  return s;
}

function alertButton(id, text, cls) {
  const b = button(text, cls || '');
  b.id = 'al-' + id;
  return b;
}

// The dialog's elements, made once.
function buildAlertDialog() {
  const ov = document.getElementById('alert-dialog');
  const sheet = el('div', 'sheet alerts');
  sheet.setAttribute('role', 'dialog');
  sheet.setAttribute('aria-modal', 'true');
  sheet.setAttribute('aria-labelledby', 'al-title');
  const head = el('div', 'shead');
  const h = el('h2', '', 'ارسال هشدار');
  h.id = 'al-title';
  const close = alertButton('close', '×', 'close');
  close.setAttribute('aria-label', 'بستن');
  head.append(h, close);
  sheet.appendChild(head);

  const top = el('div', 'row');
  top.appendChild(alertCheck('enabled', 'فعال'));
  sheet.appendChild(top);

  const who = el('div', 'form-grid');
  const emails = el('textarea', 'ltr');
  emails.id = 'al-emails';
  emails.placeholder = 'ops@example.com, noc@example.com';
  const mobiles = el('textarea', 'ltr');
  mobiles.id = 'al-mobiles';
  mobiles.placeholder = '09121234567, 09351234567';
  who.append(alertField('ایمیلها (با ویرگول یا فاصله جدا کنید)', emails),
    alertField('شماره موبایلها', mobiles));
  sheet.appendChild(who);

  const events = el('div', 'row');
  events.append(el('span', 'muted', 'رویدادها:'), alertCheck('on-down', 'قطع شدن'), alertCheck('on-up', 'وصل شدن دوباره'));
  sheet.appendChild(events);

  // Quality: empty fields leave a limit off.
  const quality = el('div', 'form-grid');
  quality.id = 'al-quality';
  quality.append(
    alertField('تلفات بیشتر از (٪، خالی = خاموش)', alertInput('loss-above', { class: 'ltr', inputmode: 'decimal', placeholder: '10' })),
    alertField('تأخیر میانه بیشتر از (ms، خالی = خاموش)', alertInput('rtt-above', { class: 'ltr', inputmode: 'decimal', placeholder: '150' })),
    alertField('در چند دقیقه اخیر (۱ تا ۶۰)', alertInput('quality-minutes', { class: 'ltr', inputmode: 'numeric', placeholder: '5' })));
  sheet.appendChild(quality);

  const scope = el('div', 'row');
  scope.appendChild(el('span', 'muted', 'دستگاهها:'));
  for (const [v, t] of [['all', 'همه دستگاهها'], ['only', 'فقط دستگاههای انتخابشده']]) {
    const lab = el('label', 'check');
    const r = el('input');
    r.type = 'radio';
    r.name = 'al-scope';
    r.value = v;
    r.id = 'al-scope-' + v;
    lab.append(r, ' ' + t);
    scope.appendChild(lab);
  }
  sheet.appendChild(scope);

  const picker = el('div', 'alert-picker');
  picker.id = 'al-picker';
  const tools = el('div', 'row');
  const search = alertInput('search', { placeholder: 'جستجوی نام یا آدرس…', 'aria-label': 'جستجوی دستگاه' });
  tools.append(search, alertButton('only-chosen', 'فقط انتخابشدهها'), alertButton('pick-all', 'انتخاب همه'),
    alertButton('pick-none', 'برداشتن همه'));
  const list = el('div', 'rep-devs');
  list.id = 'al-targets';
  const count = el('div', 'muted small');
  count.id = 'al-count';
  picker.append(tools, list, count);
  sheet.appendChild(picker);

  const smtp = el('details', 'alert-section');
  smtp.id = 'al-smtp';
  const smtpSum = el('summary');
  smtpSum.append('سرور ایمیل (SMTP) ', el('span', 'muted'));
  smtpSum.lastChild.id = 'al-smtp-title';
  const sg = el('div', 'form-grid');
  sg.append(
    alertField('سرور', alertInput('host', { class: 'ltr', placeholder: 'smtp.example.com' })),
    alertField('پورت', alertInput('port', { class: 'ltr', inputmode: 'numeric', placeholder: '587' })),
    alertField('امنیت', alertSelect('security', SECURITY_CHOICES)),
    alertField('نام کاربری', alertInput('user', { class: 'ltr', autocomplete: 'off' })),
    alertField('رمز', alertInput('password', { class: 'ltr', type: 'password', autocomplete: 'new-password' })),
    alertField('فرستنده (خالی = نام کاربری)', alertInput('from', { class: 'ltr' })),
    alertField('نام فرستنده', alertInput('from-name')));
  smtp.append(smtpSum, sg, alertCheck('insecure', 'گواهی SSL سرور بررسی نشود (گواهی خودامضا)'));
  sheet.appendChild(smtp);

  const sms = el('details', 'alert-section');
  sms.id = 'al-sms';
  const smsSum = el('summary');
  smsSum.append('پیامک ', el('span', 'muted'));
  smsSum.lastChild.id = 'al-sms-title';
  const mg = el('div', 'form-grid');
  mg.append(
    alertField('سرویس پیامک', alertSelect('provider', SMS_PROVIDERS)),
    alertField('کلید API', alertInput('apikey', { class: 'ltr', type: 'password', autocomplete: 'new-password' }), 'f-key'),
    alertField('نام کاربری پنل', alertInput('sms-user', { class: 'ltr', autocomplete: 'off' }), 'f-login'),
    alertField('رمز پنل', alertInput('sms-pass', { class: 'ltr', type: 'password', autocomplete: 'new-password' }), 'f-login'),
    alertField('خط فرستنده', alertInput('sender', { class: 'ltr' }), 'f-sender'),
    alertField('آدرس سرویس', alertInput('url', {
      class: 'ltr', placeholder: 'https://sms.example.com/send?to={to}&text={text}&key={apikey}',
    }), 'f-url wide'));
  sms.append(smsSum, mg);
  sheet.appendChild(sms);

  const info = el('p', 'muted small');
  info.id = 'al-info';
  sheet.appendChild(info);

  const actions = el('div', 'actions');
  actions.append(alertButton('save', 'ذخیره', 'primary'), alertButton('test', 'ارسال پیام آزمایشی'));
  sheet.appendChild(actions);
  ov.appendChild(sheet);

  ov.addEventListener('click', e => { if (e.target === ov) closeAlerts(); });
  close.onclick = closeAlerts;
  document.addEventListener('keydown', e => {
    if (e.key === 'Escape' && !ov.hidden) closeAlerts();
  });
  for (const r of document.getElementsByName('al-scope')) r.onchange = drawAlertScope;
  search.addEventListener('input', drawAlertTargets);
  $a('only-chosen').onclick = () => {
    alertsUI.onlyChosen = !alertsUI.onlyChosen;
    drawAlertTargets();
  };
  $a('pick-all').onclick = () => {
    for (const t of shownAlertTargets()) alertsUI.chosen.add(t.id);
    drawAlertTargets();
  };
  $a('pick-none').onclick = () => {
    if (!alertSearchText()) alertsUI.chosen.clear();
    else for (const t of shownAlertTargets()) alertsUI.chosen.delete(t.id);
    drawAlertTargets();
  };
  $a('port').addEventListener('input', () => {
    if ($a('port').value.trim() === '465') $a('security').value = 'tls';
  });
  $a('provider').onchange = drawSmsFields;
  for (const id of ['host', 'provider']) $a(id).addEventListener('change', drawAlertTitles);
  $a('save').onclick = saveAlerts;
  $a('test').onclick = testAlerts;
}

const alertTargets = () => (S.snap ? S.snap.targets : []);
const alertSearchText = () => $a('search').value.trim();

function shownAlertTargets() {
  const q = alertSearchText().toLowerCase();
  return alertTargets().filter(t =>
    (!q || t.name.toLowerCase().includes(q) || t.host.toLowerCase().includes(q)) &&
    (!alertsUI.onlyChosen || alertsUI.chosen.has(t.id)));
}

// The chosen ids of targets that still exist, in display order.
const chosenAlertIds = () => alertTargets().filter(t => alertsUI.chosen.has(t.id)).map(t => t.id);

function drawAlertScope() {
  $a('picker').hidden = !$a('scope-only').checked;
  if (!$a('picker').hidden) drawAlertTargets();
}

function drawAlertTargets() {
  const q = alertSearchText();
  const shown = shownAlertTargets();
  const box = $a('targets');
  box.textContent = '';
  for (const t of shown) {
    const lab = el('label');
    lab.dataset.id = t.id;
    const cb = el('input');
    cb.type = 'checkbox';
    cb.checked = alertsUI.chosen.has(t.id);
    cb.onchange = () => {
      if (cb.checked) alertsUI.chosen.add(t.id); else alertsUI.chosen.delete(t.id);
      drawAlertCount(shown.length);
    };
    const dot = el('span', 'dot' + (t.enabled && (t.state === 'up' || t.state === 'down') ? ' ' + t.state : ''));
    lab.append(cb, dot, markMatch(t.name, q));
    if (t.host !== t.name) {
      const host = el('span', 'muted small ltr');
      host.append('(', markMatch(t.host, q), ')');
      lab.appendChild(host);
    }
    box.appendChild(lab);
  }
  $a('only-chosen').classList.toggle('on', alertsUI.onlyChosen);
  $a('pick-all').textContent = q ? `انتخاب نتایج (${shown.length})` : 'انتخاب همه';
  drawAlertCount(shown.length);
}

function drawAlertCount(shownCount) {
  let text = `${chosenAlertIds().length} دستگاه از ${alertTargets().length} انتخاب شده`;
  if (alertSearchText()) text += ` — ${shownCount} مورد در نتیجه جستجو`;
  $a('count').textContent = text;
}

function drawSmsFields() {
  const p = $a('provider').value;
  const sheet = $a('sms');
  for (const f of sheet.querySelectorAll('.f-key')) f.hidden = !['kavenegar', 'smsir', 'custom'].includes(p);
  for (const f of sheet.querySelectorAll('.f-login')) f.hidden = p !== 'melipayamak';
  for (const f of sheet.querySelectorAll('.f-sender')) f.hidden = p === 'none';
  for (const f of sheet.querySelectorAll('.f-url')) f.hidden = p !== 'custom';
}

function drawAlertTitles() {
  const host = $a('host').value.trim();
  $a('smtp-title').textContent = '— ' + (host || 'تنظیم نشده');
  const p = $a('provider').value;
  const name = (SMS_PROVIDERS.find(([v]) => v === p) || [p, p])[1];
  $a('sms-title').textContent = '— ' + (p && p !== 'none' ? name : 'تنظیم نشده');
}

function fillAlerts(a) {
  alertsUI.stored = a;
  const smtp = a.smtp || {}, sms = a.sms || {};
  $a('enabled').checked = !!a.enabled;
  $a('emails').value = (a.emails || []).join(', ');
  $a('mobiles').value = (a.mobiles || []).join(', ');
  // Both kinds are on until the user has saved a choice.
  $a('on-down').checked = !a.set || a.on_down !== false;
  $a('on-up').checked = !a.set || a.on_up !== false;
  $a('loss-above').value = a.loss_above ? String(a.loss_above) : '';
  $a('rtt-above').value = a.rtt_above ? String(a.rtt_above) : '';
  $a('quality-minutes').value = a.quality_minutes ? String(a.quality_minutes) : '';
  $a(a.only ? 'scope-only' : 'scope-all').checked = true;
  alertsUI.chosen = new Set(a.targets || []);
  alertsUI.onlyChosen = false;
  $a('search').value = '';

  fillForm('al-', ['host', 'user', 'insecure'], smtp);
  $a('port').value = smtp.port ? String(smtp.port) : '587';
  $a('security').value = SECURITY_CHOICES.some(([v]) => v === smtp.security) ? smtp.security : 'auto';
  secretField($a('password'), smtp.has_password);
  $a('from').value = smtp.from && smtp.from !== smtp.user ? smtp.from : '';
  $a('from-name').value = smtp.from_name || '';
  $a('smtp').open = !smtp.host;

  const provider = SMS_PROVIDERS.some(([v]) => v === sms.provider) ? sms.provider : 'none';
  $a('provider').value = provider;
  secretField($a('apikey'), sms.has_api_key);
  $a('sms-user').value = sms.username || '';
  secretField($a('sms-pass'), sms.has_password);
  fillForm('al-', ['sender', 'url'], sms);
  $a('sms').open = provider === 'none';

  drawSmsFields();
  drawAlertTitles();
  drawAlertScope();
  drawAlertInfo(a);
}

function drawAlertInfo(a) {
  const info = $a('info');
  info.textContent = 'هشدارها مستقیم از همین کامپیوتر و از راه سرور ایمیل و پنل پیامک خود شما فرستاده میشوند؛ ' +
    'قطع و وصلهای همزمان در یک پیام جمع میشوند و هر ۶۰ ثانیه حداکثر یک پیام فرستاده میشود.';
  const last = el('span', 'alert-last');
  last.id = 'al-last';
  last.textContent = ' آخرین ارسال موفق: ' + (a.last_ok ? jDateTimeFa(a.last_ok, false) : '—');
  info.appendChild(last);
  if (a.last_error) {
    const err = el('span', 'alert-error');
    err.id = 'al-last-error';
    err.textContent = ' آخرین خطا: ' + a.last_error;
    info.appendChild(err);
  }
}

// The form as the settings routes read it.
function alertForm() {
  return {
    ...readForm('al-', ['enabled', 'emails', 'mobiles']),
    on_down: $a('on-down').checked,
    on_up: $a('on-up').checked,
    only: $a('scope-only').checked,
    targets: chosenAlertIds(),
    loss_above: $a('loss-above').value.trim(),
    rtt_above: $a('rtt-above').value.trim(),
    quality_minutes: $a('quality-minutes').value.trim(),
    smtp: {
      ...readForm('al-', ['host', 'port', 'user', 'password', 'from', 'security', 'insecure']),
      from_name: $a('from-name').value,
    },
    sms: {
      provider: $a('provider').value,
      api_key: $a('apikey').value,
      sender: $a('sender').value,
      username: $a('sms-user').value,
      password: $a('sms-pass').value,
      url: $a('url').value,
    },
  };
}

async function openAlerts() {
  let res;
  try {
    res = await api('/api/alerts');
  } catch (e) {
    noticeErr(e);
    return;
  }
  if (!document.getElementById('alert-dialog').firstChild) buildAlertDialog();
  fillAlerts(res.alerts || {});
  document.getElementById('alert-dialog').hidden = false;
}

function closeAlerts() {
  document.getElementById('alert-dialog').hidden = true;
}

async function saveAlerts() {
  const form = alertForm();
  if (form.only && form.enabled && !form.targets.length) {
    notice('حداقل یک دستگاه انتخاب کنید یا «همه دستگاهها» را بزنید', 'err');
    return;
  }
  try {
    await api('/api/alerts', form);
  } catch (e) {
    noticeErr(e);
    return;
  }
  notice('تنظیمات هشدار ذخیره شد', 'ok');
  closeAlerts();
}

async function testAlerts() {
  const btn = $a('test');
  btn.disabled = true;
  let res;
  try {
    res = await api('/api/alerts/test', alertForm());
  } catch (e) {
    noticeErr(e);
    return;
  } finally {
    btn.disabled = false;
  }
  // The typed secrets are stored now: the fields go back to saying so.
  for (const id of ['password', 'apikey', 'sms-pass']) {
    const f = $a(id);
    if (f.value) secretField(f, true);
  }
  const present = ['email', 'sms'].filter(k => k in res);
  const good = present.every(k => res[k] === 'ارسال شد');
  notice(`ایمیل: ${res.email ?? '—'} | پیامک: ${res.sms ?? '—'}`, good ? 'ok' : 'err');
  try {
    const fresh = await api('/api/alerts');
    alertsUI.stored = fresh.alerts || {};
    drawAlertInfo(alertsUI.stored);
  } catch (e) {
    // The dialog keeps its older information line.
  }
}

function initAlerts() {
  document.getElementById('alert-btn').onclick = openAlerts;
}
