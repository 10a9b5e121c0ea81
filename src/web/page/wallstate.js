// The wall state: kept in local storage ("mv_wall") and, on wide screens, as the layout
// blob of the program ("/api/ui"), so a desktop's layout survives a new browser while a
// phone never overwrites it.

const WALL_MODES = ['fit', 'grid', 'free'];
const isObj = v => v !== null && typeof v === 'object' && !Array.isArray(v);

function defaultWallState() {
  return { mode: 'fit', size: 300, range: 600, layout: {}, ranges: {}, font: '' };
}

function safeParse(t) {
  try { return JSON.parse(t); } catch (e) { return null; }
}

// Takes from src every member that is present and of the right type; base gives the rest.
function readWallState(src, base) {
  const ws = JSON.parse(JSON.stringify(base));
  if (!isObj(src)) return ws;
  if (WALL_MODES.includes(src.mode)) ws.mode = src.mode;
  if (typeof src.size === 'number' && Number.isFinite(src.size)) ws.size = Math.min(900, Math.max(140, src.size));
  if (typeof src.range === 'number') ws.range = isOfferedSpan(src.range) ? src.range : 600;
  if (isObj(src.layout)) {
    ws.layout = {};
    for (const [id, g] of Object.entries(src.layout)) {
      if (Array.isArray(g) && (g.length === 4 || g.length === 5) && g.every(n => typeof n === 'number' && Number.isFinite(n)))
        ws.layout[id] = g.slice();
    }
  }
  if (isObj(src.ranges)) {
    ws.ranges = {};
    for (const [id, s] of Object.entries(src.ranges)) if (typeof s === 'number' && s > 0) ws.ranges[id] = s;
  }
  if (typeof src.font === 'string') ws.font = src.font;
  return ws;
}

let wallState = readWallState(safeParse(localStorage.getItem('mv_wall')), defaultWallState());
let layoutBlobRead = false;
let uiSaveTimer = null;

// Saves at once locally and, on wide screens once the blob was read, 400 ms after the last change.
function saveWallState() {
  localStorage.setItem('mv_wall', JSON.stringify(wallState));
  if (!isWideScreen() || !layoutBlobRead) return;
  clearTimeout(uiSaveTimer);
  uiSaveTimer = setTimeout(() => { api('/api/ui', wallState).catch(() => {}); }, 400);
}

async function loadLayoutBlob() {
  if (layoutBlobRead || !isWideScreen()) return;
  let blob;
  try {
    blob = await api('/api/ui');
  } catch (e) {
    return;  // tried again with the next information poll
  }
  layoutBlobRead = true;
  if (isObj(blob) && WALL_MODES.includes(blob.mode)) {
    wallState = readWallState(blob, wallState);
    localStorage.setItem('mv_wall', JSON.stringify(wallState));
    applyPageFont();
    ask('wallChanged');
  } else {
    api('/api/ui', wallState).catch(() => {});
  }
}

const ownSpan = id => wallState.ranges[id] || 0;
const effSpan = id => ownSpan(id) || wallState.range;
