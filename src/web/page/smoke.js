// The latency distribution of one target over a period (/api/smoke): per bucket the median as a
// line coloured by the bucket's loss, a light band for 10–90 % and a darker one for 25–75 % of
// the answered probes, and a read-out of the bucket under the pointer. Names and figures reach
// the page as text only.

// Loss steps of the median line: up to the limit (percent), its colour and its legend text.
const SMOKE_LOSS_STEPS = [[0, 'ok', 'بدون تلفات'], [5, 'warn', 'تلفات تا ۵٪'], [20, 'alert', 'تلفات تا ۲۰٪'],
  [Infinity, 'bad', 'تلفات بیش از ۲۰٪']];
// Columns of a point: start, sent, lost, then the quantiles 0, 10, 25, 50, 75, 90, 100 %.
const SQ = { min: 3, p10: 4, p25: 5, med: 6, p75: 7, p90: 8, max: 9 };

const smokeLoss = p => (p[1] ? (p[2] * 100) / p[1] : 0);
const smokeStep = p => SMOKE_LOSS_STEPS.find(s => smokeLoss(p) <= s[0]);

// Buckets for a canvas of width w: about one per 3 pixels, 20 to 300.
const smokeBuckets = w => Math.max(20, Math.min(300, Math.round((w || 600) / 3)));

// The chart's parts inside `box`: a canvas, a read-out line and a legend.
function smokeParts(box) {
  if (box.smoke) return box.smoke;
  const cv = el('canvas');
  const read = el('div', 'smoke-read muted small');
  read.setAttribute('aria-live', 'polite');
  const legend = el('div', 'smoke-legend small');
  for (const [, color, text] of SMOKE_LOSS_STEPS) {
    const item = el('span', 'smoke-key');
    item.append(el('i', 'sw line ' + color), text);
    legend.appendChild(item);
  }
  const inner = el('span', 'smoke-key');
  inner.append(el('i', 'sw band in'), '۲۵ تا ۷۵٪ پینگها');
  const outer = el('span', 'smoke-key');
  outer.append(el('i', 'sw band out'), '۱۰ تا ۹۰٪ پینگها');
  legend.append(inner, outer);
  box.append(cv, read, legend);
  const parts = { cv, read, legend, data: null };
  const show = e => smokeReadOut(parts, e.offsetX);
  cv.addEventListener('pointermove', show);
  cv.addEventListener('pointerdown', show);
  cv.addEventListener('pointerleave', () => { parts.read.textContent = parts.hint || ''; });
  box.smoke = parts;
  return parts;
}

// The chart's layout for a canvas of w × h and an answer a.
function smokeLayout(w, h, a) {
  const L = 40, R = 8, T = 10, B = 22;
  const pw = Math.max(1, w - L - R), ph = Math.max(1, h - T - B);
  const pts = a.points || [];
  let maxv = 0;
  for (const p of pts) if (p[SQ.p90] !== null && p[SQ.p90] > maxv) maxv = p[SQ.p90];
  const top = niceTop(Math.max(1, maxv * 1.05));
  const span = a.to - a.from;
  return {
    L, R, T, B, pw, ph, top, pts,
    X: t => L + ((t - a.from) / span) * pw,
    Y: v => T + ph - (Math.min(v, top) / top) * ph,
    bw: (a.bucket / span) * pw,
  };
}

