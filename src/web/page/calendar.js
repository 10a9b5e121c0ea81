// Persian (Jalali) calendar: the same day-count arithmetic as the program's g2j, its
// inverse, the date-time texts and the date picker of the date fields.

const J_MONTHS = ['فروردین', 'اردیبهشت', 'خرداد', 'تیر', 'مرداد', 'شهریور',
  'مهر', 'آبان', 'آذر', 'دی', 'بهمن', 'اسفند'];
const G_DAYS_BEFORE = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334];
const idiv = (a, b) => Math.floor(a / b);

function g2j(gy, gm, gd) {
  const y2 = gm > 2 ? gy + 1 : gy;
  let days = 355666 + 365 * gy + idiv(y2 + 3, 4) - idiv(y2 + 99, 100) + idiv(y2 + 399, 400) +
    gd + G_DAYS_BEFORE[gm - 1];
  let jy = -1595 + 33 * idiv(days, 12053);
  days %= 12053;
  jy += 4 * idiv(days, 1461);
  days %= 1461;
  if (days > 365) {
    jy += idiv(days - 1, 365);
    days = (days - 1) % 365;
  }
  if (days < 186) return [jy, 1 + idiv(days, 31), 1 + (days % 31)];
  return [jy, 7 + idiv(days - 186, 30), 1 + ((days - 186) % 30)];
}

// The inverse walk: Jalali day count back to a Gregorian date.
function j2g(jy, jm, jd) {
  jy += 1595;
  let days = -355668 + 365 * jy + idiv(jy, 33) * 8 + idiv((jy % 33) + 3, 4) + jd +
    (jm < 7 ? (jm - 1) * 31 : (jm - 7) * 30 + 186);
  let gy = 400 * idiv(days, 146097);
  days %= 146097;
  if (days > 36524) {
    days--;
    gy += 100 * idiv(days, 36524);
    days %= 36524;
    if (days >= 365) days++;
  }
  gy += 4 * idiv(days, 1461);
  days %= 1461;
  if (days > 365) {
    gy += idiv(days - 1, 365);
    days = (days - 1) % 365;
  }
  let gd = days + 1;
  const leap = (gy % 4 === 0 && gy % 100 !== 0) || gy % 400 === 0;
  const lens = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  let gm = 0;
  while (gm < 12 && gd > lens[gm]) gd -= lens[gm++];
  return [gy, gm + 1, gd];
}

// Month 12 has its 30th day only when that day survives the round trip.
function jMonthLen(jy, jm) {
  if (jm <= 6) return 31;
  if (jm <= 11) return 30;
  const [gy, gm, gd] = j2g(jy, 12, 30);
  return g2j(gy, gm, gd)[1] === 12 ? 30 : 29;
}

const pad2 = n => String(n).padStart(2, '0');

// Local Jalali parts of a Unix time.
function jParts(ts) {
  const d = new Date(ts * 1000);
  const [y, m, day] = g2j(d.getFullYear(), d.getMonth() + 1, d.getDate());
  return { y, m, d: day, h: d.getHours(), mi: d.getMinutes(), s: d.getSeconds(), wd: d.getDay() };
}

function jDateTime(ts, withSeconds) {
  const p = jParts(ts);
  let t = `${String(p.y).padStart(4, '0')}/${pad2(p.m)}/${pad2(p.d)} ${pad2(p.h)}:${pad2(p.mi)}`;
  if (withSeconds) t += ':' + pad2(p.s);
  return t;
}

// Date-times inside running Persian text keep their left-to-right order.
const ltr = t => '\u2066' + t + '\u2069';
const jDateTimeFa = (ts, withSeconds) => ltr(jDateTime(ts, withSeconds));

function jStamp(ts) {
  const p = jParts(ts);
  return `${String(p.y).padStart(4, '0')}-${pad2(p.m)}-${pad2(p.d)}-${pad2(p.h)}${pad2(p.mi)}`;
}

function jToUnix(y, m, d, h = 0, mi = 0) {
  const [gy, gm, gd] = j2g(y, m, d);
  return new Date(gy, gm - 1, gd, h, mi, 0, 0).getTime() / 1000;
}

