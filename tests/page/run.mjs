// Browser tests of the page against the real program: each case starts zozuv on a crafted
// data folder and drives Debian's chromium. Prints "N passed, M failed" and exits non-zero
// on any failure.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';
import {
  BIN, BUILD, Server, makeDataDir, openContext, removeTempDirs, startGateway, startSmtpPeer, until, writeEvents,
} from './harness.mjs';
import { Chain, Lan, NetnsServer } from './netlab.mjs';

const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const now = () => Date.now() / 1000;
const shotDir = path.join(BUILD, 'screenshots');

// Two hours of history at the 2-second interval; lossFrom..lossTo (seconds ago) all lost.
function history({ lossFrom, lossTo, base = 2 } = {}) {
  const out = [];
  const t1 = now() - 3;
  for (let t = t1 - 7200; t <= t1; t += 2) {
    const lost = lossFrom !== undefined && t >= t1 - lossFrom && t < t1 - lossTo;
    out.push([t, lost ? NaN : base + 1.5 * (1 + Math.sin(t / 300)) + ((t / 2) % 5) * 0.4]);
  }
  return out;
}

// Loopback targets with history, paused printer, and a down/up pair an hour ago.
function standardData(extra = {}) {
  const t = now();
  return makeDataDir({
    targets: [
      { id: 1, name: 'Router', host: '127.0.0.1', enabled: true },
      { id: 2, name: 'Switch', host: '127.0.0.2', enabled: true },
      { id: 3, name: 'Printer', host: '127.0.0.3', enabled: false },
      { id: 4, name: 'NAS', host: '127.0.0.4', enabled: true },
      { id: 5, name: '127.0.0.5', host: '127.0.0.5', enabled: true },
    ],
    samples: { 1: history({ lossFrom: 3000, lossTo: 2400 }), 2: history({ base: 20 }), 4: history({ base: 6 }) },
    cfg: { interval: 2 },
    events: [
      { id: 1, target_id: 1, name: 'Router', host: '127.0.0.1', ts: t - 3000, kind: 'down', duration: 0 },
      { id: 2, target_id: 1, name: 'Router', host: '127.0.0.1', ts: t - 2400, kind: 'up', duration: 600 },
    ],
    ...extra,
  });
}

// One server and one browser profile per case; both are always cleaned up.
async function withPage({ data, context = {}, init, start } = {}, fn) {
  const server = await (start || Server.start.bind(Server))(data || standardData());
  const ctx = await openContext(context);
  try {
    const page = ctx.pages()[0] || (await ctx.newPage());
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    if (init) await page.addInitScript(init);
    await page.goto(server.url + '/');
    await page.waitForFunction(() => typeof S !== 'undefined' && S.snap && S.snap.targets);
    await fn(page, server, ctx);
    assert.deepEqual(errors, [], 'script errors in the page');
  } finally {
    await ctx.close();
    await server.stop();
  }
}

const tab = (page, name) => page.click(`nav .tab[data-tab="${name}"]`);
const statusTargets = async server => (await server.get('/api/status')).targets;
const noticeWith = (page, text) => page.waitForSelector(`#notices .notice:has-text("${text}")`);

// ---------------------------------------------------------------------------------------

test('targets: add, duplicate, bulk add, rename, pause and delete from the page', async () => {
  await withPage({}, async (page, server) => {
    page.on('dialog', d => d.accept(d.type() === 'prompt' ? '  Core router  ' : undefined));
    await tab(page, 'list');
    await page.fill('#add-host', '127.0.0.6');
    await page.fill('#add-name', 'Camera');
    await page.click('#add-form button[type=submit]');
    await page.waitForSelector('.trow:not(.head) b:text-is("Camera")');

    await page.fill('#add-host', '127.0.0.6');
    await page.click('#add-form button[type=submit]');
    await noticeWith(page, 'این دستگاه قبلاً اضافه شده است');

    await page.click('#bulk-box summary');
    await page.fill('#bulk', 'Core switch (127.0.0.7)\n\nEdge, 127.0.0.8 lab\n');
    await page.click('#bulk-add');
    await noticeWith(page, '2 دستگاه اضافه شد');
    const hosts = Object.fromEntries((await statusTargets(server)).map(t => [t.host, t.name]));
    assert.equal(hosts['127.0.0.7'], 'Core switch');
    assert.equal(hosts['127.0.0.8'], 'Edge lab');

    // Rename (trimmed) and pause from the detail sheet of Switch.
    await page.click('.trow[data-id="2"]');
    await page.waitForSelector('#detail:not([hidden])');
    await page.click('#d-rename');
    await page.waitForSelector('.trow[data-id="2"] b:text-is("Core router")');
    await page.click('#d-toggle');
    await page.waitForSelector('.trow[data-id="2"].paused');
    assert.equal(await page.textContent('.trow[data-id="2"] .last'), 'متوقف');
    assert.equal((await statusTargets(server)).find(t => t.id === 2).enabled, false);
    await page.click('#d-toggle');
    await page.waitForSelector('.trow[data-id="2"]:not(.paused)');

    await page.click('#d-delete');
    await page.waitForSelector('#detail', { state: 'hidden' });
    await page.waitForSelector('.trow[data-id="2"]', { state: 'detached' });
    assert.ok(!(await statusTargets(server)).some(t => t.id === 2));
  });
});

test('an invalid host shows the program\'s own message', async () => {
  await withPage({}, async page => {
    await tab(page, 'list');
    await page.fill('#add-host', '-x');
    await page.click('#add-form button[type=submit]');
    await noticeWith(page, 'آدرس نامعتبر است');
  });
});

// ---------------------------------------------------------------------------------------

async function drag(page, from, to, steps = 12) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + (to.x - from.x) / 4, from.y + (to.y - from.y) / 4, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const centre = async (page, sel, fx = 0.5, fy = 0.5) => {
  const b = await page.locator(sel).boundingBox();
  return { x: b.x + b.width * fx, y: b.y + b.height * fy };
};
const domOrder = (page, sel) => page.$$eval(sel, els => els.map(e => +e.dataset.id));

test('reorder by drag in the list and in the wall reaches the program', async () => {
  await withPage({}, async (page, server) => {
    await tab(page, 'list');
    await page.waitForSelector('.trow[data-id="5"]');
    // The rows in the middle of the window: a drag near its bottom edge scrolls the page.
    await page.$eval('.trow[data-id="3"]', e => e.scrollIntoView({ block: 'center' }));
    // Router to below NAS (lower half of the NAS row).
    await drag(page, await centre(page, '.trow[data-id="1"]', 0.3), await centre(page, '.trow[data-id="4"]', 0.3, 0.8));
    assert.deepEqual(await domOrder(page, '.trow[data-id]'), [2, 3, 4, 1, 5]);
    await until(async () => (await statusTargets(server)).map(t => t.id).join() === '2,3,4,1,5', 'list order in the program');
    assert.equal(await page.isVisible('#detail'), false, 'the click that ends a move opens no sheet');

    await tab(page, 'wall');
    await page.waitForSelector('#wall .tile[data-id="5"] canvas');
    // In right-to-left order the later tile lies to the left: drop 5 on the right half of 2.
    await drag(page, await centre(page, '.tile[data-id="5"]'), await centre(page, '.tile[data-id="2"]', 0.85));
    assert.deepEqual(await domOrder(page, '#wall .tile'), [5, 2, 3, 4, 1]);
    await until(async () => (await statusTargets(server)).map(t => t.id).join() === '5,2,3,4,1', 'wall order in the program');
    assert.equal(await page.isVisible('#detail'), false);

    // A press and release without movement is a click that opens the sheet.
    await page.click('.tile[data-id="4"]');
    await page.waitForSelector('#detail:not([hidden]) #d-name:text-is("NAS")');
  });
});

// ---------------------------------------------------------------------------------------

const tileBoxes = page => page.$$eval('#wall .tile', els => els.map(e => {
  const r = e.getBoundingClientRect();
  return { id: +e.dataset.id, x: r.left, y: r.top, w: r.width, h: r.height };
}));

test('wall: fit puts 5 tiles in one row on a wide low window; grid follows the size', async () => {
  await withPage({ context: { viewport: { width: 1600, height: 300 } } }, async page => {
    await page.waitForSelector('#wall.fit .tile[data-id="5"]');
    const boxes = await tileBoxes(page);
    assert.equal(boxes.length, 5);
    assert.ok(boxes.every(b => Math.abs(b.y - boxes[0].y) < 1), 'one row: ' + JSON.stringify(boxes));
    await page.selectOption('#w-mode', 'grid');
    await page.waitForSelector('#wall.grid');
    await page.$eval('#w-size', e => { e.value = '500'; e.dispatchEvent(new Event('input')); });
    const grid = await tileBoxes(page);
    assert.ok(grid.every(b => b.w >= 500), 'each tile at least the chosen width');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('mv_wall')));
    assert.equal(stored.mode, 'grid');
    assert.equal(stored.size, 500);
  });
});

test('wall: free layout is stored, dragged, snapped and restored from the program', async () => {
  const data = standardData();
  let server = await Server.start(data);
  let ctx = await openContext();
  try {
    let page = await ctx.newPage();
    await page.goto(server.url + '/');
    await page.waitForSelector('#wall.fit .tile[data-id="5"] canvas');
    await page.waitForFunction(() => layoutBlobRead);
    await page.selectOption('#w-mode', 'free');
    await page.waitForSelector('#wall.free');
    const before = await tileBoxes(page);
    await drag(page, await centre(page, '.tile[data-id="1"] .tt', 0.5), { x: 150, y: 620 });
    const stored = await until(async () => {
      const ui = await server.get('/api/ui');
      return ui.mode === 'free' && ui.layout['1'] && ui.layout['1'][1] > before[0].y ? ui : null;
    }, 'the free layout in /api/ui');
    for (const g of Object.values(stored.layout)) assert.ok(g.slice(0, 4).every(v => v % 4 === 0 && v >= 0), 'snapped: ' + g);
    assert.ok(stored.layout['1'][4] > 0, 'the dragged tile is raised');
    await page.close();
    await ctx.close();

    // A fresh browser (no local storage) takes the layout from the program.
    ctx = await openContext();
    page = await ctx.newPage();
    await page.goto(server.url + '/');
    await page.waitForSelector('#wall.free .tile[data-id="1"]');
    const g = stored.layout['1'];
    await until(async () => {
      const b = (await tileBoxes(page)).find(t => t.id === 1);
      const wall = await page.locator('#wall').boundingBox();
      return Math.abs(b.x - wall.x - g[0]) < 1 && Math.abs(b.y - wall.y - g[1]) < 1 && Math.abs(b.w - g[2]) < 1;
    }, 'tile 1 at its stored place');
    await page.click('#w-relayout');
    await until(async () => Object.keys((await server.get('/api/ui')).layout).length === 5 &&
      (await server.get('/api/ui')).layout['1'][0] === 0 && (await server.get('/api/ui')).layout['1'][1] === 0, 'a fresh layout');
  } finally {
    await ctx.close();
    await server.stop();
  }
});

