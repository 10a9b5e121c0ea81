// The port scan tab ("اسکن پورت"): host (with target suggestions), ports with presets, the
// protocol choice kept in "mv_proto", the job's progress and the open ports.

const PORT_PROTOS = [['both', 'TCP + UDP'], ['tcp', 'فقط TCP'], ['udp', 'فقط UDP']];
const PORT_PRESETS = [['common', 'رایج'], ['industrial', 'صنعتی'], ['1-1024', '1-1024'], ['1-65535', 'همه (1-65535)']];

const portScan = { job: null, ui: null, host: '' };

function portProto() {
  const v = localStorage.getItem('mv_proto');
  return PORT_PROTOS.some(p => p[0] === v) ? v : 'both';
}

function buildPortView() {
  const box = document.getElementById('port-view');
  const ph = makePrintHead('گزارش اسکن پورت');
  const form = el('form', 'toolform noprint');
  const line1 = el('div', 'row');
  const host = el('input', 'grow ltr');
  host.id = 'port-host';
  host.placeholder = 'IP یا نام دستگاه';
  host.setAttribute('aria-label', 'دستگاه');
  const ports = el('input', 'grow ltr');
  ports.id = 'port-ports';
  ports.value = 'common';
  ports.setAttribute('aria-label', 'پورتها');
  ports.placeholder = 'common ، 1-1024 ، 22,80,443';
  const start = el('button', 'primary', '▶ شروع اسکن');
  start.type = 'submit';
  start.id = 'port-start';
  const stop = button('■ توقف', 'stop', () => portScan.job.stop());
  stop.id = 'port-stop';
  stop.hidden = true;
  line1.append(host, ports, start, stop);

  const line2 = el('div', 'row');
  const protos = el('div', 'seg');
  protos.id = 'port-proto';
  protos.setAttribute('role', 'group');
  protos.setAttribute('aria-label', 'پروتکل');
  for (const [v, label] of PORT_PROTOS) {
    const b = button(label, '', () => {
      localStorage.setItem('mv_proto', v);
      renderPortProto();
    });
    b.dataset.proto = v;
    protos.appendChild(b);
  }
  const presets = el('div', 'row presets');
  presets.id = 'port-presets';
  presets.append(el('span', 'muted small', 'پورتها:'));
  for (const [v, label] of PORT_PRESETS) {
    const b = button(label, 'small', () => { ports.value = v; });
    b.dataset.ports = v;
    presets.appendChild(b);
  }
  line2.append(protos, presets);
  form.append(line1, line2);

  const progress = makeProgress();
  progress.box.id = 'port-progress';
  const wrap = el('div', 'tablewrap');
  const table = el('table', 'data tooltable');
  table.id = 'port-table';
  const head = table.createTHead().insertRow();
  for (const h of ['پورت', 'پروتکل', 'سرویس', 'وضعیت']) head.appendChild(el('th', '', h));
  const body = table.createTBody();
  wrap.appendChild(table);
  wrap.hidden = true;
  const empty = el('div', 'empty', 'هیچ پورت بازی در این بازه پیدا نشد.');
  empty.id = 'port-empty';
  empty.hidden = true;
  const note = el('div', 'muted small toolnote');
  note.id = 'port-note';
  note.hidden = true;
  const results = makeResultButtons(copyPorts, savePortCSV, printPorts);
  results.hidden = true;

  box.append(ph.head, form, progress.box, wrap, empty, note, results);
  portScan.ui = { host, ports, start, stop, protos, progress, wrap, body, empty, note, results, printTime: ph.time };

  attachSuggest(host, t => { host.value = t.host; });
  form.addEventListener('submit', e => {
    e.preventDefault();
    portScan.host = host.value.trim();
    portScan.job.start('/api/scan/port', { host: host.value, ports: ports.value, proto: portProto() });
  });
  renderPortProto();
}

function renderPortProto() {
  const v = portProto();
  for (const b of portScan.ui.protos.children) {
    b.classList.toggle('on', b.dataset.proto === v);
    b.setAttribute('aria-pressed', String(b.dataset.proto === v));
  }
}

