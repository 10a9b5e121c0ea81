// Web fonts from the program's font catalogue, and the page font chosen in the wall state.

const WEIGHT_WORDS = /([-_ ]?(regular|bold|medium|light|thin|black|extrabold|semibold|extralight|variable|\[wght\]|fd|ui))+$/i;
let fileFamilies = [];
const FIXED_FONTS = 'Vazirmatn, "Vazirmatn FD", IRANSansX, IRANSans, Sahel, Shabnam, Samim, Tahoma, "Segoe UI", sans-serif';

function fontFamilyOf(file) {
  const base = file.replace(/\.[^.]*$/, '').replace(WEIGHT_WORDS, '');
  return 'U-' + base.replace(/[^A-Za-z0-9]/g, '');
}

function fontWeightOf(file) {
  if (/\[wght\]|variable/i.test(file)) return '100 900';
  const words = [['extralight', 200], ['semibold', 600], ['extrabold', 800], ['thin', 100],
    ['light', 300], ['medium', 500], ['bold', 700], ['black', 900]];
  const low = file.toLowerCase();
  for (const [w, n] of words) if (low.includes(w)) return String(n);
  return '400';
}

function fontFormatOf(file) {
  const ext = file.toLowerCase().replace(/^.*\./, '');
  return ext === 'woff2' ? 'woff2' : ext === 'woff' ? 'woff' : ext === 'otf' ? 'opentype' : 'truetype';
}

// Declares one web font per catalogue file; text shows at once in a fallback meanwhile.
function loadFonts(files) {
  let css = '';
  const fams = [];
  for (const f of files || []) {
    const fam = fontFamilyOf(f);
    if (fam === 'U-') continue;
    if (!fams.includes(fam)) fams.push(fam);
    css += `@font-face{font-family:"${fam}";src:url("/fonts/${encodeURIComponent(f)}") format("${fontFormatOf(f)}");` +
      `font-weight:${fontWeightOf(f)};font-display:swap;}\n`;
  }
  let st = document.getElementById('font-faces');
  if (!st) {
    st = el('style');
    st.id = 'font-faces';
    document.head.appendChild(st);
  }
  if (st.textContent !== css) st.textContent = css;
  fileFamilies = fams;
  applyPageFont();
}

function applyPageFont() {
  const chosen = wallState.font || fileFamilies[0] || '';
  const list = (chosen ? `"${chosen}", ` : '') + FIXED_FONTS;
  document.documentElement.style.setProperty('--page-font', list);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(redrawCharts);
}

function pageFontFamily() {
  return getComputedStyle(document.body).fontFamily || 'sans-serif';
}