test('wall: a phone never writes /api/ui; an invalid stored mode is replaced by the local state', async () => {
  const data = standardData({ ui: { mode: 'tiles', size: 200 } });
  const server = await Server.start(data);
  try {
    // Phone: local storage only.
    let ctx = await openContext({ viewport: { width: 390, height: 800 }, screen: { width: 390, height: 800 }, isMobile: true, hasTouch: true });
    let page = await ctx.newPage();
    const posts = [];
    page.on('request', r => { if (r.method() === 'POST' && r.url().endsWith('/api/ui')) posts.push(r); });
    await page.goto(server.url + '/');
    await page.waitForSelector('#wall .tile[data-id="1"]');
    await page.selectOption('#w-mode', 'grid');
    await page.selectOption('#w-range', '3600');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('mv_wall')).range === 3600);
    // Several status rounds (each 2 s) pass: far beyond the 400 ms save delay.
    for (let i = 0; i < 3; i++) await page.waitForRequest(r => r.url().endsWith('/api/status'));
    assert.equal(posts.length, 0, 'no layout posted from a phone');
    assert.equal((await server.get('/api/ui')).mode, 'tiles');
    await ctx.close();

    // Desktop with a local grid state: the invalid stored blob is replaced by it.
    ctx = await openContext();
    page = await ctx.newPage();
    await page.addInitScript(() => {
      if (!localStorage.getItem('mv_wall')) localStorage.setItem('mv_wall', JSON.stringify({ mode: 'grid', size: 260, range: 1800, layout: {}, ranges: {}, font: '' }));
    });
    await page.goto(server.url + '/');
    await until(async () => (await server.get('/api/ui')).mode === 'grid', 'the local state in /api/ui');
    const ui = await server.get('/api/ui');
    assert.equal(ui.size, 260);
    assert.equal(ui.range, 1800);
    await ctx.close();
  } finally {
    await server.stop();
  }
});

test('wall: a tile span from the menu is kept, and deleting the target removes it', async () => {
  await withPage({}, async (page, server) => {
    page.on('dialog', d => d.accept());
    await page.waitForSelector('#wall .tile[data-id="4"] canvas');
    await page.waitForFunction(() => layoutBlobRead);
    await page.click('.tile[data-id="4"]', { button: 'right' });
    await page.click('.menu .spans button:text-is("۶ ساعت")');
    await page.waitForSelector('.tile[data-id="4"] .badge:text-is("۶ ساعت")');
    await until(async () => (await server.get('/api/ui')).ranges?.['4'] === 21600, 'the tile span in /api/ui');
    await page.click('.tile[data-id="4"]', { button: 'right' });
    await page.click('.menu .it:text-is("حذف")');
    await page.waitForSelector('.tile[data-id="4"]', { state: 'detached' });
    await until(async () => !('4' in ((await server.get('/api/ui')).ranges || {})), 'the span gone from /api/ui');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('mv_wall'))).ranges['4'], undefined);
  });
});

// ---------------------------------------------------------------------------------------

// Counts pixels of a colour (within a tolerance) in a canvas.
const countColour = (page, sel, colourName) => page.$eval(sel, (cv, name) => {
  const probe = document.createElement('canvas').getContext('2d');
  probe.fillStyle = colors[name];
  probe.fillRect(0, 0, 1, 1);
  const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
  const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) < 60 && d[i + 3] > 40) n++;
  }
  return n;
}, colourName);

