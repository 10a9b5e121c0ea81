// Canvas charts: probe bars, the wall chart of a tile and the detail chart of one target.
// Each is drawn at the device's pixel ratio (fitCanvas) so it stays sharp.

// 1, 2, 5 or 10 times a power of ten, at or above v.
function niceTop(v) {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (m * p >= v - 1e-9 * p) return m * p;
  return 10 * p;
}

// 60 equal slots (or `slots`), newest at the right edge; a lost probe is a full red bar.
function drawBars(cv, values, slots = 60) {
  const w = cv.clientWidth, h = cv.clientHeight;
  if (!w || !h) return;
  const ctx = fitCanvas(cv, w, h);
  const vals = (values || []).slice(-slots);
  let maxv = 20;
  for (const v of vals) if (v !== null && v > maxv) maxv = v;
  const top = maxv * 1.1, slot = w / slots;
  const bw = Math.max(1, slot - 1);
  vals.forEach((v, i) => {
    const x = w - (vals.length - i) * slot;
    if (v === null) {
      ctx.fillStyle = colors.bad;
      ctx.fillRect(x, 0, bw, h);
      return;
    }
    const bh = Math.max(2, (v / top) * h);
    ctx.fillStyle = v < 100 ? colors.ok : v < 300 ? colors.warn : withAlpha(colors.bad, 0.7);
    ctx.fillRect(x, h - bh, bw, bh);
  });
}

const TICK_STEPS = [60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800];

// Seconds east of UTC at time t, so that ticks fall on local multiples of the step.
const tzOffset = t => -new Date(t * 1000).getTimezoneOffset() * 60;

// One wall tile: span R, points [time, rtt|null, lost fraction], point width wd.
function drawWallChart(cv, w, h, o) {
  const ctx = fitCanvas(cv, w, h);
  ctx.direction = 'ltr';
  const big = h > 130;
  const withTimes = h >= 56;
  const L = 30, R = 3, T = 3, B = withTimes ? 14 : 3;
  const pw = Math.max(1, w - L - R), ph = Math.max(1, h - T - B);
  ctx.fillStyle = o.paused ? colors.line : colors.tile;
  ctx.fillRect(0, 0, w, h);
  const t0 = o.now - o.range;
  const X = t => L + ((t - t0) / o.range) * pw;
  const pts = o.points || [];
  let maxv = 0;
  for (const p of pts) if (p[1] !== null && p[0] >= t0 - o.wd && p[1] > maxv) maxv = p[1];
  const top = maxv > 0 ? niceTop(maxv) : 1;
  const Y = v => T + ph - (Math.min(v, top) / top) * ph;
  const gapMax = Math.max(3 * o.wd, o.wd + 6);
  const ends = pts.map((p, i) => {
    const next = i + 1 < pts.length ? pts[i + 1][0] : o.now;
    return next - p[0] <= gapMax ? next : p[0] + o.wd;
  });
  ctx.save();
  ctx.beginPath();
  ctx.rect(L, T, pw, ph);
  ctx.clip();
  ctx.fillStyle = colors.bad;
  pts.forEach((p, i) => {
    if (p[2] > 0) {
      const x0 = X(p[0]), x1 = X(ends[i]);
      ctx.fillRect(x0, T, Math.max(1, x1 - x0), p[2] * ph);
    }
  });
  ctx.strokeStyle = colors.fg;
  ctx.lineWidth = big ? 2 : 1.5;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  let open = false;
  pts.forEach((p, i) => {
    if (p[1] === null) { open = false; return; }
    const y = Y(p[1]);
    const joins = open && i > 0 && ends[i - 1] === p[0];
    if (joins) ctx.lineTo(X(p[0]), y);
    else ctx.moveTo(X(p[0]), y);
    ctx.lineTo(X(ends[i]), y);
    open = true;
  });
  ctx.stroke();
  ctx.restore();

  ctx.fillStyle = colors.muted;
  ctx.font = `${big ? 12 : 10}px ${pageFontFamily()}`;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillText(String(top), 2, T);
  ctx.textBaseline = 'bottom';
  ctx.fillText('0', 2, T + ph + (withTimes ? 0 : 1));
  if (!withTimes) return;
  const maxTicks = pw < 230 ? 2 : pw < 420 ? 4 : 6;
  const step = TICK_STEPS.find(s => Math.floor(o.range / s) <= maxTicks) || 172800;
  const off = tzOffset(o.now);
  let t = Math.ceil((t0 + off) / step) * step - off;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'center';
  ctx.strokeStyle = colors.muted;
  ctx.lineWidth = 1;
  for (; t <= o.now; t += step) {
    const x = X(t);
    ctx.beginPath();
    ctx.moveTo(x, T + ph);
    ctx.lineTo(x, T + ph + 3);
    ctx.stroke();
    if (x - L < 14 || L + pw - x < 14) continue;
    const p = jParts(t);
    ctx.fillText(step >= 86400 ? `${p.m}/${p.d}` : `${pad2(p.h)}:${pad2(p.mi)}`, x, T + ph + 2);
  }
}