// What the read-out says about the host: whether its silent UDP ports are worth listing. A host
// that answered no UDP probe with "closed" but left some silent does not report closed ports,
// so silence says nothing there and only answering ports are listed.
function portView(d) {
  const info = d && d.info ? d.info : null;
  const results = d ? d.results : [];
  const udpProbed = !!info && info.udp > 0;
  const hideSilent = udpProbed && info.udp_closed === 0 && info.udp_silent > 0;
  const rows = results.filter(r => r.state === 'open' || !hideSilent);
  const openTcp = results.filter(r => r.proto === 'tcp' && r.state === 'open').length;
  const openUdp = results.filter(r => r.proto === 'udp' && r.state === 'open').length;
  const silent = rows.filter(r => r.state !== 'open').length;
  const parts = [];
  if (info && info.tcp > 0) parts.push(`${openTcp} پورت TCP باز`);
  if (udpProbed) parts.push(`${openUdp} پورت UDP باز` + (silent ? ` + ${silent} باز یا فیلتر` : ''));
  return { info, udpProbed, hideSilent, rows, found: parts.length ? parts.join(' — ') : '0 پورت باز' };
}

function renderPorts() {
  if (!portScan.ui) return;
  const u = portScan.ui, job = portScan.job, d = job.data;
  setScanButtons(u.start, u.stop, job);
  const v = portView(d);
  setProgress(u.progress, job, v.found);
  const ended = d && d.status !== 'running';
  u.wrap.hidden = v.rows.length === 0;
  u.empty.hidden = !(ended && v.rows.length === 0 && d.status !== 'error');
  u.body.textContent = '';
  for (const r of v.rows) {
    const tr = u.body.insertRow();
    tr.dataset.port = `${r.port}/${r.proto}`;
    tr.insertCell().textContent = r.port;
    const pc = tr.insertCell();
    pc.appendChild(el('span', 'tag proto ' + r.proto, r.proto === 'udp' ? 'UDP' : 'TCP'));
    tr.insertCell().textContent = r.service || '—';
    const st = tr.insertCell();
    if (r.state === 'open') {
      st.appendChild(el('span', 'ok-t', 'باز'));
      if (r.proto === 'udp') st.appendChild(el('span', 'muted small', ' (پاسخ داد)'));
    } else {
      st.appendChild(el('span', 'warn-t', 'باز یا فیلتر'));
    }
  }
  let note = '';
  if (v.hideSilent) {
    note = `${v.info.udp_silent} پورت UDP پاسخی نداد؛ این دستگاه بسته بودن پورتهای UDP را اعلام نمیکند، پس فقط پورتهایی که پاسخ دادند فهرست شدهاند.`;
  } else if (ended && v.udpProbed) {
    note = `از پورتهای UDP، ${v.info.udp_closed} پورت بسته بود و ${v.info.udp_silent} پورت پاسخی نداد (باز یا فیلتر؛ از اینها فقط پورتهای شناختهشده فهرست میشوند).`;
  }
  u.note.textContent = note;
  u.note.hidden = !note;
  u.results.hidden = v.rows.length === 0;
}

// ---- copy, CSV, print ----

const portStateText = r => (r.state === 'open' ? (r.proto === 'udp' ? 'باز (پاسخ داد)' : 'باز') : 'باز یا فیلتر');
const portFields = r => [r.port, r.proto.toUpperCase(), r.service || '', portStateText(r)];

function copyPorts() {
  const v = portView(portScan.job.data);
  const lines = [`Port scan ${portScan.host}  ${jDateTime(Date.now() / 1000)}`, 'Port\tProto\tService\tState',
    ...v.rows.map(r => [r.port, r.proto.toUpperCase(), r.service || '-', r.state].join('\t'))];
  copyText(lines.join('\r\n'));
}

function savePortCSV() {
  const now = Date.now() / 1000;
  const v = portView(portScan.job.data);
  const lines = [['اسکن پورت', portScan.host], ['زمان', jDateTime(now)], [],
    ['پورت', 'پروتکل', 'سرویس', 'وضعیت'], ...v.rows.map(portFields)];
  saveCSV(`Port-Scan-${fileNamePart(portScan.host)}-${jStamp(now)}.csv`, lines);
}

function printPorts() {
  const now = Date.now() / 1000;
  const v = portView(portScan.job.data);
  printTool(portScan.ui.printTime, `دستگاه: ${ltr(portScan.host)} • ${jDateTimeFa(now)} • ${v.found}`,
    `Port-Scan-${fileNamePart(portScan.host)}-${jStamp(now)}`);
}

// The tile menu and the detail sheet hand a host over: it fills the form, the scan waits for
// the user's start.
function toolPortScan(host) {
  showTab('port');
  portScan.ui.host.value = host;
  portScan.ui.ports.focus();
}

function initPortScan() {
  answer('portScan', toolPortScan);
  portScan.job = new ToolJob(700, renderPorts);
  buildPortView();
}
