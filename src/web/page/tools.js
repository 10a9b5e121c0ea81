// What the three network tools share: the job runner that starts, polls and stops one job of a
// kind, the progress line of the scans, copying a result and printing it with its own head and
// file name.

// One job of a kind at a time. start() cancels the running one first, posts the start route
// and follows the job until it is no longer running; an answer for an older job (a poll that
// was under way when a new one started) is dropped. `onChange` is called after every state
// change; `data` is the last read-out.
class ToolJob {
  constructor(every, onChange) {
    this.every = every;
    this.onChange = onChange;
    this.id = null;
    this.data = null;
    this.starting = false;
    this.stopWanted = false;
    this.following = null;  // a token of the polling that is wanted, null when none is
  }

  get running() {
    return this.starting || (this.data !== null && this.data.status === 'running' && this.following !== null);
  }

  // Resolves to true once the job runs; a refused start shows its error and changes nothing
  // else (the view keeps what it showed).
  async start(route, body) {
    const prev = this.id;
    this.cancelRunning();
    this.id = null;
    this.starting = true;
    this.stopWanted = false;
    this.onChange();
    let ans;
    try {
      ans = await api(route, body);
    } catch (e) {
      this.starting = false;
      noticeErr(e);
      // The job cancelled above is followed to its end, so the view does not stay "running".
      this.id = prev;
      if (prev && this.data && this.data.status === 'running') this.follow(prev);
      this.onChange();
      return false;
    }
    this.starting = false;
    this.id = ans.id;
    this.data = { id: ans.id, status: 'running', total: ans.total, done: 0, error: '', results: [] };
    if (this.stopWanted) this.stop();
    this.follow(ans.id);
    this.onChange();
    return true;
  }

  // Asks the program to stop the job; the polls that follow show it ending. Pressed while the
  // start is under way, the job is stopped as soon as it has an id.
  stop() {
    this.stopWanted = this.starting;
    if (!this.starting && this.id) api('/api/job/cancel', { id: this.id }).catch(noticeErr);
  }

  // A new start replaces the running job: it is cancelled and its polls end here.
  cancelRunning() {
    this.following = null;
    if (this.id && this.data && this.data.status === 'running') {
      api('/api/job/cancel', { id: this.id }).catch(() => {});
    }
  }

  async follow(id) {
    const token = {};
    this.following = token;
    const wanted = () => this.following === token;
    try {
      await pollJob(id, this.every, d => {
        if (!wanted()) return false;
        d.results = d.results || [];
        this.data = d;
        if (d.status !== 'running') this.following = null;
        this.onChange();
        return true;
      }, 0);
    } catch (e) {
      if (!wanted()) return;
      this.following = null;
      noticeErr(e);
      this.onChange();
    }
  }
}

// The progress line of a scan: a bar at done / total and the state, the count and what was found.
function makeProgress() {
  const box = el('div', 'progress');
  const track = el('div', 'track'), bar = el('div', 'bar');
  track.appendChild(bar);
  const text = el('div', 'progtext');
  box.append(track, text);
  box.hidden = true;
  return { box, bar, text };
}

function jobStateText(d) {
  if (d.status === 'running') return 'در حال اسکن…';
  if (d.status === 'cancelled') return 'متوقف شد';
  if (d.status === 'error') return 'خطا: ' + d.error;
  return 'پایان اسکن';
}

function setProgress(p, job, found) {
  const d = job.data;
  p.box.hidden = !d;
  if (!d) return;
  const pct = d.total > 0 ? Math.round((100 * d.done) / d.total) : 0;
  p.bar.style.width = Math.min(100, Math.max(0, pct)) + '%';
  p.box.classList.toggle('live', d.status === 'running');
  p.box.classList.toggle('failed', d.status === 'error');
  p.text.textContent = `${jobStateText(d)} — ${d.done} از ${d.total} — ${found}`;
}

// The start and stop buttons of a scan: "▶ شروع اسکن", or "↻ اسکن دوباره" once a job exists;
// the red stop button only while one runs.
function setScanButtons(startBtn, stopBtn, job) {
  startBtn.textContent = job.data || job.starting ? '↻ اسکن دوباره' : '▶ شروع اسکن';
  stopBtn.hidden = !job.running;
}

// ---- copy, CSV, print ----

async function copyText(text) {
  let ok = false;
  try {
    await navigator.clipboard.writeText(text);
    ok = true;
  } catch (e) {
    // Without the clipboard interface (an older browser, a page not served as trusted) the
    // selection of a hidden text field is copied instead.
    const ta = el('textarea');
    ta.value = text;
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.appendChild(ta);
    ta.select();
    try { ok = document.execCommand('copy'); } catch (e2) { ok = false; }
    ta.remove();
  }
  notice(ok ? 'کپی شد' : 'کپی ممکن نشد', ok ? 'ok' : 'err');
}

// A typed host or range as a part of a file name.
const fileNamePart = t => String(t).replace(/[\s\/\\:*?"<>|]+/g, '-');

// Prints the visible view with its print head's time line filled; the document title is what
// browsers offer as the PDF file name, and it is put back after printing.
function printTool(timeEl, timeLine, title) {
  timeEl.textContent = timeLine;
  const old = document.title;
  document.title = title;
  addEventListener('afterprint', () => { document.title = old; }, { once: true });
  print();
}

// The print head of a tool view: the icon and the report's title, then the time line.
function makePrintHead(title) {
  const head = el('div', 'printhead');
  const img = el('img');
  img.src = '/icon.png';
  img.alt = '';
  const box = el('div');
  box.append(el('b', '', title));
  const time = el('div', 'printtime');
  box.append(time);
  head.append(img, box);
  return { head, time };
}

// The result buttons under a tool's table.
function makeResultButtons(onCopy, onCSV, onPrint) {
  const row = el('div', 'actions noprint resultbtns');
  row.append(button('کپی نتیجه', 'r-copy', onCopy), button('ذخیره CSV', 'r-csv', onCSV),
    button('ذخیره PDF / چاپ', 'r-print', onPrint));
  return row;
}

// The monitored target with this host, compared in lower case.
function targetByHost(host) {
  if (!host || !S.snap) return null;
  const h = String(host).toLowerCase();
  return S.snap.targets.find(t => t.host.toLowerCase() === h) || null;
}

// Round-trip times of the tools: below 1 ms "<1", below 10 one decimal, else whole.
function fmtToolMs(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '–';
  if (v < 1) return '<1';
  return v < 10 ? (Math.round(v * 10) / 10).toFixed(1) : String(Math.round(v));
}
