// Drag to reorder, shared by the list (vertical) and the wall (horizontal, right to left).
// The move starts after 10 pixels; the item under the pointer is marked before or after.

let reorderDrag = null;
let swallowClick = false;

// Swallows the click that ends a move, so it does not open the detail sheet.
document.addEventListener('click', e => {
  if (swallowClick) {
    swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  }
}, true);
// A click that never came (released elsewhere) must not eat the next one.
document.addEventListener('pointerdown', () => { swallowClick = false; }, true);

function reorderPress(e, item, container, axis) {
  if (e.button !== 0) return;
  const id = +item.dataset.id;
  const start = { x: e.clientX, y: e.clientY };
  let label = null, mark = null, scrollTimer = null, lastY = e.clientY;
  const name = (S.snap.targets.find(t => t.id === id) || {}).name || '';

  const clearMark = () => {
    if (mark) mark.el.classList.remove('mark-before', 'mark-after');
    mark = null;
  };
  const end = () => {
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', up);
    document.removeEventListener('pointercancel', cancel);
    document.removeEventListener('keydown', key);
    clearInterval(scrollTimer);
    if (label) label.remove();
    clearMark();
    reorderDrag = null;
  };
  const move = ev => {
    lastY = ev.clientY;
    if (!label) {
      if (Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < 10) return;
      label = el('div', 'drag-label', '↔ ' + name);
      document.body.appendChild(label);
      reorderDrag = { id };
      scrollTimer = setInterval(() => {
        if (lastY < 60) scrollBy(0, -14);
        else if (lastY > innerHeight - 60) scrollBy(0, 14);
      }, 30);
    }
    label.style.left = ev.clientX + 12 + 'px';
    label.style.top = ev.clientY + 12 + 'px';
    clearMark();
    const over = document.elementFromPoint(ev.clientX, ev.clientY);
    const it = over && over.closest('[data-id]');
    if (!it || !container.contains(it) || +it.dataset.id === id) return;
    const r = it.getBoundingClientRect();
    // In a right-to-left flow the earlier tile is the one further right.
    const before = axis === 'y' ? ev.clientY < r.top + r.height / 2 : ev.clientX > r.left + r.width / 2;
    mark = { el: it, id: +it.dataset.id, before };
    it.classList.add(before ? 'mark-before' : 'mark-after');
  };
  const up = () => {
    const m = mark, moved = !!label;
    end();
    if (moved) swallowClick = true;
    if (m) moveTarget(id, m.id, m.before);
  };
  const cancel = () => end();
  const key = ev => { if (ev.key === 'Escape') { if (label) swallowClick = true; end(); } };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', up);
  document.addEventListener('pointercancel', cancel);
  document.addEventListener('keydown', key);
}

// Moves id before or after another target: applied to the page at once, then sent whole.
function moveTarget(id, refId, before) {
  const ids = S.snap.targets.map(t => t.id).filter(x => x !== id);
  let at = refId === null ? (before ? 0 : ids.length) : ids.indexOf(refId) + (before ? 0 : 1);
  if (at < 0) at = ids.length;
  ids.splice(at, 0, id);
  applyOrder(ids);
}

function applyOrder(ids) {
  const byId = new Map(S.snap.targets.map(t => [t.id, t]));
  S.snap.targets = ids.map(i => byId.get(i)).filter(Boolean);
  renderTargetOrder();
  api('/api/targets/reorder', { ids }).then(refreshStatus, noticeErr);
}