test('detail chart shows the lost probes of the history, drawn at the pixel ratio', async () => {
  await withPage({ context: { deviceScaleFactor: 2 } }, async page => {
    await page.click('.tile[data-id="1"]');
    await page.waitForFunction(() => detail.hist && detail.hist.points.length > 100);
    const loss = await page.textContent('#d-loss');
    assert.match(loss, /^\d+(\.\d)?%$/);
    assert.ok(parseFloat(loss) > 5, 'about a twelfth of the probes were lost: ' + loss);
    assert.ok(await countColour(page, '#d-chart', 'bad') > 500, 'red loss columns drawn');
    const size = await page.$eval('#d-chart', c => [c.width, c.height, c.clientWidth, c.clientHeight]);
    assert.deepEqual([size[0], size[1]], [size[2] * 2, size[3] * 2]);
    assert.notEqual(await page.textContent('#d-min'), '–');
    // The outage log of this target.
    await page.click('#d-log summary');
    await page.waitForSelector('#d-events .evline .tag.up');
    assert.match(await page.textContent('#d-events'), /مدت قطعی: 10 دقیقه/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#detail', { state: 'hidden' });

    // A paused target's wall chart has the line-coloured background.
    assert.ok(await countColour(page, '.tile[data-id="3"] canvas', 'line') > 1000);
  });
});

const HOSTILE_NAME = `<img src=x onerror="window.__pwned='smoke'">`;

test('distribution chart: median coloured by loss with bands and a Jalali read-out, both themes, narrow, names as text', async () => {
  const data = () => {
    const t = now();
    return makeDataDir({
      targets: [
        { id: 1, name: 'Router', host: '127.0.0.1', enabled: true },
        { id: 6, name: HOSTILE_NAME, host: '127.0.0.6', enabled: true },
      ],
      samples: { 1: history({ lossFrom: 3000, lossTo: 2400 }), 6: history({ base: 30 }) },
      cfg: { interval: 2 },
      events: [{ id: 1, target_id: 1, name: 'Router', host: '127.0.0.1', ts: t - 3000, kind: 'down', duration: 0 }],
    });
  };
  for (const [scheme, width] of [['light', 1280], ['dark', 390]]) {
    await withPage({ data: data(), context: { colorScheme: scheme, viewport: { width, height: 800 } } }, async page => {
      const asked = page.waitForRequest(r => r.url().includes('/api/smoke'));
      await page.click('.tile[data-id="1"], .trow[data-id="1"]');
      const buckets = +new URL((await asked).url()).searchParams.get('buckets');
      const cssWidth = await page.$eval('#d-smoke canvas', c => c.clientWidth);
      assert.ok(cssWidth <= width, `chart ${cssWidth} px wide on a ${width} px screen`);
      assert.equal(buckets, Math.max(20, Math.min(300, Math.round(cssWidth / 3))));
      await page.waitForFunction(() => { const b = document.getElementById('d-smoke'); return b.smoke && b.smoke.data; });
      // Answered buckets draw a green median; the outage ten minutes long draws red.
      assert.ok(await countColour(page, '#d-smoke canvas', 'ok') > 100, `${scheme}: green median`);
      assert.ok(await countColour(page, '#d-smoke canvas', 'bad') > 20, `${scheme}: lost buckets in red`);
      const legend = await page.textContent('#d-smoke .smoke-legend');
      for (const text of ['بدون تلفات', 'تلفات تا ۵٪', 'تلفات تا ۲۰٪', 'تلفات بیش از ۲۰٪', '۲۵ تا ۷۵٪', '۱۰ تا ۹۰٪']) {
        assert.ok(legend.includes(text), `legend has ${text}`);
      }
      // The read-out of the bucket under the pointer, with its Jalali times and quantiles.
      const box = await page.$eval('#d-smoke canvas', c => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
      await page.hover('#d-smoke canvas', { position: { x: box[0] - 20, y: box[1] / 2 } });
      const read = await page.textContent('#d-smoke .smoke-read');
      assert.match(read, /^14\d\d\/\d\d\/\d\d \d\d:\d\d تا 14\d\d\/\d\d\/\d\d \d\d:\d\d: \d+ پینگ/);
      assert.match(read, /میانه [\d.]+ ms، ۲۵ تا ۷۵٪: [\d.]+–[\d.]+/);
      await page.keyboard.press('Escape');

      // The report's chart lists the reported targets by name, as text.
      await tab(page, 'reports');
      await page.click('#rep-go');
      await page.waitForSelector('#rep-smoke canvas');
      const options = await page.$$eval('#rep-smoke-target option', os => os.map(o => o.textContent));
      assert.ok(options.includes(`${HOSTILE_NAME} (127.0.0.6)`), options.join(' | '));
      const smokeFor6 = page.waitForResponse(r => r.url().includes('/api/smoke') && r.url().includes('id=6'));
      await page.selectOption('#rep-smoke-target', '6');
      await smokeFor6;
      await page.waitForFunction(() => document.getElementById('rep-smoke').smoke.data.id === 6);
      assert.ok(await countColour(page, '#rep-smoke canvas', 'ok') > 100, `${scheme}: report chart drawn`);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.$$eval('#rep-smoke img, #d-smoke img', n => n.length), 0);
      fs.mkdirSync(shotDir, { recursive: true });
      await page.screenshot({ path: path.join(shotDir, `smoke-${scheme}-${width}.png`), fullPage: true });
    });
  }
});

// A loopback address that answers until the test drops its echo requests with nftables
// (root, as in CI), so the target really stops answering without traffic leaving the machine.
const SILENCED = '127.77.91.23';
const NFT_TABLE = 'zozuv_page_' + process.pid;

test('new events: a host that stops answering goes down with a notice, title and chip', async () => {
  const data = makeDataDir({ targets: [{ id: 1, name: 'Router', host: '127.0.0.1', enabled: true }], cfg: { fail_threshold: 1 } });
  try {
    await withPage({ data }, async page => {
      await tab(page, 'list');
      await page.fill('#add-host', SILENCED);
      await page.click('#add-form button[type=submit]');
      await page.waitForFunction(h => S.snap && S.snap.targets.some(t => t.host === h && t.state === 'up'), SILENCED);
      execFileSync('nft', ['add', 'table', 'inet', NFT_TABLE]);
      execFileSync('nft', ['add', 'chain', 'inet', NFT_TABLE, 'in', '{ type filter hook input priority 0 ; }']);
      execFileSync('nft', ['add', 'rule', 'inet', NFT_TABLE, 'in', 'ip', 'daddr', SILENCED, 'icmp', 'type', 'echo-request', 'drop']);
      await noticeWith(page, 'قطع شد: ' + SILENCED);
      await page.waitForSelector('#chips .chip.bad:text-is("1 قطع")');
      assert.equal(await page.title(), '(1 قطع) Zozuv');
      await page.waitForSelector('.trow.down .last:text-is("قطع")');
      await tab(page, 'events');
      await page.waitForSelector('#events-list .evline .tag.down');
    });
  } finally {
    try { execFileSync('nft', ['delete', 'table', 'inet', NFT_TABLE], { stdio: 'ignore' }); } catch {}
  }
});

test('offline banner while the program is away; old and "end" events give no notice', async () => {
  const data = standardData();
  const server = await Server.start(data);
  const ctx = await openContext();
  try {
    const page = await ctx.newPage();
    await page.goto(server.url + '/');
    await page.waitForFunction(() => S.snap && highestEventId === 2);
    assert.equal(await page.isVisible('#offline'), false);
    await server.stop();
    await page.waitForSelector('#offline:not([hidden])');
    assert.match(await page.textContent('#offline'), /ارتباط با برنامه قطع است/);

    const t = now();
    writeEvents(data, [
      { id: 3, target_id: 2, name: 'Switch', host: '127.0.0.2', ts: t - 600, kind: 'down', duration: 0 },
      { id: 4, target_id: 4, name: 'NAS', host: '127.0.0.4', ts: t - 30, kind: 'end', duration: 90 },
      { id: 5, target_id: 4, name: 'NAS', host: '127.0.0.4', ts: t - 20, kind: 'up', duration: 185 },
    ], true);
    await server.run();
    await page.waitForSelector('#offline', { state: 'hidden' });
    await noticeWith(page, 'وصل شد: NAS (بعد از 3 دقیقه)');
    await page.waitForFunction(() => highestEventId === 5);
    const texts = await page.$$eval('#notices .notice', ns => ns.map(n => n.textContent));
    assert.equal(texts.filter(x => x.includes('Switch')).length, 0, 'an event older than 120 s is not announced');
    assert.equal(texts.length, 1, 'only the fresh up event: ' + texts);
  } finally {
    await ctx.close();
    await server.stop();
  }
});

// ---------------------------------------------------------------------------------------

test('a change the program could not save shows a banner until a save succeeds', async () => {
  await withPage({}, async (page, server) => {
    assert.equal(await page.isVisible('#save-banner'), false);
    // A folder where config.json's temporary file goes: every save fails, yet is acknowledged.
    const blocker = path.join(server.dir, 'config.json.tmp');
    fs.mkdirSync(path.join(blocker, 'x'), { recursive: true });
    await tab(page, 'list');
    await page.fill('#add-host', '127.0.0.6');
    await page.click('#add-form button[type=submit]');
    await page.waitForSelector('.trow:not(.head)[data-id="6"]');
    await page.waitForSelector('#save-banner:not([hidden])');
    const text = await page.textContent('#save-banner');
    assert.match(text, /تغییرات ذخیره نشد/);
    assert.ok(text.includes('config.json.tmp'), text);

    fs.rmSync(blocker, { recursive: true });
    await page.fill('#add-host', '127.0.0.7');
    await page.click('#add-form button[type=submit]');
    await page.waitForSelector('#save-banner', { state: 'hidden' });
    const saved = JSON.parse(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8'));
    assert.deepEqual(saved.targets.map(t => t.host).slice(-2), ['127.0.0.6', '127.0.0.7']);
  });
});

test('report: totals, sorting, all devices stored as null, and a refused custom period', async () => {
  await withPage({}, async page => {
    await tab(page, 'reports');
    await page.click('#rep-go');
    await page.waitForSelector('#rep-table tbody tr');
    const rows = await page.$$eval('#rep-table tbody tr', trs => trs.length);
    assert.equal(rows, 5);
    const totals = await page.$$eval('#rep-totals div', ds => Object.fromEntries(ds.map(d => [d.querySelector('span').textContent, d.querySelector('b').textContent])));
    assert.equal(totals['تعداد دستگاه'], '5');
    assert.equal(totals['دفعات قطعی'], '1');
    assert.match(totals['قطعی بسته کل'], /^\d+\.\d\d%$/);
    assert.match(totals['میانگین تأخیر کل'], /^\d+\.\d ms$/);
    const names = () => page.$$eval('#rep-table tbody td.name b', bs => bs.map(b => b.textContent));

    await page.click('#rep-table th:text-is("دفعات قطعی")');
    assert.equal((await names())[0], 'Router', 'numbers sort descending first');
    assert.match(await page.textContent('#rep-table tbody tr:first-child'), /10 دقیقه/);
    await page.click('#rep-table th:text-is("دستگاه")');
    const asc = await names();
    assert.deepEqual(asc, [...asc].sort((a, b) => new Intl.Collator('fa').compare(a, b)));
    await page.click('#rep-table th:text-is("دستگاه")');
    assert.deepEqual(await names(), [...asc].reverse());

    // Choosing none refuses; choosing all again stores null.
    await page.click('#rep-sum');
    await page.click('#rep-none');
    await page.click('#rep-go');
    await noticeWith(page, 'حداقل یک دستگاه را انتخاب کنید');
    await page.click('#rep-all');
    assert.equal(await page.evaluate(() => localStorage.getItem('mv_repsel')), 'null');

    await page.selectOption('#rep-period', 'custom');
    await page.fill('#rep-from', '1403/05/10 10:00');
    await page.fill('#rep-to', '1403/05/09 10:00');
    await page.click('#rep-go');
    await noticeWith(page, 'بازه دلخواه را درست وارد کنید');

    // "All data" asks for the last 3650 days.
    await page.selectOption('#rep-period', '315360000');
    const req = page.waitForRequest(r => r.url().includes('/api/report'));
    await page.click('#rep-go');
    const u = new URL((await req).url());
    const span = +u.searchParams.get('to') - +u.searchParams.get('from');
    assert.ok(Math.abs(span - 3650 * 86400) < 5, 'span ' + span);
  });
});

test('settings: saved, clamped by the program, and refused with its message', async () => {
  await withPage({}, async (page, server) => {
    await tab(page, 'settings');
    await page.waitForFunction(() => document.getElementById('cfg-interval').value === '2');
    await page.fill('#cfg-interval', '5');
    await page.fill('#cfg-fail_threshold', '99');
    await page.click('#cfg-form button[type=submit]');
    await noticeWith(page, 'تنظیمات ذخیره شد');
    const cfg = (await server.get('/api/status')).cfg;
    assert.equal(cfg.interval, 5);
    assert.equal(cfg.fail_threshold, 20);
    await page.waitForFunction(() => document.getElementById('cfg-fail_threshold').value === '20');

    await page.fill('#cfg-timeout_ms', '');
    await page.fill('#cfg-interval', '9');
    await page.click('#cfg-form button[type=submit]');
    await noticeWith(page, 'مقدار نامعتبر برای تنظیمات');
    assert.equal((await server.get('/api/status')).cfg.interval, 5, 'a refused form changes nothing');
  });
});

test('date picker: day 30 of month 12 refused in 1402, accepted in 1403', async () => {
  await withPage({}, async page => {
    await tab(page, 'reports');
    await page.selectOption('#rep-period', 'custom');
    const from = page.locator('#rep-from');
    await from.fill('1402/12/29 08:00');
    await page.waitForSelector('.datepicker:not([hidden])');
    assert.equal(await page.textContent('.dp-title'), 'اسفند 1402');
    assert.equal(await page.$$eval('.dp-day', ds => ds.length), 29);
    for (const bad of ['۱۴۰۲/۱۲/۳۰', '1402/12/30', '1402-13-01', '1403/01/01 24:00']) {
      await from.fill(bad);
      assert.equal(await from.evaluate(e => e.classList.contains('bad')), true, bad);
    }
    await page.locator('#rep-to').focus();
    assert.equal(await from.inputValue(), '1402/12/29 08:00', 'falls back to the last accepted value');
    await from.fill('۱۴۰۳/۱۲/۳۰ ۰۹:۱۵');
    assert.equal(await from.evaluate(e => e.classList.contains('bad')), false);
    assert.equal(await page.$$eval('.dp-day', ds => ds.length), 30);
    await page.click('.dp-ok');
    assert.equal(await from.inputValue(), '1403/12/30 09:15');
    await page.waitForSelector('.datepicker', { state: 'hidden' });
  });
});

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------
// The alert dialog.

const MAIL_PASS = 'Mail-Pa55/secret';
const SMS_KEY = 'Sms-K3y-secret';
const PANEL_PASS = 'Panel-Pa55-secret';

function alertForm(extra = {}) {
  return {
    enabled: true, emails: 'ops@example.org,noc@example.org', mobiles: '09121112222', on_down: true,
    on_up: false, only: true, targets: [2, 99],
    smtp: { host: '127.0.0.1', port: '465', user: 'ops@example.org', password: MAIL_PASS, from: '',
      from_name: 'Zozuv', security: 'tls', insecure: false },
    sms: { provider: 'kavenegar', api_key: SMS_KEY, sender: '3000', username: 'panel', password: PANEL_PASS, url: '' },
    ...extra,
  };
}

const openAlertDialog = async page => {
  await page.click('#alert-btn');
  await page.waitForSelector('#alert-dialog:not([hidden]) #al-save');
};
const alertValue = (page, id) => page.$eval('#al-' + id, e => (e.type === 'checkbox' || e.type === 'radio' ? e.checked : e.value));

test('alerts: the dialog shows the stored settings but no secret, and saving it unchanged loses nothing', async () => {
  await withPage({}, async (page, server) => {
    const bodies = [];
    page.on('response', async r => { try { bodies.push(await r.text()); } catch (e) { /* no body */ } });
    await server.post('/api/alerts', alertForm());
    const configBefore = JSON.parse(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8')).alerts;
    const viewBefore = await server.get('/api/alerts');

    await openAlertDialog(page);
    assert.equal(await alertValue(page, 'enabled'), true);
    assert.equal(await alertValue(page, 'emails'), 'ops@example.org, noc@example.org');
    assert.equal(await alertValue(page, 'mobiles'), '09121112222');
    assert.equal(await alertValue(page, 'on-down'), true);
    assert.equal(await alertValue(page, 'on-up'), false, 'a stored false stays off');
    assert.equal(await alertValue(page, 'scope-only'), true);
    assert.equal(await page.isVisible('#al-picker'), true);
    assert.deepEqual(await page.$$eval('#al-targets input:checked', els => els.map(e => +e.closest('label').dataset.id)), [2]);
    assert.equal(await page.textContent('#al-count'), '1 دستگاه از 5 انتخاب شده');
    assert.equal(await alertValue(page, 'host'), '127.0.0.1');
    assert.equal(await alertValue(page, 'port'), '465');
    assert.equal(await alertValue(page, 'security'), 'tls');
    assert.equal(await alertValue(page, 'from'), '', 'a sender equal to the user name shows empty');
    assert.equal(await alertValue(page, 'provider'), 'kavenegar');
    assert.match(await page.textContent('#al-smtp summary'), /— 127\.0\.0\.1/);
    assert.match(await page.textContent('#al-sms summary'), /— کاوهنگار/);
    assert.equal(await page.$eval('#al-smtp', e => e.open), false, 'a stored server keeps its section closed');
    for (const id of ['password', 'apikey', 'sms-pass']) {
      assert.equal(await alertValue(page, id), '');
      assert.match(await page.$eval('#al-' + id, e => e.placeholder), /ذخیره شده/);
    }
    assert.equal(await page.isVisible('#al-sms-user'), false, 'the panel login belongs to melipayamak');
    const html = await page.content();
    for (const secret of [MAIL_PASS, SMS_KEY, PANEL_PASS]) {
      assert.ok(!html.includes(secret), 'secret in the page');
      assert.ok(!bodies.some(b => b.includes(secret)), 'secret in a reply');
    }

    await page.click('#al-save');
    await noticeWith(page, 'تنظیمات هشدار ذخیره شد');
    await page.waitForSelector('#alert-dialog', { state: 'hidden' });
    viewBefore.alerts.targets = [2];  // 99 names no target: the page sends only those that exist
    assert.deepEqual(await server.get('/api/alerts'), viewBefore);
    const configAfter = JSON.parse(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8')).alerts;
    assert.equal(configAfter.smtp.password, configBefore.smtp.password, 'the stored password is kept');
    assert.equal(configAfter.sms.api_key, configBefore.sms.api_key);
    assert.equal(configAfter.sms.password, configBefore.sms.password);
    assert.deepEqual(configAfter.targets, [2], 'only targets that still exist are sent');
  });
});

test('alerts: picker search and choice, the nothing-chosen refusal, 465 selects SSL/TLS, and closing', async () => {
  await withPage({}, async (page, server) => {
    await openAlertDialog(page);
    assert.equal(await page.$eval('#al-smtp', e => e.open), true, 'no server stored: the section is open');
    assert.equal(await alertValue(page, 'on-down'), true, 'both kinds are on before anything is saved');
    assert.equal(await alertValue(page, 'on-up'), true);
    assert.match(await page.textContent('#al-smtp summary'), /— تنظیم نشده/);
    await page.check('#al-scope-only');
    await page.waitForSelector('#al-picker:not([hidden])');
    await page.fill('#al-search', 's');
    await page.waitForFunction(() => document.getElementById('al-pick-all').textContent === 'انتخاب نتایج (2)');
    assert.deepEqual(await page.$$eval('#al-targets label', els => els.map(e => +e.dataset.id)), [2, 4]);
    assert.ok(await page.$('#al-targets label[data-id="2"] mark'), 'the match is marked');
    await page.click('#al-pick-all');
    assert.equal(await page.textContent('#al-count'), '2 دستگاه از 5 انتخاب شده — 2 مورد در نتیجه جستجو');
    await page.fill('#al-search', '');
    await page.click('#al-only-chosen');
    assert.deepEqual(await page.$$eval('#al-targets label', els => els.map(e => +e.dataset.id)), [2, 4]);
    await page.click('#al-only-chosen');
    await page.click('#al-pick-none');
    assert.equal(await page.textContent('#al-count'), '0 دستگاه از 5 انتخاب شده');

    await page.fill('#al-emails', 'ops@example.org');
    await page.check('#al-enabled');
    await page.click('#al-save');
    await noticeWith(page, 'حداقل یک دستگاه انتخاب کنید یا «همه دستگاهها» را بزنید');
    assert.equal(await page.isVisible('#alert-dialog'), true);
    assert.equal((await server.get('/api/alerts')).alerts.set, false, 'nothing was sent');
    await page.uncheck('#al-enabled');  // switched off, an empty choice may be saved
    await page.click('#al-save');
    await noticeWith(page, 'تنظیمات هشدار ذخیره شد');
    const stored = (await server.get('/api/alerts')).alerts;
    assert.equal(stored.only, true);
    assert.equal(stored.targets, null);

    await openAlertDialog(page);
    await page.fill('#al-port', '465');
    assert.equal(await alertValue(page, 'security'), 'tls');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#alert-dialog', { state: 'hidden' });
    await openAlertDialog(page);
    await page.mouse.click(5, 5);
    await page.waitForSelector('#alert-dialog', { state: 'hidden' });
  });
});

test('alerts: the test button shows the result of each channel and forgets the typed secrets', async () => {
  const smtp = await startSmtpPeer({ users: { ops: MAIL_PASS }, auth_require_tls: false });
  let smsStatus = 200;
  const gateway = await startGateway(() => [smsStatus, smsStatus === 200 ? 'queued' : 'gateway down']);
  try {
    await withPage({}, async (page, server) => {
      await openAlertDialog(page);
      await page.fill('#al-emails', 'ops@example.org');
      await page.fill('#al-mobiles', '09121112222');
      await page.fill('#al-host', '127.0.0.1');
      await page.fill('#al-port', String(smtp.port));
      await page.selectOption('#al-security', 'none');
      await page.fill('#al-user', 'ops');
      await page.fill('#al-password', MAIL_PASS);
      await page.fill('#al-from', 'zozuv@example.org');
      await page.selectOption('#al-provider', 'custom');
      await page.fill('#al-apikey', SMS_KEY);
      await page.fill('#al-url', gateway.base + '/send?to={to}&text={text}&key={apikey}');
      await page.click('#al-test');
      await page.waitForSelector('#notices .notice.ok:has-text("ایمیل: ارسال شد | پیامک: ارسال شد")');
      assert.equal(smtp.messages().length, 1);
      assert.equal(smtp.messages()[0].user, 'ops');
      assert.match(smtp.messages()[0].html, /Zozuv — پیام آزمایشی<br>/);
      assert.equal(gateway.seen.length, 1);
      assert.match(gateway.seen[0], /^\/send\?to=09121112222&text=Zozuv\+/);
      for (const id of ['password', 'apikey']) {
        assert.equal(await alertValue(page, id), '', 'typed secrets are cleared once stored');
        assert.match(await page.$eval('#al-' + id, e => e.placeholder), /ذخیره شده/);
      }
      await page.waitForFunction(() => /آخرین ارسال موفق: \u2066\d{4}\/\d\d\/\d\d \d\d:\d\d\u2069/.test(document.getElementById('al-info').textContent));

      // Again with the stored secrets and a gateway that fails: the SMS result as the error.
      smsStatus = 500;
      await page.click('#al-test');
      const err = await page.waitForSelector('#notices .notice.err:has-text("پیامک: سرویس پیامک خطا داد (500): gateway down")');
      assert.match(await err.textContent(), /^ایمیل: ارسال شد \| پیامک: /);
      assert.equal(smtp.messages().length, 2, 'the stored password still logs in');
      await page.waitForSelector('#al-last-error:has-text("پیامک: سرویس پیامک خطا داد (500)")');
      const view = await server.get('/api/alerts');
      assert.ok(!JSON.stringify(view).includes(MAIL_PASS) && !JSON.stringify(view).includes(SMS_KEY));
    });
  } finally {
    await smtp.stop();
    await gateway.stop();
  }
});

// A data folder whose backup settings were first made `days` days ago.
function backupData(days, backup = {}) {
  const dir = standardData();
  const file = path.join(dir, 'config.json');
  const conf = JSON.parse(fs.readFileSync(file, 'utf8'));
  conf.backup = { created: now() - days * 86400, remind_days: 7, ...backup };
  fs.writeFileSync(file, JSON.stringify(conf, null, 2));
  return dir;
}

test('backup reminder: shown after a week, snoozed until tomorrow', async () => {
  await withPage({ data: backupData(8) }, async (page, server) => {
    const banner = page.locator('#backup-banner');
    await banner.waitFor({ state: 'visible' });
    assert.match(await banner.textContent(), /یادآوری هفتگی: از دستگاهها و تنظیمات پشتیبان بگیرید/);
    assert.equal(await banner.locator('a').count(), 2);
    await page.click('#bk-snooze');
    await banner.waitFor({ state: 'hidden' });
    const st = await server.get('/api/backup');
    assert.equal(st.remind, false);
    assert.ok(st.cfg.snooze > now() + 86000, 'snoozed for a day');
    await page.reload();
    await page.waitForFunction(() => BK.status !== null);
    assert.equal(await banner.isVisible(), false, 'still snoozed after a reload');
  });
});

test('backup card: schedule form, test, run now and a download', async () => {
  const dest = fs.mkdtempSync(path.join(BUILD, 'page-backups-'));
  try {
    await withPage({ data: backupData(1) }, async (page, server) => {
      await tab(page, 'settings');
      const status = page.locator('#bk-status');
      await page.waitForSelector('#bk-status:has-text("هنوز گرفته نشده")');
      assert.equal(await status.evaluate(e => e.classList.contains('warn')), true, 'no manual backup yet');
      assert.equal(await page.isVisible('#bk-host'), false, 'server fields hidden for a folder');
      await page.selectOption('#bk-dest', 'sftp');
      assert.equal(await page.isVisible('#bk-host'), true);
      assert.equal(await page.isVisible('#bk-key_file'), true);
      assert.equal(await page.isVisible('#bk-folder'), false);
      await page.selectOption('#bk-dest', 'folder');

      await page.check('#bk-enabled');
      await page.fill('#bk-time', '03:30');
      await page.fill('#bk-folder', dest);
      await page.fill('#bk-keep', '5');
      await page.click('#bk-form button[type=submit]');
      await noticeWith(page, 'تنظیمات پشتیبان ذخیره شد');
      const cfg = (await server.get('/api/backup')).cfg;
      assert.equal(cfg.enabled, true);
      assert.equal(cfg.time, '03:30');
      assert.equal(cfg.folder, dest);
      assert.equal(cfg.keep, 5);
      await page.waitForSelector('#bk-status:has-text("نوبت بعدی")');

      await page.click('#bk-test');
      await noticeWith(page, 'اتصال درست است؛ فایل آزمایشی نوشته شد');
      await page.fill('#bk-folder', '');
      await page.click('#bk-test');
      await noticeWith(page, 'مسیر پوشه پشتیبان را وارد کنید');
      await page.fill('#bk-folder', dest);

      // Run now saves the unsaved change first.
      await page.fill('#bk-keep', '9');
      await page.click('#bk-run');
      const done = await noticeWith(page, 'پشتیبان ذخیره شد: ');
      const file = (await done.textContent()).replace('پشتیبان ذخیره شد: ', '');
      assert.ok(fs.existsSync(path.join(dest, file)), file);
      assert.equal((await server.get('/api/backup')).cfg.keep, 9);
      await page.waitForSelector(`#bk-status:has-text("${file}")`);

      const download = page.waitForEvent('download');
      await page.click('#bk-dl-devices');
      const d = await download;
      assert.match(d.suggestedFilename(), /^Zozuv-backup-devices-\d{4}-\d{2}-\d{2}-\d{4}\.zip$/);
      await d.path();
      await page.waitForSelector('#bk-status:not(:has-text("هنوز گرفته نشده"))', { timeout: 20000 });
      assert.equal(await status.evaluate(e => e.classList.contains('warn')), false);
    });
  } finally {
    fs.rmSync(dest, { recursive: true, force: true });
  }
});

test('backup card: restore from a file brings a deleted target back', async () => {
  await withPage({}, async (page, server) => {
    const zip = Buffer.from(await (await fetch(server.url + '/api/backup/download?history=1')).arrayBuffer());
    await server.post('/api/targets/delete', { id: 4 });
    assert.ok(!(await statusTargets(server)).some(t => t.host === '127.0.0.4'));
    await tab(page, 'settings');
    await page.evaluate(() => { window.beforeRestore = true; });
    let question = '';
    page.on('dialog', d => { question = d.message(); d.accept(); });
    await page.check('#bk-restore-replace');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#bk-restore-btn');
    await (await chooser).setFiles({ name: 'mine.zip', mimeType: 'application/zip', buffer: zip });
    await page.waitForSelector('#bk-log:has-text("✓ بازگردانی شد")');
    assert.match(question, /^بازگردانی از «mine\.zip»؟\nدستگاههایی که در این پشتیبان نیستند حذف میشوند\.$/);
    assert.match(await page.textContent('#bk-log'), /1 افزوده/);
    assert.ok((await statusTargets(server)).some(t => t.host === '127.0.0.4'));
    // The page reloads itself to show the restored state.
    await page.waitForFunction(() => !window.beforeRestore && typeof S !== 'undefined' && S.snap, null, { timeout: 15000 });

    // A file that is no backup is refused in the card's log.
    await tab(page, 'settings');
    const again = page.waitForEvent('filechooser');
    await page.click('#bk-restore-btn');
    await (await again).setFiles({ name: 'notes.zip', mimeType: 'application/zip', buffer: Buffer.from('hello') });
    await page.waitForSelector('#bk-log .bad-t:has-text("خطا: این فایل، پشتیبان Zozuv نیست (باید فایل zip باشد)")');
  });
});


// ---------------------------------------------------------------------------------------
// Network tools. Device answers are the test's own and may hold markup: a device on the user's
// network controls its names, so the page must show them as text.

const MARKUP_SNMP = `<img src=x onerror="window.__pwned='snmp'">`;
const MARKUP_DESCR = `RouterOS CRS <script>window.__pwned='descr'</script><img src=x onerror="window.__pwned='descr'">`;
const MARKUP_MDNS = '<img src=y onerror=window.__pwned=3>';

// The rows of a tool table as lists of cell texts.
const tableTexts = (page, sel) => page.$$eval(`${sel} tbody tr`, trs => trs.map(tr => [...tr.cells].map(c => c.textContent.trim())));
const ipOrder = ips => ips.map(ip => ip.split('.').reduce((n, o) => n * 256 + +o, 0));
const sortedIps = ips => ipOrder(ips).every((v, i, a) => i === 0 || a[i - 1] < v);

// A file that the page saves, read back by Python's csv module: [file name, rows].
async function savedCsv(page, button) {
  const download = page.waitForEvent('download');
  await page.click(button);
  const d = await download;
  const file = await d.path();
  const raw = fs.readFileSync(file);
  assert.equal(raw.subarray(0, 3).toString('hex'), 'efbbbf', 'a byte-order mark first');
  const rows = JSON.parse(execFileSync('/usr/bin/python3', ['-c',
    'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', file]));
  return [d.suggestedFilename(), rows];
}

// What the page copies, read back from the clipboard.
async function copied(page, button) {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.click(button);
  await noticeWith(page, 'کپی شد');
  return page.evaluate(() => navigator.clipboard.readText());
}

// Printing without a printer: the document title and the print head's time line at the moment
// of printing, and the title afterwards.
async function printed(page, button) {
  await page.evaluate(() => {
    window.print = () => {
      const head = [...document.querySelectorAll('.printhead')].find(h => h.offsetParent !== null || h.closest('section:not([hidden])'));
      window.__printed = { title: document.title, head: head ? head.textContent : null };
      dispatchEvent(new Event('afterprint'));
    };
  });
  await page.click(button);
  const p = await page.evaluate(() => window.__printed);
  p.after = await page.title();
  return p;
}

// A LAN of five devices behind the scanner's bridge, each answering as its kind does; the
// program scans from the scanner namespace. The ping time-out of 3 s holds the addresses of the
// first 64 in flight long enough that .100, which waits for a free slot, is found visibly later.
async function withLan(fn) {
  const lan = new Lan();
  try {
    const h = {};
    for (const [o, mac] of [[2, '00:1a:7d:0a:00:02'], [5, '00:0b:82:00:00:05'], [9, '00:0c:42:00:00:09'],
      [10, '00:03:93:00:00:10'], [100, '00:1b:a9:00:01:00']]) h[o] = lan.addDevice(o, mac);
    await lan.peers(lan.scanner, { dns: { ptr: { '100.70.18.198.in-addr.arpa': 'printer.lab' } } });
    await lan.peers(h[2], { netbios: { name: 'OFFICE-PC', group: 'WORKGROUP', mac: '00:1a:7d:0a:00:02' }, tcp: [3389] });
    await lan.peers(h[9], { snmp: { name: MARKUP_SNMP, descr: MARKUP_DESCR } });
    await lan.peers(h[10], { mdns: MARKUP_MDNS });
    await lan.peers(h[100], { tcp: [9100] });
    const data = makeDataDir({ targets: [{ id: 1, name: 'Desk phone', host: '198.18.70.5', enabled: true }], cfg: { timeout_ms: 3000 } });
    await withPage({ data, start: d => NetnsServer.start(d, lan.scanner) }, async (page, server, ctx) => {
      // The vendor list (Debian's, nothing is downloaded) is read in the background at start;
      // a one-address scan tells when it is there.
      await until(async () => {
        const { id } = await server.post('/api/scan/ip', { range: Lan.SCANNER });
        const d = await until(async () => { const j = await server.get('/api/job?id=' + id); return j.status !== 'running' && j; }, 'a scan of the scanner');
        return d.vendors > 1000;
      }, 'the vendor list', 60000);
      await fn(page, server, ctx);
    });
  } finally {
    await lan.destroy();
  }
}

test('IP scan: the table fills in address order with kinds, names and sources; filter, search, add to monitoring; names stay text', async () => {
  await withLan(async (page, server) => {
    await tab(page, 'scan');
    // Every redraw of the table is recorded: it must be in address order each time.
    await page.evaluate(() => {
      window.__orders = [];
      new MutationObserver(() => window.__orders.push([...document.querySelectorAll('#scan-table tbody tr')].map(r => r.dataset.ip)))
        .observe(document.querySelector('#scan-table tbody'), { childList: true });
    });
    await page.fill('#scan-range', '198.18.70.0/25');
    await page.click('#scan-start');
    await page.waitForSelector('#scan-stop:visible');
    assert.equal(await page.textContent('#scan-start'), '↻ اسکن دوباره');
    await page.waitForFunction(() => scan.job.data && scan.job.data.status === 'done', null, { timeout: 60000 });
    await page.waitForSelector('#scan-stop', { state: 'hidden' });

    const orders = await page.evaluate(() => window.__orders);
    const final = ['198.18.70.2', '198.18.70.5', '198.18.70.9', '198.18.70.10', '198.18.70.100'];
    assert.ok(orders.every(sortedIps), 'every redraw in address order: ' + JSON.stringify(orders));
    assert.ok(orders.some(o => o.join() === final.slice(0, 4).join()), 'the first four before .100: ' + JSON.stringify(orders));
    assert.deepEqual(orders.at(-1), final);
    assert.equal(await page.textContent('#scan-progress .progtext'), 'پایان اسکن — 126 از 126 — 5 دستگاه فعال');

    const rows = Object.fromEntries((await tableTexts(page, '#scan-table')).map(r => [r[0], r.slice(1)]));
    assert.deepEqual(rows['198.18.70.2'], ['OFFICE-PC (NetBIOS)', '💻 کامپیوتر / کارت شبکه LANگروه کاری: WORKGROUP — پورتهای باز: 3389',
      'cyber-blue(HK)Ltd', '00:1A:7D:0A:00:02', rows['198.18.70.2'][4], '+ پایش']);
    assert.match(rows['198.18.70.2'][4], /^(<1|\d+(\.\d)?)$/);
    assert.deepEqual(rows['198.18.70.5'].slice(0, 4), ['—', '☎️ VoIP (تلفن تحت شبکه)', 'Grandstream Networks, Inc.', '00:0B:82:00:00:05']);
    assert.equal(rows['198.18.70.5'][5], 'در پایش', 'a monitored host is marked');
    assert.deepEqual(rows['198.18.70.9'].slice(0, 3), [MARKUP_SNMP + ' (SNMP)', '🌐 تجهیزات شبکه' + MARKUP_DESCR, 'Routerboard.com']);
    assert.deepEqual(rows['198.18.70.10'].slice(0, 3), [MARKUP_MDNS + ' (mDNS)', '📱 موبایل / تبلت / Apple', 'Apple, Inc.']);
    assert.deepEqual(rows['198.18.70.100'].slice(0, 3), ['printer.lab (DNS)', '🖨️ پرینترپورتهای باز: 9100', 'Brother industries, LTD.']);
    // Markup from the devices is text: no element was made from it and nothing ran.
    assert.equal(await page.$$eval('#scan-view img, #scan-view script', es => es.filter(e => !e.closest('.printhead')).length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(await page.textContent('#scan-note'), /NetBIOS[\s\S]*DNS[\s\S]*فهرست سازندگان کارت شبکه: \d+ پیشوند/);

    // Filters: all first, then one per kind found, in the kinds' order.
    assert.deepEqual(await page.$$eval('#scan-filters button', bs => bs.map(b => b.textContent)),
      ['همه (5)', '💻 کامپیوتر / کارت شبکه LAN (1)', '☎️ VoIP (تلفن تحت شبکه) (1)', '🖨️ پرینتر (1)', '🌐 تجهیزات شبکه (1)', '📱 موبایل / تبلت / Apple (1)']);
    // Search matches vendor, MAC and info text, case-insensitively.
    for (const [q, want] of [['grandSTREAM', ['198.18.70.5']], ['00:1b:a9', ['198.18.70.100']], ['workgroup', ['198.18.70.2']],
      ['198.18.70.1', ['198.18.70.10', '198.18.70.100']], ['nothing-like-this', []]]) {
      await page.fill('#scan-search', q);
      assert.deepEqual(await page.$$eval('#scan-table tbody tr', trs => trs.map(t => t.dataset.ip)), want, q);
    }
    await page.fill('#scan-search', '');

    // One kind shown: the add button names the shown count and adds only those.
    await page.click('#scan-filters button[data-kind="printer"]');
    assert.deepEqual(await page.$$eval('#scan-table tbody tr', trs => trs.map(t => t.dataset.ip)), ['198.18.70.100']);
    assert.equal(await page.textContent('#scan-addall'), 'افزودن این 1 دستگاه به پایش');
    await page.click('#scan-addall');
    await noticeWith(page, '1 دستگاه به پایش اضافه شد');
    await page.waitForSelector('#scan-table tr[data-ip="198.18.70.100"] .c-act .tag:text-is("در پایش")');
    await page.click('#scan-filters button[data-kind="all"]');
    assert.equal(await page.textContent('#scan-addall'), 'افزودن همه به پایش');
    await page.click('#scan-table tr[data-ip="198.18.70.2"] .c-act button');
    await page.waitForSelector('#scan-table tr[data-ip="198.18.70.2"] .c-act .tag:text-is("در پایش")');
    await page.click('#scan-addall');
    await noticeWith(page, '2 دستگاه به پایش اضافه شد');
    await page.waitForSelector('#scan-addall', { state: 'hidden' });
    const names = Object.fromEntries((await statusTargets(server)).map(t => [t.host, t.name]));
    assert.deepEqual(names, { '198.18.70.5': 'Desk phone', '198.18.70.100': 'printer.lab', '198.18.70.2': 'OFFICE-PC',
      '198.18.70.9': MARKUP_SNMP, '198.18.70.10': MARKUP_MDNS });

    // The shown devices as a file, as text to paste and printed: the markup in names is data.
    await page.click('#scan-filters button[data-kind="all"]');
    const [name, csvRows] = await savedCsv(page, '#scan-view .r-csv');
    assert.match(name, /^IP-Scan-198\.18\.70\.0-25-\d{4}-\d\d-\d\d-\d{4}\.csv$/);
    assert.deepEqual(csvRows[0], ['اسکن شبکه', '198.18.70.0/25']);
    assert.deepEqual(csvRows[3], ['IP', 'نام دستگاه', 'منبع نام', 'نوع', 'سازنده کارت شبکه', 'MAC', 'ms', 'توضیحات']);
    assert.deepEqual(csvRows.slice(4).map(r => r.slice(0, 6)), [
      ['198.18.70.2', 'OFFICE-PC', 'NetBIOS', 'کامپیوتر / کارت شبکه LAN', 'cyber-blue(HK)Ltd', '00:1A:7D:0A:00:02'],
      ['198.18.70.5', '', '', 'VoIP (تلفن تحت شبکه)', 'Grandstream Networks, Inc.', '00:0B:82:00:00:05'],
      ['198.18.70.9', MARKUP_SNMP, 'SNMP', 'تجهیزات شبکه', 'Routerboard.com', '00:0C:42:00:00:09'],
      ['198.18.70.10', MARKUP_MDNS, 'mDNS', 'موبایل / تبلت / Apple', 'Apple, Inc.', '00:03:93:00:00:10'],
      ['198.18.70.100', 'printer.lab', 'DNS', 'پرینتر', 'Brother industries, LTD.', '00:1B:A9:00:01:00']]);
    assert.equal(csvRows[6][7], MARKUP_DESCR);
    const text = (await copied(page, '#scan-view .r-copy')).split('\r\n');
    assert.equal(text.length, 7);
    assert.equal(text[4].split('\t')[1], MARKUP_SNMP);
    const p = await printed(page, '#scan-view .r-print');
    assert.match(p.title, /^IP-Scan-198\.18\.70\.0-25-\d{4}-\d\d-\d\d-\d{4}$/);
    assert.match(p.head, /گزارش اسکن شبکه.*198\.18\.70\.0\/25.*5 دستگاه فعال/);
    assert.equal(p.after, 'Zozuv');

    // The names are monitored now and shown in the other views too, still as text.
    await tab(page, 'list');
    await page.waitForSelector('.trow:not(.head)[data-id="5"]');
    await tab(page, 'wall');
    await page.waitForSelector('#wall .tile[data-id="5"]');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});


test('IP scan: a new start cancels the running scan, stop ends one, a refused range changes nothing; the search keeps its focus', async () => {
  await withLan(async (page, server) => {
    await tab(page, 'scan');
    await page.fill('#scan-range', '198.18.70.0/25');
    await page.click('#scan-start');
    await page.waitForFunction(() => scan.job.data && scan.job.data.results.length > 0);
    const first = await page.evaluate(() => scan.job.id);

    // Typing in the search while the table redraws: focus and cursor stay.
    await page.click('#scan-search');
    await page.keyboard.type('198.18');
    await page.$eval('#scan-search', e => e.setSelectionRange(3, 3));
    await page.evaluate(() => { window.__seen = scan.job.data; });
    await page.waitForFunction(() => scan.job.data !== window.__seen);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]), ['scan-search', 3]);
    await page.fill('#scan-search', '');

    // Start again with another range: the first job is cancelled, and only the new one is shown.
    await page.fill('#scan-range', '198.18.70.1-20');
    await page.click('#scan-start');
    await page.waitForFunction(id => scan.job.id && scan.job.id !== id, first);
    await until(async () => (await server.get('/api/job?id=' + first)).status === 'cancelled', 'the first scan cancelled');
    await page.waitForFunction(() => scan.job.data.status === 'done', null, { timeout: 60000 });
    await page.waitForTimeout(1500);
    assert.equal(await page.textContent('#scan-progress .progtext'), 'پایان اسکن — 20 از 20 — 4 دستگاه فعال');
    assert.deepEqual(await page.$$eval('#scan-table tbody tr', trs => trs.map(t => t.dataset.ip)),
      ['198.18.70.2', '198.18.70.5', '198.18.70.9', '198.18.70.10']);

    // A range the program refuses: its words in a notice, the last result stays.
    await page.fill('#scan-range', '198.18.70.9-198.18.70.1');
    await page.click('#scan-start');
    await noticeWith(page, 'آدرس پایان باید بعد از آدرس شروع باشد');
    assert.equal(await page.textContent('#scan-progress .progtext'), 'پایان اسکن — 20 از 20 — 4 دستگاه فعال');
    assert.equal(await page.$$eval('#scan-table tbody tr', trs => trs.length), 4);

    // Stop: the job ends as cancelled and says so.
    await page.fill('#scan-range', '198.18.70.0/25');
    await page.click('#scan-start');
    await page.waitForSelector('#scan-stop:visible');
    const third = await (await page.waitForFunction(() => scan.job.id)).jsonValue();
    await page.click('#scan-stop');
    await page.waitForSelector('#scan-stop', { state: 'hidden', timeout: 60000 });
    assert.match(await page.textContent('#scan-progress .progtext'), /^متوقف شد — \d+ از 126 — \d+ دستگاه فعال$/);
    assert.equal((await server.get('/api/job?id=' + third)).status, 'cancelled');
    assert.equal(await page.textContent('#scan-start'), '↻ اسکن دوباره');
  });
});

// ---- trace ----

const hopRows = page => page.$$eval('#trace-table tbody tr', trs => trs.map(tr => ({
  hop: tr.cells[0].textContent, ip: tr.cells[1].textContent, name: tr.cells[2].textContent,
  target: (tr.cells[2].querySelector('b') || {}).textContent, loss: tr.cells[3].textContent,
  sent: +tr.cells[4].textContent, recv: +tr.cells[5].textContent,
  times: [6, 7, 8, 9].map(i => tr.cells[i].textContent),
})));
const traceRounds = page => page.evaluate(() => (trace.job.data && trace.job.data.target && trace.job.data.target.rounds) || 0);

test('trace to loopback: one hop, a target named in another case, copy, a CSV with quotes in a name, print and stop', async () => {
  const name = 'Core "A", router';
  const data = makeDataDir({ targets: [{ id: 1, name, host: '127.0.0.1', enabled: true }] });
  await withPage({ data }, async (page, server) => {
    await tab(page, 'trace');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'trace-host', 'the host field has the focus');
    assert.equal(await page.inputValue('#trace-hops'), '30');
    await page.selectOption('#trace-hops', '15');
    await page.fill('#trace-host', 'core "a", ROUTER');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#trace-btn:text-is("توقف")');
    await page.waitForFunction(() => trace.job.data && trace.job.data.target && trace.job.data.target.rounds >= 2 && trace.job.data.results.length === 1);
    const [hop] = await hopRows(page);
    assert.equal(hop.hop, '1');
    assert.equal(hop.ip, '127.0.0.1');
    assert.equal(hop.target, name, 'a monitored address is named by its target');
    assert.equal(hop.loss, '0');
    assert.ok(hop.sent >= 2 && hop.recv === hop.sent, JSON.stringify(hop));
    assert.ok(hop.times.every(t => /^(<1|\d+(\.\d)?)$/.test(t)), JSON.stringify(hop.times));
    const status = await page.textContent('#trace-status');
    assert.match(status, /● زنده/);
    assert.match(status, /بهروزرسانی هر ۳ ثانیه — دور \d+/);
    assert.ok(status.includes('مقصد: 127.0.0.1 — ' + name), status);
    assert.match(status, /✓ 1 گام تا مقصد/);
    assert.ok(await countColour(page, '#trace-table canvas', 'ok') > 0, 'the last results drawn as green bars');
    assert.equal(await countColour(page, '#trace-table canvas', 'bad'), 0, 'and no loss');

    // The pasted text: fixed columns, CR LF.
    const text = (await copied(page, '#trace-view .r-copy')).split('\r\n');
    assert.match(text[0], /^Trace 127\.0\.0\.1  \d{4}\/\d\d\/\d\d \d\d:\d\d \(\d+ rounds\)$/);
    assert.equal(text[1], ' #  IP               Loss%  Sent  Recv  Last   Avg  Best  Worst  Name');
    assert.match(text[2], new RegExp('^ 1  127\\.0\\.0\\.1      ' + '      0' + ' {2,5}\\d+ {2,5}\\d+' + ' {2,5}\\d+'.repeat(3) + ' {2,6}\\d+  ' + 'Core "A", router$'));
    assert.equal(text.length, 3);

    // The file: a name with a quote and a comma is one field again when read back.
    const [file, rows] = await savedCsv(page, '#trace-view .r-csv');
    assert.match(file, /^Trace-127\.0\.0\.1-\d{4}-\d\d-\d\d-\d{4}\.csv$/);
    assert.deepEqual(rows[0], ['Trace', '127.0.0.1', '127.0.0.1']);
    assert.equal(rows[1][0], 'زمان');
    assert.deepEqual(rows[2], []);
    assert.deepEqual(rows[3], ['گام', 'IP', 'نام', 'قطعی ٪', 'ارسال', 'دریافت', 'آخرین', 'میانگین', 'بهترین', 'بدترین']);
    assert.equal(rows.length, 5);
    assert.deepEqual(rows[4].slice(0, 4), ['1', '127.0.0.1', name, '0.0']);
    assert.equal(rows[4].length, 10);
    assert.ok(rows[4].slice(6).every(v => Number.isFinite(+v) && v !== ''), JSON.stringify(rows[4]));

    const p = await printed(page, '#trace-view .r-print');
    assert.match(p.title, /^Trace-127\.0\.0\.1-\d{4}-\d\d-\d\d-\d{4}$/);
    assert.ok(p.head.startsWith('گزارش Trace (مسیریابی)'), p.head);
    assert.match(p.head, /مقصد: .*127\.0\.0\.1.* — Core "A", router • .* • \d+ دور سنجش$/);
    assert.equal(p.after, 'Zozuv');

    // Stop: the button cancels, the view says so with the round count.
    const id = await page.evaluate(() => trace.job.id);
    await page.click('#trace-btn');
    await page.waitForSelector('#trace-btn:text-is("Trace")');
    assert.match(await page.textContent('#trace-status'), /■ متوقف شد \(\d+ دور\)/);
    assert.equal((await server.get('/api/job?id=' + id)).status, 'cancelled');
    assert.equal(await page.$$eval('#trace-table tbody tr', trs => trs.length), 1, 'the last result stays');
  });
});

test('trace through a chain of routers: hops with their names, a destination that stays silent, an unreachable network', async () => {
  const chain = new Chain();
  try {
    await chain.peers(chain.src, { dns: {
      ptr: { '2.71.18.198.in-addr.arpa': 'r1.lab', '2.72.18.198.in-addr.arpa': 'r2.lab', '2.73.18.198.in-addr.arpa': 'dest.lab' },
      a: { 'dest.lab': Chain.DEST },
    } });
    const data = makeDataDir({ targets: [{ id: 1, name: 'Core switch', host: Chain.R2, enabled: true }] });
    await withPage({ data, start: d => NetnsServer.start(d, chain.src) }, async (page, server) => {
      await tab(page, 'trace');
      await page.fill('#trace-host', 'dest.lab');
      await page.click('#trace-btn');
      await page.waitForFunction(() => trace.job.data && trace.job.data.results.length === 3 &&
        trace.job.data.results.every(h => h.ip && h.name), null, { timeout: 30000 });
      await page.waitForFunction(() => document.querySelectorAll('#trace-table tbody tr').length === 3 &&
        document.querySelector('#trace-table tbody tr:nth-child(1) .c-name').textContent === 'r1.lab');
      const hops = await hopRows(page);
      assert.deepEqual(hops.map(h => [h.hop, h.ip, h.name]),
        [['1', Chain.R1, 'r1.lab'], ['2', Chain.R2, 'Core switchr2.lab'], ['3', Chain.DEST, 'dest.lab']]);
      assert.equal(hops[1].target, 'Core switch');
      const status = await page.textContent('#trace-status');
      assert.ok(status.includes(`مقصد: dest.lab (${Chain.DEST})`), status);
      assert.match(status, /✓ 3 گام تا مقصد/);
      await page.waitForFunction(() => trace.job.data.target.rounds >= 3);
      await toolShots(page, ['trace']);

      // A destination that drops echo requests: every hop up to the limit is probed, the
      // silent ones say so, and the destination is not reached.
      chain.silenceDest(true);
      try {
        await page.selectOption('#trace-hops', '15');
        await page.fill('#trace-host', Chain.DEST);
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => trace.job.data.results.length === 15 && trace.job.data.target.rounds >= 1 &&
          document.querySelectorAll('#trace-table tbody tr').length === 15, null, { timeout: 30000 });
        const silent = await hopRows(page);
        assert.deepEqual(silent.slice(0, 2).map(h => h.ip), [Chain.R1, Chain.R2]);
        for (const h of silent.slice(2)) {
          assert.deepEqual([h.ip, h.name, h.loss, h.recv, h.times], ['*', 'بدون پاسخ', '100', 0, ['–', '–', '–', '–']], JSON.stringify(h));
        }
        assert.match(await page.textContent('#trace-status'), /هنوز به مقصد نرسیده/);
      } finally {
        chain.silenceDest(false);
      }

      // A network that r2 reports unreachable: the hops end at r2 with its note.
      await page.fill('#trace-host', '198.18.79.5');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => trace.job.data.target && trace.job.data.target.host === '198.18.79.5' && trace.job.data.results.length === 2 &&
        trace.job.data.results[1].note === 'unreachable', null, { timeout: 30000 });
      await page.waitForSelector('#trace-table tbody tr:nth-child(2) .tag:text-is("unreachable")');
      assert.equal(await page.$$eval('#trace-table tbody tr', trs => trs.length), 2);
      assert.match(await page.textContent('#trace-status'), /مقصد در دسترس نیست/);
    });
  } finally {
    await chain.destroy();
  }
});

// A TCP port and a UDP service of the test's own on loopback; a second loopback address
// whose UDP (and TCP) the test can silence with nftables, so that ports stay silent instead of
// being refused.
const QUIET = '127.77.91.24';
const PORT_NFT = 'zozuv_page_ports_' + process.pid;

async function withLoopbackServices(fn) {
  const tcp = net.createServer(c => c.destroy());
  await new Promise(r => tcp.listen(0, '127.0.0.1', r));
  const udps = [];
  const udpAnswering = async addr => {
    const u = dgram.createSocket('udp4');
    u.on('message', (m, from) => u.send('pong', from.port, from.address));
    await new Promise(r => u.bind(0, addr, r));
    udps.push(u);
    return u.address().port;
  };
  const udpOn = { loop: await udpAnswering('127.0.0.1') };
  udpOn.quiet = await udpAnswering(QUIET);
  // A port nobody listens on: UDP probes are refused, TCP connects too.
  const free = await new Promise(r => { const t = net.createServer(); t.listen(0, '127.0.0.1', () => { const p = t.address().port; t.close(() => r(p)); }); });
  const nft = (...rules) => {
    try { execFileSync('nft', ['delete', 'table', 'inet', PORT_NFT], { stdio: 'ignore' }); } catch {}
    if (!rules.length) return;
    execFileSync('nft', ['add', 'table', 'inet', PORT_NFT]);
    execFileSync('nft', ['add', 'chain', 'inet', PORT_NFT, 'in', '{ type filter hook input priority 0 ; }']);
    for (const r of rules) execFileSync('nft', ['add', 'rule', 'inet', PORT_NFT, 'in', ...r.split(' ')]);
  };
  try {
    await fn({ tcp: tcp.address().port, udp: udpOn, free, nft });
  } finally {
    nft();
    tcp.close();
    for (const u of udps) u.close();
  }
}

const portRows = page => page.$$eval('#port-table tbody tr', trs => trs.map(tr => [...tr.cells].map(c => c.textContent)));
const portDone = page => page.waitForFunction(() => portScan.job.data && portScan.job.data.status !== 'running' && !portScan.job.running, null, { timeout: 60000 });

test('port scan: open TCP and UDP ports, closed and silent UDP ports, the protocol kept in mv_proto, presets', async () => {
  await withLoopbackServices(async ({ tcp, udp, free, nft }) => {
    await withPage({}, async (page, server) => {
      // The IP scan's range field was filled from the information route.
      const info = await server.get('/api/info');
      assert.equal(await page.inputValue('#scan-range'), info.suggest_range);

      await tab(page, 'port');
      assert.equal(await page.inputValue('#port-ports'), 'common');
      assert.equal(await page.textContent('#port-proto button.on'), 'TCP + UDP', 'both by default');
      for (const [label, value] of [['صنعتی', 'industrial'], ['1-1024', '1-1024'], ['همه (1-65535)', '1-65535'], ['رایج', 'common']]) {
        await page.click(`#port-presets button:text-is("${label}")`);
        assert.equal(await page.inputValue('#port-ports'), value);
      }

      // Both protocols on loopback: the TCP listener and the UDP service answer, the free port
      // and the other ones refuse.
      await page.fill('#port-host', '127.0.0.1');
      await page.fill('#port-ports', `${tcp}, ${udp.loop} ${free}`);
      await page.click('#port-start');
      await portDone(page);
      assert.deepEqual(await portRows(page), [
        ...[[tcp, 'TCP', '—', 'باز'], [udp.loop, 'UDP', '—', 'باز (پاسخ داد)']].sort((a, b) => a[0] - b[0]).map(r => [String(r[0]), ...r.slice(1)]),
      ]);
      assert.equal(await page.textContent('#port-progress .progtext'), 'پایان اسکن — 6 از 6 — 1 پورت TCP باز — 1 پورت UDP باز');
      assert.match(await page.textContent('#port-note'), /2 پورت بسته بود و 0 پورت پاسخی نداد/);
      const [file, rows] = await savedCsv(page, '#port-view .r-csv');
      assert.match(file, /^Port-Scan-127\.0\.0\.1-\d{4}-\d\d-\d\d-\d{4}\.csv$/);
      assert.deepEqual(rows.filter(r => r.length > 1 && r[0] !== 'زمان'), [['اسکن پورت', '127.0.0.1'], ['پورت', 'پروتکل', 'سرویس', 'وضعیت'],
        ...[[tcp, 'TCP', '', 'باز'], [udp.loop, 'UDP', '', 'باز (پاسخ داد)']].sort((a, b) => a[0] - b[0]).map(r => [String(r[0]), ...r.slice(1)])]);

      // A host whose UDP 53 is silent while another port is refused: silent ports of the
      // service table are listed as "open or filtered".
      nft(`ip daddr ${QUIET} udp dport 53 drop`);
      await page.fill('#port-host', QUIET);
      await page.fill('#port-ports', `53,${udp.quiet},${free}`);
      await page.click('#port-proto button[data-proto="udp"]');
      await page.click('#port-start');
      await portDone(page);
      assert.deepEqual(await portRows(page), [['53', 'UDP', 'DNS', 'باز یا فیلتر'], [String(udp.quiet), 'UDP', '—', 'باز (پاسخ داد)']]);
      assert.equal(await page.textContent('#port-progress .progtext'), 'پایان اسکن — 3 از 3 — 1 پورت UDP باز + 1 باز یا فیلتر');
      assert.match(await page.textContent('#port-note'), /1 پورت بسته بود و 1 پورت پاسخی نداد/);

      // A host that refuses nothing: its silence says nothing, so only answering ports are listed.
      nft(`ip daddr ${QUIET} udp dport != ${udp.quiet} drop`);
      await page.click('#port-start');
      await portDone(page);
      assert.deepEqual(await portRows(page), [[String(udp.quiet), 'UDP', '—', 'باز (پاسخ داد)']]);
      assert.equal(await page.textContent('#port-progress .progtext'), 'پایان اسکن — 3 از 3 — 1 پورت UDP باز');
      assert.match(await page.textContent('#port-note'), /^2 پورت UDP پاسخی نداد/);

      // TCP only, remembered across a reload; a scan with nothing open says so.
      await page.click('#port-proto button[data-proto="tcp"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('mv_proto')), 'tcp');
      await page.reload();
      await page.waitForFunction(() => S.snap);
      await tab(page, 'port');
      assert.equal(await page.textContent('#port-proto button.on'), 'فقط TCP');
      await page.fill('#port-host', '127.0.0.1');
      await page.fill('#port-ports', String(free));
      await page.click('#port-start');
      await portDone(page);
      assert.equal(await page.textContent('#port-progress .progtext'), 'پایان اسکن — 1 از 1 — 0 پورت TCP باز');
      await page.waitForSelector('#port-empty:text-is("هیچ پورت بازی در این بازه پیدا نشد.")');
      assert.equal(await page.isVisible('#port-table'), false);
    });
  });
});

test('port scan: stop, refused inputs, suggestions and the hand-over from the tile menu', async () => {
  await withLoopbackServices(async ({ nft }) => {
    await withPage({}, async (page, server) => {
      await tab(page, 'port');
      for (const [host, ports, error] of [['-x', 'common', 'آدرس نامعتبر است'], ['127.0.0.1', 'all,80', 'پورت نامعتبر: «all». نمونه: 1-1024,3389'],
        ['127.0.0.1', '100-90', 'پورت باید بین 1 تا 65535 باشد']]) {
        await page.fill('#port-host', host);
        await page.fill('#port-ports', ports);
        await page.click('#port-start');
        await noticeWith(page, error);
        assert.equal(await page.isVisible('#port-progress'), false, 'no job was started');
      }

      // A host that drops every connect keeps a full TCP scan running until it is stopped.
      nft(`ip daddr ${QUIET} drop`);
      await page.fill('#port-host', QUIET);
      await page.fill('#port-ports', '1-65535');
      await page.click('#port-proto button[data-proto="tcp"]');
      await page.click('#port-start');
      const id = await (await page.waitForFunction(() => portScan.job.id)).jsonValue();
      await page.waitForSelector('#port-stop:visible');
      assert.match(await page.textContent('#port-progress .progtext'), /^در حال اسکن… — \d+ از 65535 — /);
      await page.click('#port-stop');
      await page.waitForSelector('#port-stop', { state: 'hidden', timeout: 60000 });
      assert.match(await page.textContent('#port-progress .progtext'), /^متوقف شد — \d+ از 65535 — 0 پورت TCP باز$/);
      assert.equal((await server.get('/api/job?id=' + id)).status, 'cancelled');

      // Suggestions of the monitored targets fill the host.
      await page.fill('#port-host', '');
      await page.type('#port-host', 'swi');
      await page.waitForSelector('.suggest div');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#port-host'), '127.0.0.2');

      // The tile menu hands its target's host over without starting a scan.
      await tab(page, 'wall');
      await page.click('.tile[data-id="4"]', { button: 'right' });
      await page.click('.menu .it:text-is("اسکن پورت")');
      await page.waitForSelector('#v-port:not([hidden])');
      assert.equal(await page.inputValue('#port-host'), '127.0.0.4');
    });
  });
});


// Nothing of the page reaches past the window's edge, so it never scrolls sideways.
async function assertFitsWidth(page, what) {
  const { scroll, width } = await page.evaluate(() =>
    ({ scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth }));
  assert.ok(scroll <= width, `${what}: ${scroll} px of page in a ${width} px window`);
}

// The tool views with results, in both themes and on a phone-sized window: each fits the
// window's width; the pictures are saved for people to look at.
async function toolShots(page, tabs) {
  fs.mkdirSync(shotDir, { recursive: true });
  for (const [scheme, width, height] of [['light', 1280, 760], ['dark', 1280, 760], ['light', 390, 844], ['dark', 390, 844]]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width, height });
    const size = width < 600 ? '-narrow' : '';
    for (const name of tabs) {
      await tab(page, name);
      await page.waitForTimeout(400);  // the progress bar's width eases in
      await assertFitsWidth(page, `${name}, ${scheme}, ${width} px`);
      await page.screenshot({ path: path.join(shotDir, `${name}-results-${scheme}${size}.png`), fullPage: true });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('the scan views with results fit wide and narrow windows in light and dark mode, without script errors', async () => {
  await withLan(async page => {
    await tab(page, 'scan');
    await page.fill('#scan-range', '198.18.70.0/25');
    await page.click('#scan-start');
    await page.waitForFunction(() => scan.job.data && scan.job.data.status === 'done', null, { timeout: 60000 });
    await tab(page, 'port');
    await page.fill('#port-host', '198.18.70.2');
    await page.click('#port-start');
    await portDone(page);
    await toolShots(page, ['scan', 'port']);
  });
});

// Drops files on an element the way a file manager does.
async function dropFiles(page, selector, files) {
  const dt = await page.evaluateHandle(list => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.size ? new Uint8Array(f.size) : f.text], f.name));
    return dt;
  }, files);
  await page.dispatchEvent(selector, 'dragover', { dataTransfer: dt });
  await page.dispatchEvent(selector, 'drop', { dataTransfer: dt });
}