function drawSmokeChart(box, a) {
  const parts = smokeParts(box);
  parts.data = a;
  const cv = parts.cv, w = cv.clientWidth, h = cv.clientHeight;
  if (!w || !h || !a) return;
  const ctx = fitCanvas(cv, w, h);
  ctx.direction = 'ltr';
  const g = smokeLayout(w, h, a);
  const font = pageFontFamily();
  ctx.font = `11px ${font}`;
  ctx.fillStyle = colors.muted;
  ctx.strokeStyle = colors.line;
  ctx.lineWidth = 1;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (let i = 0; i <= 4; i++) {
    const v = (g.top * i) / 4, y = Math.round(g.Y(v)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(g.L, y);
    ctx.lineTo(g.L + g.pw, y);
    ctx.stroke();
    ctx.fillText(String(Math.round(v * 10) / 10), g.L - 4, y);
  }
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillText('ms', 2, 0);
  const span = a.to - a.from;
  ctx.textBaseline = 'bottom';
  for (let i = 0; i <= 4; i++) {
    const t = a.from + (span * i) / 4, p = jParts(t);
    const hm = `${pad2(p.h)}:${pad2(p.mi)}`;
    const text = span <= 86400 ? hm : span <= 259200 ? `${pad2(p.m)}/${pad2(p.d)} ${hm}` : `${pad2(p.m)}/${pad2(p.d)}`;
    ctx.textAlign = i === 0 ? 'left' : i === 4 ? 'right' : 'center';
    ctx.fillText(text, g.X(t), h - 2);
  }
  const answered = g.pts.filter(p => p[SQ.med] !== null);
  parts.hint = answered.length ? 'برای دیدن ارقام هر بازه، نشانگر را روی نمودار ببرید.' : '';
  if (!answered.length) {
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.font = `13px ${font}`;
    ctx.fillText('هنوز دادهای در این بازه ثبت نشده', g.L + g.pw / 2, g.T + g.ph / 2);
    parts.read.textContent = '';
    return;
  }
  parts.read.textContent = parts.hint;
  ctx.save();
  ctx.beginPath();
  ctx.rect(g.L, g.T, g.pw, g.ph);
  ctx.clip();
  const cw = Math.max(1, g.bw);
  // Bands as one block per bucket, so a bucket without answers leaves a gap.
  for (const [lo, hi, alpha] of [[SQ.p10, SQ.p90, 0.18], [SQ.p25, SQ.p75, 0.32]]) {
    ctx.fillStyle = withAlpha(colors.accent, alpha);
    for (const p of answered) {
      const y0 = g.Y(p[hi]), y1 = g.Y(p[lo]);
      ctx.fillRect(g.X(p[0]), y0, cw, Math.max(1, y1 - y0));
    }
  }
  // The median: a step per bucket in the colour of its loss, joined to the next bucket.
  ctx.lineWidth = 2;
  ctx.lineCap = 'round';
  g.pts.forEach((p, i) => {
    if (p[SQ.med] === null) return;
    const x0 = g.X(p[0]), y = g.Y(p[SQ.med]);
    const next = g.pts[i + 1];
    const x1 = next && next[SQ.med] !== null ? g.X(next[0]) : x0 + cw;
    ctx.strokeStyle = colors[smokeStep(p)[1]];
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(x1, y);
    if (next && next[SQ.med] !== null) ctx.lineTo(x1, g.Y(next[SQ.med]));
    ctx.stroke();
  });
  // Buckets where every probe was lost: a red mark along the bottom.
  ctx.fillStyle = colors.bad;
  for (const p of g.pts) if (p[1] > 0 && p[SQ.med] === null) ctx.fillRect(g.X(p[0]), g.T + g.ph - 4, cw, 4);
  ctx.restore();
}

// The figures of the bucket at x (CSS pixels from the canvas's left edge).
function smokeReadOut(parts, x) {
  const a = parts.data;
  if (!a || !a.points || !a.points.length) return;
  const cv = parts.cv, g = smokeLayout(cv.clientWidth, cv.clientHeight, a);
  const i = Math.floor(((x - g.L) / g.pw) * a.points.length);
  if (i < 0 || i >= a.points.length) return;
  const p = a.points[i];
  const ms = v => (v === null ? '–' : fmtMs(v));
  let text = `${jDateTime(p[0])} تا ${jDateTime(Math.min(a.to, p[0] + a.bucket))}: ${p[1]} پینگ`;
  if (p[1]) text += `، ${p[2]} بیپاسخ (${fmtPct(Math.round(smokeLoss(p) * 10) / 10)}٪)`;
  if (p[SQ.med] !== null) {
    text += `؛ میانه ${ms(p[SQ.med])} ms، ۲۵ تا ۷۵٪: ${ms(p[SQ.p25])}–${ms(p[SQ.p75])}، ` +
      `۱۰ تا ۹۰٪: ${ms(p[SQ.p10])}–${ms(p[SQ.p90])}، کمترین ${ms(p[SQ.min])}، بیشترین ${ms(p[SQ.max])}`;
  }
  parts.read.textContent = text;
}

// Fetches and draws the distribution of target id over [from, to] into box.
async function loadSmoke(box, id, from, to) {
  const parts = smokeParts(box);
  const key = `${id}/${from}/${to}`;
  parts.key = key;
  let a;
  try {
    a = await api('/api/smoke', undefined, { id, from, to, buckets: smokeBuckets(parts.cv.clientWidth) });
  } catch (e) {
    return;
  }
  if (parts.key !== key) return;
  drawSmokeChart(box, a);
}