// Persian and Arabic-Indic digits read as ASCII.
function asciiDigits(t) {
  return String(t).replace(/[۰-۹]/g, c => String(c.charCodeAt(0) - 0x6F0))
    .replace(/[٠-٩]/g, c => String(c.charCodeAt(0) - 0x660));
}

// A typed date: year/month/day with "/", "-" or ".", optionally an hour and minutes.
// Returns the Unix time, or null when the entry is not a real date.
function parseJDate(text) {
  const t = asciiDigits(text).trim();
  const m = /^(\d{4})\s*[\/.\-]\s*(\d{1,2})\s*[\/.\-]\s*(\d{1,2})(?:\s+(\d{1,2})(?::(\d{1,2}))?)?$/.exec(t);
  if (!m) return null;
  const y = +m[1], mo = +m[2], d = +m[3];
  const h = m[4] === undefined ? 0 : +m[4];
  const mi = m[5] === undefined ? 0 : +m[5];
  if (mo < 1 || mo > 12) return null;
  if (d < 1 || d > jMonthLen(y, mo)) return null;
  if (h > 23 || mi > 59) return null;
  return jToUnix(y, mo, d, h, mi);
}

// ---- date picker ----

const picker = { el: null, field: null, y: 0, m: 0 };

// Makes a text field a date field: typed entries are checked, a rejected one falls back
// to the last accepted value when the field is left, and the month grid opens beside it.
function dateField(input) {
  input.classList.add('datefield');
  input.setAttribute('dir', 'ltr');
  input.autocomplete = 'off';
  input.addEventListener('focus', () => openPicker(input));
  input.addEventListener('click', () => openPicker(input));
  input.addEventListener('input', () => {
    const ts = parseJDate(input.value);
    input.classList.toggle('bad', ts === null);
    if (ts !== null) { input.dataset.ts = String(ts); syncPicker(ts); }
  });
  input.addEventListener('blur', () => {
    if (parseJDate(input.value) === null && input.dataset.ts) setDateField(input, +input.dataset.ts);
    input.classList.remove('bad');
  });
}

function setDateField(input, ts) {
  input.value = jDateTime(ts, false);
  input.dataset.ts = String(ts);
  input.classList.remove('bad');
}

const dateFieldValue = input => {
  const ts = parseJDate(input.value);
  return ts === null ? (input.dataset.ts ? +input.dataset.ts : null) : ts;
};

function openPicker(input) {
  if (!picker.el) buildPicker();
  picker.field = input;
  const ts = dateFieldValue(input) ?? Date.now() / 1000;
  const p = jParts(ts);
  picker.y = p.y; picker.m = p.m;
  picker.el.querySelector('.dp-h').value = p.h;
  picker.el.querySelector('.dp-mi').value = p.mi;
  picker.el.hidden = false;
  drawPicker();
  placePicker();
}

function syncPicker(ts) {
  if (!picker.el || picker.el.hidden) return;
  const p = jParts(ts);
  picker.y = p.y; picker.m = p.m;
  picker.el.querySelector('.dp-h').value = p.h;
  picker.el.querySelector('.dp-mi').value = p.mi;
  drawPicker();
}

function closePicker() {
  if (picker.el) picker.el.hidden = true;
  picker.field = null;
}