test('host list: a dropped CSV is previewed and its new hosts added', async () => {
  await withPage({}, async (page, server) => {
    await tab(page, 'list');
    const csv = 'IP,Name\n127.0.0.1,Router again\n127.0.0.20,Camera\n127.0.0.21,Door\n127.0.0.20,Camera 2\n300.1.1.1,Broken\n';
    await dropFiles(page, '#hl-card', [{ name: 'devices.csv', text: csv }]);
    await page.waitForSelector('#hl-preview table tbody tr');
    const head = await page.textContent('#hl-preview .hl-head');
    assert.match(head, /«devices\.csv» — 5 سطر/);
    assert.equal(await page.textContent('#hl-preview .hl-head bdi'), 'devices.csv');
    assert.match(head, /2 دستگاه جدید.*1 از قبل در پایش.*1 تکراری.*1 نامعتبر/);
    const rows = await page.$$eval('#hl-preview tbody tr', trs => trs.map(tr => [...tr.cells].map(c => c.textContent)));
    assert.deepEqual(rows, [
      ['2', '127.0.0.1', 'Router again', 'از قبل در پایش'],
      ['3', '127.0.0.20', 'Camera', 'جدید'],
      ['4', '127.0.0.21', 'Door', 'جدید'],
      ['5', '127.0.0.20', 'Camera 2', 'تکراری در فایل'],
      ['6', '300.1.1.1', 'Broken', 'نامعتبر'],
    ]);
    assert.equal(await page.textContent('#hl-add'), 'افزودن 2 دستگاه به پایش');
    await page.click('#hl-add');
    await noticeWith(page, '2 دستگاه به پایش اضافه شد');
    assert.ok(await page.isHidden('#hl-preview'));
    const added = (await statusTargets(server)).filter(t => ['127.0.0.20', '127.0.0.21'].includes(t.host));
    assert.deepEqual(added.map(t => [t.host, t.name]), [['127.0.0.20', 'Camera'], ['127.0.0.21', 'Door']]);
    await page.waitForSelector('#targets .trow:has-text("Camera")');
    await page.waitForSelector('#targets .trow:has-text("Door")');

    // The same file again has nothing new; closing discards the preview.
    const chooser = page.waitForEvent('filechooser');
    await page.click('#hl-pick');
    await (await chooser).setFiles({ name: 'devices.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await page.waitForSelector('#hl-preview:has-text("دستگاه جدیدی برای افزودن نیست.")');
    assert.equal(await page.$('#hl-add'), null);
    await page.click('#hl-close');
    assert.ok(await page.isHidden('#hl-preview'));

    // The program's refusal shows in the card.
    await dropFiles(page, '#hl-card', [{ name: 'old.xls', text: 'x' }]);
    await page.waitForSelector('#hl-status.bad-t:has-text("خطا: فایل اکسل قدیمی (xls) پشتیبانی نمیشود")');
  });
});

test('host list: a file over 20 MiB is refused before upload; the templates download', async () => {
  await withPage({}, async (page, server) => {
    await tab(page, 'list');
    const uploads = [];
    page.on('request', r => { if (r.url().includes('/api/import/list')) uploads.push(r.url()); });
    await dropFiles(page, '#hl-card', [{ name: 'huge.txt', size: 25 * 1024 * 1024 }]);
    await page.waitForSelector('#hl-status.bad-t:has-text("فایل بیش از حد بزرگ است")');
    await noticeWith(page, 'فایل بیش از حد بزرگ است');
    assert.deepEqual(uploads, []);

    for (const [id, type] of [['#hl-tpl-csv', 'text/csv; charset=utf-8'], ['#hl-tpl-xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet']]) {
      assert.equal(await page.textContent(id), id.endsWith('csv') ? '⬇ قالب CSV' : '⬇ قالب اکسل');
      const href = await page.getAttribute(id, 'href');
      const r = await fetch(server.url + href);
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), type);
      assert.ok((await r.arrayBuffer()).byteLength > 0);
    }
    const download = page.waitForEvent('download');
    await page.click('#hl-tpl-csv');
    assert.equal((await download).suggestedFilename(), 'Zozuv-devices.csv');
  });
});

