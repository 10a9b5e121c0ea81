// The events tab, and the notices and sounds for events that are new since the last snapshot.

let highestEventId = null;

// "تلفات 40٪ (آستانه 10٪)" or "تأخیر میانه 412.5 ms (آستانه 100 ms)".
function qualityFigure(ev) {
  const n = x => String(Math.round((x || 0) * 10) / 10);
  return ev.measure === 'loss' ? `تلفات ${n(ev.value)}٪ (آستانه ${n(ev.limit)}٪)`
    : `تأخیر میانه ${n(ev.value)} ms (آستانه ${n(ev.limit)} ms)`;
}

function eventLine(ev) {
  const line = el('div', 'evline');
  const p = jParts(ev.ts);
  const time = el('time', '', `${p.y}/${pad2(p.m)}/${pad2(p.d)} ${pad2(p.h)}:${pad2(p.mi)}`);
  const tag = ev.kind === 'down' ? el('span', 'tag down', 'قطع شد')
    : ev.kind === 'up' ? el('span', 'tag up', 'وصل شد')
    : ev.kind === 'degraded' ? el('span', 'tag warn', 'افت کیفیت')
    : ev.kind === 'recovered' ? el('span', 'tag up', 'رفع افت کیفیت') : el('span', 'tag', 'پایان داده');
  const who = el('span');
  who.appendChild(el('b', '', ev.name));
  if (ev.host && ev.host !== ev.name) {
    who.append(' ');
    who.appendChild(el('span', 'host', ev.host));
  }
  line.append(time, tag, who);
  if (ev.kind === 'up' || ev.kind === 'end') {
    let t = ' — مدت قطعی: ' + durFa(ev.duration || 0);
    if (ev.kind === 'end') t += ' (تا پایان دادههای واردشده)';
    line.appendChild(el('span', 'muted', t));
  }
  if (ev.kind === 'degraded') line.appendChild(el('span', 'muted', ' — ' + qualityFigure(ev)));
  if (ev.kind === 'recovered') line.appendChild(el('span', 'muted', ' — مدت افت کیفیت: ' + durFa(ev.duration || 0)));
  return line;
}

async function loadEventsTab() {
  let a;
  try {
    a = await api('/api/events', undefined, { limit: 500 });
  } catch (e) {
    return;
  }
  const box = document.getElementById('events-list');
  box.textContent = '';
  const evs = a.events || [];
  if (!evs.length) box.appendChild(el('div', 'empty', 'هنوز قطعیای ثبت نشده است.'));
  for (const ev of evs) box.appendChild(eventLine(ev));
}

// The first snapshot only sets the mark; later ones announce fresh down and up events.
function checkNewEvents(snap) {
  const evs = snap.events || [];
  const top = evs.reduce((m, e) => Math.max(m, e.id), 0);
  if (highestEventId === null) {
    highestEventId = top;
    return;
  }
  const fresh = evs.filter(e => e.id > highestEventId && e.kind !== 'end' && snap.now - e.ts <= 120)
    .sort((a, b) => a.id - b.id);
  highestEventId = Math.max(highestEventId, top);
  if (!fresh.length) return;
  for (const e of fresh) {
    if (e.kind === 'down') notice('قطع شد: ' + e.name, 'err');
    else if (e.kind === 'degraded') notice('افت کیفیت: ' + e.name + ' (' + qualityFigure(e) + ')', 'err');
    else if (e.kind === 'recovered') notice('رفع افت کیفیت: ' + e.name, 'ok');
    else notice('وصل شد: ' + e.name + ' (بعد از ' + durFa(e.duration || 0) + ')', 'ok');
  }
  playSound(fresh.some(e => e.kind === 'down') ? 'down' : 'up');
  if (S.tab === 'events') loadEventsTab();
}