function buildPicker() {
  const el = document.createElement('div');
  el.className = 'datepicker noprint';
  el.hidden = true;
  el.innerHTML = `
    <div class="dp-head">
      <button type="button" class="dp-prev" title="ماه قبل" aria-label="ماه قبل">‹</button>
      <b class="dp-title"></b>
      <button type="button" class="dp-next" title="ماه بعد" aria-label="ماه بعد">›</button>
    </div>
    <div class="dp-grid"></div>
    <div class="dp-foot">
      <input class="dp-h" type="number" min="0" max="23" aria-label="ساعت"> :
      <input class="dp-mi" type="number" min="0" max="59" aria-label="دقیقه">
      <button type="button" class="dp-now">اکنون</button>
      <button type="button" class="dp-ok primary">تأیید</button>
    </div>`;
  document.body.appendChild(el);
  picker.el = el;
  // The picker keeps the field's focus: presses inside it must not blur the field.
  el.addEventListener('pointerdown', e => { if (e.target.tagName !== 'INPUT') e.preventDefault(); });
  el.querySelector('.dp-prev').onclick = () => { stepMonth(-1); };
  el.querySelector('.dp-next').onclick = () => { stepMonth(1); };
  el.querySelector('.dp-now').onclick = () => {
    const now = Date.now() / 1000;
    writePicked(now);
    syncPicker(now);
  };
  el.querySelector('.dp-ok').onclick = () => {
    const f = picker.field;
    if (f) {
      const cur = dateFieldValue(f) ?? Date.now() / 1000;
      const p = jParts(cur);
      writePicked(jToUnix(p.y, p.m, p.d, clampInt(el.querySelector('.dp-h').value, 0, 23),
        clampInt(el.querySelector('.dp-mi').value, 0, 59)));
    }
    closePicker();
  };
  for (const cls of ['.dp-h', '.dp-mi']) {
    el.querySelector(cls).addEventListener('change', e => {
      const max = cls === '.dp-h' ? 23 : 59;
      e.target.value = clampInt(e.target.value, 0, max);
    });
  }
  document.addEventListener('pointerdown', e => {
    if (!picker.el || picker.el.hidden) return;
    if (picker.el.contains(e.target) || e.target === picker.field) return;
    closePicker();
  }, true);
  document.addEventListener('keydown', e => {
    if (e.key === 'Escape' && picker.el && !picker.el.hidden) closePicker();
  });
}

function clampInt(v, lo, hi) {
  const n = parseInt(asciiDigits(v), 10);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : lo;
}

function stepMonth(d) {
  picker.m += d;
  if (picker.m < 1) { picker.m = 12; picker.y--; }
  if (picker.m > 12) { picker.m = 1; picker.y++; }
  drawPicker();
}

function writePicked(ts) {
  if (!picker.field) return;
  setDateField(picker.field, ts);
  picker.field.dispatchEvent(new Event('change', { bubbles: true }));
}

function drawPicker() {
  const el = picker.el, y = picker.y, m = picker.m;
  el.querySelector('.dp-title').textContent = `${J_MONTHS[m - 1]} ${y}`;
  const grid = el.querySelector('.dp-grid');
  grid.textContent = '';
  for (const w of ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج']) {
    const c = document.createElement('span');
    c.className = 'dp-wd';
    c.textContent = w;
    grid.appendChild(c);
  }
  // Saturday is the first column: JavaScript counts Sunday as 0, so Saturday is 6.
  const [gy, gm, gd] = j2g(y, m, 1);
  const lead = (new Date(gy, gm - 1, gd).getDay() + 1) % 7;
  for (let i = 0; i < lead; i++) grid.appendChild(document.createElement('span'));
  const today = jParts(Date.now() / 1000);
  const chosenTs = picker.field ? dateFieldValue(picker.field) : null;
  const chosen = chosenTs === null ? null : jParts(chosenTs);
  const len = jMonthLen(y, m);
  for (let d = 1; d <= len; d++) {
    const b = button(String(d), 'dp-day');
    if ((lead + d) % 7 === 0) b.classList.add('fri');
    if (today.y === y && today.m === m && today.d === d) b.classList.add('today');
    if (chosen && chosen.y === y && chosen.m === m && chosen.d === d) b.classList.add('chosen');
    b.onclick = () => {
      writePicked(jToUnix(y, m, d, clampInt(el.querySelector('.dp-h').value, 0, 23),
        clampInt(el.querySelector('.dp-mi').value, 0, 59)));
      drawPicker();
    };
    grid.appendChild(b);
  }
}

// Beside the field, kept inside the window.
function placePicker() {
  const el = picker.el, r = picker.field.getBoundingClientRect();
  const w = el.offsetWidth, h = el.offsetHeight;
  let left = r.right - w, top = r.bottom + 4;
  if (top + h > innerHeight - 4) top = Math.max(4, r.top - h - 4);
  left = Math.max(4, Math.min(left, innerWidth - w - 4));
  el.style.left = left + scrollX + 'px';
  el.style.top = top + scrollY + 'px';
}