test('autostart: the switch writes and removes the log-on entry', async () => {
  await withPage({}, async (page, server) => {
    const entry = path.join(server.configHome, 'autostart', 'zozuv.desktop');
    await tab(page, 'settings');
    await page.waitForSelector('#autostart-switch');
    assert.match(await page.textContent('#autostart-box'), /اجرا با روشن شدن ویندوز/);
    assert.equal(await page.isChecked('#autostart-switch'), false);
    await page.click('#autostart-switch');
    await noticeWith(page, 'برنامه با روشن شدن ویندوز اجرا میشود');
    assert.match(fs.readFileSync(entry, 'utf8'), /\nExec="[^"]*zozuv" --no-browser\n/);
    await page.click('#autostart-switch');
    await noticeWith(page, 'اجرای خودکار خاموش شد');
    assert.ok(!fs.existsSync(entry));

    // A failure switches back and shows the program's message.
    fs.mkdirSync(path.join(entry, 'blocked'), { recursive: true });
    await page.click('#autostart-switch');
    await noticeWith(page, 'تغییر اجرای خودکار ممکن نشد: ');
    assert.equal(await page.isChecked('#autostart-switch'), false);
  });
});

// ---------------------------------------------------------------------------------------

// MultiPing files written byte by byte: a workspace in UTF-16LE and a data file whose
// zlib body follows a decoy 0x78 in its header. OLE dates are taken in the page's own zone.
function oleDate(ts) {
  const d = new Date(ts * 1000);
  const midnight = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  const days = Math.round((Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) - Date.UTC(1899, 11, 30)) / 86400000);
  return days + (ts - midnight.getTime() / 1000) / 86400;
}

