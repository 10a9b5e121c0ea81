// The host-list import card of the list tab: a text, CSV or Excel file (chosen or dropped on
// the card) is previewed by the program, and the new hosts of the preview are added.

const HL = { file: '', items: [] };
const HL_MAX_BYTES = 20 * 1024 * 1024;
const HL_SHOWN = 500;
const HL_ADD_BATCH = 2000;
const HL_TAGS = {
  new: ['جدید', 'up'],
  exists: ['از قبل در پایش', ''],
  dup: ['تکراری در فایل', ''],
  invalid: ['نامعتبر', 'down'],
};

function buildHostListCard() {
  const card = el('div', 'card hl-card');
  card.id = 'hl-card';
  card.innerHTML = `
    <h3>افزودن دستگاهها از فایل</h3>
    <p class="muted hl-help">ستون اول IP یا آدرس دستگاه و ستون دوم نام آن (اختیاری)؛ سطر عنوان اختیاری است.
      در فایل متنی هر خط یک دستگاه، مثل «192.168.1.1 روتر» یا «روتر (192.168.1.1)». خطهایی که با # شروع شوند نادیده گرفته میشوند.
      فایل را میتوانید روی همین کادر هم رها کنید.</p>
    <div class="row">
      <button type="button" id="hl-pick">انتخاب فایل TXT / CSV / Excel…</button>
      <input type="file" id="hl-file" hidden
        accept=".txt,.csv,.tsv,.xlsx,.xls,text/plain,text/csv,text/tab-separated-values">
      <a id="hl-tpl-xlsx" class="btn" href="/api/import/template.xlsx">⬇ قالب اکسل</a>
      <a id="hl-tpl-csv" class="btn" href="/api/import/template.csv">⬇ قالب CSV</a>
    </div>
    <div id="hl-status" class="hl-status" hidden></div>
    <div id="hl-preview" hidden></div>`;
  document.getElementById('import-cards').appendChild(card);
}

function hostListStatus(text, cls) {
  const s = document.getElementById('hl-status');
  s.hidden = !text;
  s.className = 'hl-status' + (cls ? ' ' + cls : '');
  s.textContent = text || '';
}

async function previewHostList(file) {
  closeHostListPreview();
  if (file.size > HL_MAX_BYTES) {
    hostListStatus('فایل بیش از حد بزرگ است', 'bad-t');
    notice('فایل بیش از حد بزرگ است', 'err');
    return;
  }
  hostListStatus('در حال خواندن «' + file.name + '»…');
  let data;
  try {
    data = await uploadFile('/api/import/list?name=' + encodeURIComponent(file.name), file);
  } catch (e) {
    hostListStatus('خطا: ' + (e && e.message ? e.message : e), 'bad-t');
    return;
  }
  hostListStatus('');
  HL.file = file.name;
  HL.items = Array.isArray(data.items) ? data.items : [];
  renderHostListPreview();
}

function renderHostListPreview() {
  const box = document.getElementById('hl-preview');
  box.textContent = '';
  box.hidden = false;
  const items = HL.items;
  const count = k => items.filter(it => it.status === k).length;
  const fresh = count('new');

  const head = el('div', 'hl-head');
  head.append('«', el('bdi', '', HL.file), '»', ` — ${items.length} سطر: `,
    el('span', 'ok-t', `${fresh} دستگاه جدید`), '، ',
    el('span', '', `${count('exists')} از قبل در پایش`), '، ',
    el('span', '', `${count('dup')} تکراری`), '، ',
    el('span', 'bad-t', `${count('invalid')} نامعتبر`));
  box.appendChild(head);

  const wrap = el('div', 'tablewrap hl-tablewrap');
  const table = el('table', 'data hl-table');
  const hr = table.createTHead().insertRow();
  for (const h of ['سطر', 'آدرس', 'نام', 'وضعیت']) hr.appendChild(el('th', '', h));
  const body = table.createTBody();
  for (const it of items.slice(0, HL_SHOWN)) {
    const tr = body.insertRow();
    tr.className = 'hl-' + it.status;
    tr.insertCell().textContent = it.line;
    const host = tr.insertCell();
    host.className = 'ltr';
    host.textContent = it.host;
    tr.insertCell().textContent = it.name;
    const [label, cls] = HL_TAGS[it.status] || [it.status, ''];
    const tag = el('span', 'tag' + (cls ? ' ' + cls : ''), label);
    if (it.error) tag.title = it.error;
    tr.insertCell().appendChild(tag);
  }
  wrap.appendChild(table);
  box.appendChild(wrap);
  if (items.length > HL_SHOWN) box.appendChild(el('div', 'muted', `… و ${items.length - HL_SHOWN} سطر دیگر`));

  const actions = el('div', 'actions');
  if (fresh > 0) {
    const add = button(`افزودن ${fresh} دستگاه به پایش`, 'primary', () => addHostList(add));
    add.id = 'hl-add';
    actions.appendChild(add);
  } else {
    actions.appendChild(el('span', 'muted', 'دستگاه جدیدی برای افزودن نیست.'));
  }
  const close = button('بستن', '', () => {
    closeHostListPreview();
    hostListStatus('');
  });
  close.id = 'hl-close';
  actions.appendChild(close);
  box.appendChild(actions);
}

function closeHostListPreview() {
  const box = document.getElementById('hl-preview');
  box.hidden = true;
  box.textContent = '';
  HL.items = [];
}

async function addHostList(btn) {
  const items = HL.items.filter(it => it.status === 'new').map(it => ({ host: it.host, name: it.name }));
  btn.disabled = true;
  let added = 0;
  try {
    for (let i = 0; i < items.length; i += HL_ADD_BATCH) {
      const r = await api('/api/targets/add', { items: items.slice(i, i + HL_ADD_BATCH) });
      added += r.added || 0;
    }
  } catch (e) {
    btn.disabled = false;
    noticeErr(e);
    if (added) await refreshStatus();
    return;
  }
  closeHostListPreview();
  hostListStatus(`${added} دستگاه به پایش اضافه شد`, 'ok-t');
  notice(`${added} دستگاه به پایش اضافه شد`, 'ok');
  await refreshStatus();
}

function initHostImport() {
  buildHostListCard();
  pickFiles('hl-pick', 'hl-file', files => previewHostList(files[0]));
  const card = document.getElementById('hl-card');
  card.addEventListener('dragover', e => {
    e.preventDefault();
    card.classList.add('drop');
  });
  card.addEventListener('dragleave', () => card.classList.remove('drop'));
  card.addEventListener('drop', e => {
    e.preventDefault();
    card.classList.remove('drop');
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) previewHostList(f);
  });
}
