// The events tab, and the notices and sounds for events that are new since the last snapshot.

let highestEventId = null;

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