function mpdataFile(times, hosts) {
  const parts = [];
  const u32 = v => { const b = Buffer.alloc(4); b.writeUInt32LE(v); parts.push(b); };
  u32(hosts.length);
  hosts.forEach((h, i) => u32(i));
  parts.push(Buffer.alloc(16, 7));
  u32(times.length - 1);
  for (const t of times) { const b = Buffer.alloc(8); b.writeDoubleLE(oleDate(t)); parts.push(b); }
  for (const h of hosts) {
    const ip = Buffer.from(h.ip, 'latin1'), desc = Buffer.from(h.desc, 'utf8');
    u32(ip.length); parts.push(ip); u32(desc.length); parts.push(desc);
    u32(h.vals.length); u32(h.start);
    const v = Buffer.alloc(2 * h.vals.length);
    h.vals.forEach((x, i) => v.writeInt16LE(x, 2 * i));
    parts.push(v);
  }
  const head = Buffer.concat([Buffer.from('MultiPing Sample File', 'latin1'), Buffer.from([2, 0, 0, 0, 0x78, 1, 0, 0])]);
  return Buffer.concat([head, zlib.deflateSync(Buffer.concat(parts))]);
}

test('MultiPing card: a workspace lays out the wall, a data file imports as a job', async () => {
  await withPage({}, async (page, server) => {
    await tab(page, 'list');
    const mws = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(
      '[Targets]\r\nCount=3\r\nDest1=127.0.0.1 Edge\r\nDest2=127.0.0.5 Fifth\r\nDest3=127.0.0.8 Camera\r\n' +
      '[FloatingGraphFrame1]\r\nHost1=127.0.0.8\r\nLeft=33\r\nTop=20\r\nWidth=414\r\nHeight=208\r\nTimeGraphTime=60\r\n' +
      '[FloatingGraphFrame2]\r\nHost1=127.0.0.1\r\nLeft=500\r\nTop=20\r\nWidth=314\r\nHeight=208\r\nTimeGraphTime=10\r\n' +
      '[FloatingGraphFrame3]\r\nHost1=127.0.0.5\r\nLeft=900\r\nTop=20\r\nWidth=314\r\nHeight=208\r\nTimeGraphTime=10\r\n',
      'utf16le')]);
    const t0 = Math.floor(now()) - 5 * 86400;
    const times = Array.from({ length: 40 }, (_, i) => t0 + 2 * i);
    const data = mpdataFile(times, [
      { ip: '127.0.0.8', desc: 'ignored, the workspace named it', start: 0, vals: times.map((_, i) => (i >= 10 && i < 14 ? -1 : 3)) },
      { ip: '127.0.0.9', desc: 'Printer' + ' '.repeat(600), start: 20, vals: Array(20).fill(7) },
      { ip: '127.0.0.4', desc: 'NAS', start: 0, vals: Array(40).fill(2) },
    ]);
    const chooser = page.waitForEvent('filechooser');
    await page.click('#mp-pick');
    // The data file is chosen first, the workspace still goes first; a stray file fails alone.
    await (await chooser).setFiles([
      { name: 'history.mpdata', mimeType: 'application/octet-stream', buffer: data },
      { name: 'notes.mpdata', mimeType: 'application/octet-stream', buffer: Buffer.from('hello') },
      { name: 'office.mws', mimeType: 'application/octet-stream', buffer: mws },
    ]);
    await page.waitForSelector('#mp-log .ok-t:has-text("نمونه تازه")', { timeout: 30000 });
    const lines = await page.$$eval('#mp-log div', ds => ds.map(d => d.textContent));
    assert.match(lines[0], /^در حال ارسال office\.mws \(0\.0 MB\)…$/);
    assert.equal(lines[1], '✓ فضای کاری: 3 دستگاه در فایل، 1 دستگاه جدید، 1 نام تکمیل شد، 3 نمودار');
    assert.match(lines[2], /چیدمان آزاد/);
    assert.ok(lines.some(l => l === 'خطا: این فایل شناخته نشد. فایل .mws یا .mpdata برنامه MultiPing را انتخاب کنید'), lines.join('\n'));
    assert.ok(lines.some(l => /^فایل داده: 3 دستگاه، از .+ تا .+$/.test(l)), lines.join('\n'));
    assert.ok(lines.includes('در حال ورود… 3 از 3'), 'the job polled to its end: ' + lines.join('\n'));
    assert.ok(lines.includes('✓ 100 نمونه تازه از 100 (0 تکراری)، 2 رویداد قطعی، 1 دستگاه جدید.'), lines.join('\n'));

    // The targets, in the program and in the list.
    const ts = await statusTargets(server);
    const byHost = Object.fromEntries(ts.map(t => [t.host, t]));
    assert.equal(byHost['127.0.0.1'].name, 'Router', 'a name the user gave stays');
    assert.equal(byHost['127.0.0.5'].name, 'Fifth');
    assert.equal(byHost['127.0.0.8'].name, 'Camera');
    assert.equal(byHost['127.0.0.9'].name, 'Printer');
    await page.waitForSelector('#targets :text("Camera")');
    await page.waitForSelector('#targets :text("Printer")');

    // The wall: free mode with the windows' places and spans, kept by the program too.
    const cam = String(byHost['127.0.0.8'].id), router = String(byHost['127.0.0.1'].id), fifth = String(byHost['127.0.0.5'].id);
    const ui = await until(async () => {
      const u = await server.get('/api/ui');
      return u.mode === 'free' && u.layout && u.layout[cam] ? u : null;
    }, 'the layout to be saved');
    assert.deepEqual(ui.layout[cam], [40, 20, 400, 200]);
    assert.deepEqual(ui.layout[router], [507, 20, 300, 200]);
    assert.equal(ui.range, 600, 'the span most windows show');
    assert.deepEqual(ui.ranges, { [cam]: 3600 });
    assert.ok(!(fifth in ui.ranges));

    // The report period is set to the file's period.
    await page.click('#mp-report');
    assert.equal(await page.inputValue('#rep-period'), 'custom');
    await page.click('#rep-go');
    await page.waitForSelector('#rep-table tbody tr');
    const rep = await server.get(`/api/report?ids=${cam}&from=${t0 - 1}&to=${t0 + 100}`);
    assert.equal(rep.rows[0].sent, 40);
    assert.equal(rep.rows[0].outages, 1);
  });
});