// The detail chart: columns per bucket with loss, min-max range and the average line.
function drawDetailChart(cv, hist, range) {
  const w = cv.clientWidth, h = cv.clientHeight;
  if (!w || !h) return;
  const ctx = fitCanvas(cv, w, h);
  ctx.direction = 'ltr';
  const L = 40, R = 8, T = 10, B = 22;
  const pw = w - L - R, ph = h - T - B;
  const now = hist.now, t0 = now - range, bucket = hist.bucket || 1;
  const pts = hist.points || [];
  const X = t => L + ((t - t0) / range) * pw;
  let maxv = 10;
  for (const p of pts) if (p[3] !== null && p[3] > maxv) maxv = p[3];
  const top = niceTop(maxv * 1.05);
  const Y = v => T + ph - (Math.min(v, top) / top) * ph;
  const font = pageFontFamily();

  ctx.font = `11px ${font}`;
  ctx.fillStyle = colors.muted;
  ctx.strokeStyle = colors.line;
  ctx.lineWidth = 1;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (let i = 0; i <= 4; i++) {
    const v = (top * i) / 4, y = Math.round(Y(v)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(L, y);
    ctx.lineTo(L + pw, y);
    ctx.stroke();
    ctx.fillText(String(Math.round(v * 10) / 10), L - 4, y);
  }
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillText('ms', 2, 0);

  ctx.textBaseline = 'bottom';
  for (let i = 0; i <= 4; i++) {
    const t = t0 + (range * i) / 4, p = jParts(t);
    const hm = `${pad2(p.h)}:${pad2(p.mi)}`;
    const text = range <= 86400 ? hm : range <= 259200 ? `${pad2(p.m)}/${pad2(p.d)} ${hm}` : `${pad2(p.m)}/${pad2(p.d)}`;
    ctx.textAlign = i === 0 ? 'left' : i === 4 ? 'right' : 'center';
    ctx.fillText(text, X(t), h - 2);
  }

  if (!pts.length) {
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.font = `13px ${font}`;
    ctx.fillText('هنوز دادهای در این بازه ثبت نشده', L + pw / 2, T + ph / 2);
    return;
  }
  const cw = Math.max(1.5, (bucket / range) * pw);
  ctx.save();
  ctx.beginPath();
  ctx.rect(L, T, pw, ph);
  ctx.clip();
  for (const p of pts) {
    const [t, , mn, mx, sent, lost] = p;
    if (lost > 0 && sent > 0) {
      const f = lost / sent;
      ctx.fillStyle = withAlpha(colors.bad, 0.28 + 0.5 * f);
      ctx.fillRect(X(t), T, cw, f * ph);
    }
    if (mn !== null && mx !== null && mx > mn) {
      ctx.fillStyle = withAlpha(colors.accent, 0.28);
      const lw = Math.min(4, Math.max(1, cw));
      ctx.fillRect(X(t) + cw / 2 - lw / 2, Y(mx), lw, Y(mn) - Y(mx));
    }
  }
  ctx.strokeStyle = colors.accent;
  ctx.fillStyle = colors.accent;
  ctx.lineWidth = 1.6;
  let run = [];
  const flush = () => {
    if (run.length === 1) {
      ctx.beginPath();
      ctx.arc(run[0][0], run[0][1], 1.8, 0, 2 * Math.PI);
      ctx.fill();
    } else if (run.length > 1) {
      ctx.beginPath();
      run.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.stroke();
    }
    run = [];
  };
  let prevT = null;
  for (const p of pts) {
    if (p[1] === null) { flush(); prevT = null; continue; }
    if (prevT !== null && p[0] - prevT > 2.5 * bucket) flush();
    run.push([X(p[0]) + cw / 2, Y(p[1])]);
    prevT = p[0];
  }
  flush();
  ctx.restore();
}