// ---------------------------------------------------------------------------------------

test('every tab, the detail sheet, the menu and the alert dialog fit the window in light and dark mode, without script errors', async () => {
  fs.mkdirSync(shotDir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await withPage({ context: { colorScheme: scheme, viewport: { width: 1280, height: 760 } } }, async page => {
      await page.waitForSelector('#wall .tile canvas');
      await page.waitForFunction(() => [...wallCache.values()].every(g => g.ids !== null));
      for (const name of ['wall', 'list', 'scan', 'port', 'trace', 'events', 'reports', 'settings', 'about']) {
        await tab(page, name);
        if (name === 'reports') {
          await page.click('#rep-go');
          await page.waitForSelector('#rep-table tbody tr');
        }
        if (name === 'events') await page.waitForSelector('#events-list .evline');
        await assertFitsWidth(page, `${name}, ${scheme}`);
        await page.screenshot({ path: path.join(shotDir, `${name}-${scheme}.png`), fullPage: true });
      }
      await tab(page, 'wall');
      await page.click('.tile[data-id="1"]');
      await page.waitForFunction(() => detail.hist);
      await assertFitsWidth(page, `detail, ${scheme}`);
      await page.screenshot({ path: path.join(shotDir, `detail-${scheme}.png`) });
      await page.keyboard.press('Escape');
      await page.click('.tile[data-id="2"]', { button: 'right' });
      await assertFitsWidth(page, `menu, ${scheme}`);
      await page.screenshot({ path: path.join(shotDir, `menu-${scheme}.png`) });
      await page.keyboard.press('Escape');
      await openAlertDialog(page);
      await page.check('#al-scope-only');
      await page.selectOption('#al-provider', 'custom');
      await assertFitsWidth(page, `alerts, ${scheme}`);
      await page.screenshot({ path: path.join(shotDir, `alerts-${scheme}.png`), fullPage: true });
    });
  }
});

// ---------------------------------------------------------------------------------------

async function main() {
  if (!BIN || !fs.existsSync(BIN)) {
    console.error('ZOZUV_BIN does not name the program: ' + BIN);
    process.exit(2);
  }
  const only = process.argv[2];
  let passed = 0, failed = 0;
  for (const c of cases) {
    if (only && !c.name.includes(only)) continue;
    const t0 = Date.now();
    try {
      await c.fn();
      passed++;
      console.log(`ok   ${c.name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}\n     ${(e.stack || String(e)).split('\n').slice(0, 6).join('\n     ')}`);
    }
  }
  removeTempDirs();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
