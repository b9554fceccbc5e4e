// The tab strip in headless Chromium with a fake back end: closing tabs in every position, the
// closed-tab stack, dragging tabs with real pointer events, the context menu, placing the active
// tab's content webview beside the drawer lane, favicons on the loopback gateway, and the saved
// session: restore, collapsed saves, and the flush the back end asks for before the window closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser, openShellPage, startedShellPage, argsOfCalls, backEndCalls, startTestHost, loopbackEndpoints, root,
} from './shell-page-harness.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

const GATEWAY_PORT = 41234;

const startedPage = (handlers = {}) => startedShellPage(context, handlers);
const callsOf = argsOfCalls;

// Replaces the start-up's blank tab with tabs named by `titles`, each with a domain made from its
// title, and activates the one at `active`. Each stands for a tab whose navigation has begun
// before (a restored tab that was never navigated would load when activated).
function withTabs(page, titles, active = 0) {
  return page.evaluate(([titles, active]) => {
    for (const tab of [...__nerimTest.tabs]) __nerimTest.tabs.splice(__nerimTest.tabs.indexOf(tab), 1);
    const made = titles.map((title) => {
      const tab = __nerimTest.createTab(title, false);
      tab.domain = `${title.toLowerCase()}.eth`;
      tab.navGen = 1;
      return tab;
    });
    __nerimTest.switchTab(made[active].id);
    return made.map((tab) => tab.id);
  }, [titles, active]);
}

const strip = (page) => page.evaluate(() => ({
  titles: __nerimTest.tabs.map((tab) => tab.title),
  active: __nerimTest.getActiveTab()?.title,
  drawn: [...document.querySelectorAll('#tabs .tab')].map((el) => [el.querySelector('.tab-title').textContent,
    el.classList.contains('active')]),
}));

function tabCentre(page, index) {
  return page.evaluate((index) => {
    const r = document.querySelectorAll('#tabs .tab')[index].getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }, index);
}

test('closing a tab activates the one that takes its place, or the new last one; the last tab leaves a fresh blank tab', async () => {
  const page = await startedPage();
  const cases = [
    { name: 'active middle of three', titles: ['A', 'B', 'C'], active: 1, close: 1, left: ['A', 'C'], now: 'C' },
    { name: 'active last of three', titles: ['A', 'B', 'C'], active: 2, close: 2, left: ['A', 'B'], now: 'B' },
    { name: 'active first of three', titles: ['A', 'B', 'C'], active: 0, close: 0, left: ['B', 'C'], now: 'B' },
    { name: 'a background tab', titles: ['A', 'B', 'C'], active: 0, close: 2, left: ['A', 'B'], now: 'A' },
  ];
  for (const c of cases) {
    const ids = await withTabs(page, c.titles, c.active);
    // Through the tab's own close mark, as the user does it.
    await page.evaluate((id) => document.querySelector(`#tabs .tab[data-tab-id="${id}"] .tab-close`).click(), ids[c.close]);
    const after = await strip(page);
    assert.deepEqual(after.titles, c.left, c.name);
    assert.equal(after.active, c.now, c.name);
    assert.deepEqual(after.drawn, c.left.map((t) => [t, t === c.now]), c.name);
  }

  const [onlyId] = await withTabs(page, ['Only']);
  const { x, y } = await page.evaluate(() => {
    const r = document.querySelector('#tabs .tab').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(x, y, { button: 'middle' });
  const blank = await page.evaluate(() => __nerimTest.tabs.map((tab) => ({ id: tab.id, title: tab.title, domain: tab.domain,
    active: tab.id === __nerimTest.activeTabId, welcome: !document.getElementById('welcome').classList.contains('hidden') })));
  assert.equal(blank.length, 1);
  assert.equal(blank[0].title, 'New Tab');
  assert.equal(blank[0].domain, null);
  assert.ok(blank[0].active && blank[0].welcome);
  assert.ok(blank[0].id > onlyId, 'the blank tab has a new id');
  assert.equal(await page.evaluate(() => document.getElementById('url-bar').value), '');
  await page.close();
});

test('eleven closed tabs with domains leave the last ten on the closed-tab stack', async () => {
  const page = await startedPage();
  const titles = Array.from({ length: 11 }, (_, i) => `T${i + 1}`);
  await withTabs(page, [...titles, 'Keep'], 11);
  const closed = await page.evaluate(() => {
    for (const tab of __nerimTest.tabs.filter((t) => t.title !== 'Keep')) {
      if (tab.title === 'T5') tab.path = '';
      if (tab.title === 'T6') tab.path = '/docs';
      __nerimTest.closeTab(tab.id);
    }
    return __nerimTest.closedTabs;
  });
  assert.equal(closed.length, 10);
  assert.deepEqual(closed.map((e) => e.domain), titles.slice(1).map((t) => `${t.toLowerCase()}.eth`));
  assert.deepEqual(closed.slice(3, 5).map((e) => e.path), ['/', '/docs'], 'an empty path is kept as "/"');
  await page.close();
});

test('a press that moves 4 px activates the tab; one that moves 5 px starts a drag and activates nothing', async () => {
  const page = await startedPage();
  await withTabs(page, ['A', 'B', 'C'], 0);

  const [bx, by] = await tabCentre(page, 1);
  await page.mouse.move(bx, by);
  await page.mouse.down();
  await page.mouse.move(bx + 4, by);
  assert.equal(await page.evaluate(() => document.querySelector('#tabs .dragging') === null), true);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().domain), 'b.eth', 'a 4 px press is a click');

  const [ax, ay] = await tabCentre(page, 0);
  await page.mouse.move(ax, ay);
  await page.mouse.down();
  await page.mouse.move(ax + 5, ay);
  const lifted = await page.evaluate(() => [document.getElementById('tabs').classList.contains('tabs-reordering'),
    document.querySelector('#tabs .tab').classList.contains('dragging')]);
  assert.deepEqual(lifted, [true, true]);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().domain), 'b.eth', 'the release of a drag activates no tab');
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((tab) => tab.domain)), ['a.eth', 'b.eth', 'c.eth']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#tabs .dragging, #tabs.tabs-reordering').length), 0);

  // The click after a drag is swallowed only once: the next press activates as usual.
  const [cx, cy] = await tabCentre(page, 2);
  await page.mouse.click(cx, cy);
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().domain), 'c.eth');
  await page.close();
});

test('dragging the first of four tabs past the third one\u2019s centre moves it there and saves the session', async () => {
  const page = await startedPage();
  await withTabs(page, ['One', 'Two', 'Three', 'Four'], 3);
  const [x0, y] = await tabCentre(page, 0);
  const [x2] = await tabCentre(page, 2);
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x2 + 8, y, { steps: 12 });
  const shifted = await page.evaluate(() => [...document.querySelectorAll('#tabs .tab')].map((el) => el.style.transform));
  assert.equal(shifted[3], '', 'the fourth tab stays in place');
  assert.match(shifted[1], /translateX\(-\d+(\.\d+)?px\)/, 'the second tab makes room to the left');
  assert.match(shifted[2], /translateX\(-\d+(\.\d+)?px\)/);
  await page.mouse.up();

  const after = await strip(page);
  assert.deepEqual(after.titles, ['Two', 'Three', 'One', 'Four']);
  assert.equal(after.active, 'Four', 'a reorder never changes the active tab');
  assert.deepEqual(after.drawn.map(([t]) => t), after.titles);
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'save_session'));
  const [saved] = await callsOf(page, 'save_session');
  assert.deepEqual(saved.tabs.map((t) => t.domain), ['two.eth', 'three.eth', 'one.eth', 'four.eth']);
  assert.deepEqual(saved.tabs[0], { domain: 'two.eth', path: '/', title: 'Two' });
  await page.close();
});

test('Escape during a drag puts the order back as it was', async () => {
  const page = await startedPage();
  await withTabs(page, ['One', 'Two', 'Three', 'Four'], 1);
  const [x0, y] = await tabCentre(page, 0);
  const [x2] = await tabCentre(page, 2);
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x2 + 8, y, { steps: 12 });
  await page.keyboard.press('Escape');
  const released = await page.evaluate(() => ({
    transforms: [...document.querySelectorAll('#tabs .tab')].map((el) => el.style.transform),
    classes: document.querySelectorAll('#tabs .dragging, #tabs.tabs-reordering').length,
  }));
  await page.mouse.up();
  assert.deepEqual(released, { transforms: ['', '', '', ''], classes: 0 });
  const after = await strip(page);
  assert.deepEqual(after.titles, ['One', 'Two', 'Three', 'Four']);
  assert.equal(after.active, 'Two');
  await new Promise((r) => setTimeout(r, 650));
  assert.deepEqual(await callsOf(page, 'save_session'), [], 'nothing moved, nothing saved');
  await page.close();
});

test('the tab menu duplicates, reloads with a fresh resolution, and closes the other tabs', async () => {
  const page = await startedPage({ navigate_to_domain: () => new Promise(() => {}) });
  await withTabs(page, ['A', 'B', 'C'], 0);
  await page.evaluate(() => { __nerimTest.tabs[1].path = '/docs'; });
  const openMenuOn = async (index) => {
    const [x, y] = await tabCentre(page, index);
    await page.mouse.click(x, y, { button: 'right' });
    const menu = await page.evaluate(() => {
      const el = document.getElementById('tab-context-menu');
      return { shown: !el.classList.contains('hidden'), left: parseFloat(el.style.left) };
    });
    assert.ok(menu.shown);
    assert.equal(Math.round(menu.left), Math.round(x), 'the menu opens at the pointer');
  };
  const choose = (action) => page.click(`#tab-context-menu [data-action="${action}"]`);

  await openMenuOn(1);
  await choose('duplicate');
  // The copy is titled like the tab until its own navigation names it.
  let now = await strip(page);
  assert.deepEqual(now.titles, ['A', 'B', 'C', 'b.eth']);
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().id === __nerimTest.tabs[3].id), true);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'b.eth', path: '/docs' }]);
  assert.equal(await page.evaluate(() => document.getElementById('tab-context-menu').classList.contains('hidden')), true);

  await openMenuOn(2);
  await choose('reload');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.filter((c) => c.cmd === 'navigate_to_domain').length === 2);
  assert.deepEqual(await callsOf(page, 'clear_domain_cache'), [{ domain: 'c.eth' }]);
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().domain), 'c.eth');

  // A click elsewhere closes the menu without acting.
  await openMenuOn(0);
  await page.mouse.click(600, 400);
  assert.equal(await page.evaluate(() => document.getElementById('tab-context-menu').classList.contains('hidden')), true);

  await openMenuOn(0);
  await choose('close-others');
  now = await strip(page);
  assert.deepEqual(now.titles, ['A']);
  assert.equal(now.active, 'A');
  await page.close();
});

test('a strip of more tabs than the bar holds keeps the active tab in sight and scrolls with the wheel', async () => {
  const page = await startedPage();
  await page.setViewportSize({ width: 1024, height: 768 });
  const titles = Array.from({ length: 22 }, (_, i) => `T${i + 1}`);
  // The horizontal stretch of the active tab that shows in the strip, and the strip's scroll.
  const seen = () => page.evaluate(() => {
    const strip = document.getElementById('tabs');
    const s = strip.getBoundingClientRect();
    const t = strip.querySelector('.tab.active').getBoundingClientRect();
    return { shown: Math.min(t.right, s.right) - Math.max(t.left, s.left), width: t.width, scroll: strip.scrollLeft };
  });
  const inSight = async (what) => {
    const now = await seen();
    assert.ok(now.shown >= now.width - 0.5, `${what}: the active tab is out of sight (${JSON.stringify(now)})`);
    return now.scroll;
  };

  await page.evaluate((titles) => { for (const title of titles) __nerimTest.createTab(title, true); }, titles);
  const atEnd = await inSight('a new tab at the end');
  assert.ok(atEnd > 0, 'the strip does not overflow: the test shows nothing');
  await page.keyboard.press('Control+1');
  assert.equal(await inSight('the first tab by Ctrl+1'), 0);

  // The wheel scrolls the strip; redrawing it for another tab's change leaves it there.
  const [x, y] = await tabCentre(page, 3);
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction(() => document.getElementById('tabs').scrollLeft > 0);
  const scrolled = await page.evaluate(() => document.getElementById('tabs').scrollLeft);
  await page.evaluate(() => { __nerimTest.tabs[5].title = 'Renamed'; __nerimTest.tabsChanged(); });
  assert.equal(await page.evaluate(() => document.getElementById('tabs').scrollLeft), scrolled);
  await page.mouse.wheel(0, -1200);
  await page.waitForFunction(() => document.getElementById('tabs').scrollLeft === 0);

  await page.keyboard.press('Control+9');
  await inSight('the last tab by Ctrl+9');
  await page.close();
});

test('the content webview is placed once per change of bounds, shown afresh, hidden under the error view, and gives way to the drawer lane', async () => {
  const page = await startedPage();
  await page.setViewportSize({ width: 1024, height: 768 });
  // A tab whose page is shown in its content webview.
  const webTab = await page.evaluate(() => {
    const tab = __nerimTest.getActiveTab();
    Object.assign(tab, { domain: 'example.com', displayMode: 'webview', hasWebview: true, directUrl: 'https://example.com/' });
    __nerimTest.switchTab(tab.id);
    return tab.id;
  });
  const placements = async () => (await backEndCalls(page))
    .filter((c) => c.cmd === 'show_content_webview' || c.cmd === 'resize_content_webview')
    .map((c) => [c.cmd, c.args]);
  const fullArea = { x: 0, y: 76, width: 1024, height: 692 };
  assert.deepEqual(await placements(), [['show_content_webview', { tabId: webTab, visible: true, ...fullArea }]]);

  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'resize_content_webview'));
  await page.evaluate(() => { window.__fakeBackEnd.emit('webview-resync', null); window.__fakeBackEnd.emit('webview-resync', null); });
  await page.evaluate(() => __nerimTest.syncWebviewForPanels());
  const resized = (await placements()).filter(([cmd]) => cmd === 'resize_content_webview');
  assert.deepEqual(resized, [['resize_content_webview', { tabId: webTab, x: 0, y: 76, width: 1000, height: 624 }]],
    'identical triggers send one resize');

  // Another tab comes forward and the webview tab again: fresh bounds although nothing moved.
  const before = (await placements()).length;
  await page.evaluate((id) => { __nerimTest.createTab(undefined, true); __nerimTest.switchTab(id); }, webTab);
  assert.deepEqual((await placements()).slice(before), [
    ['show_content_webview', { tabId: webTab, visible: false, x: 0, y: 0, width: 0, height: 0 }],
    ['show_content_webview', { tabId: webTab, visible: true, x: 0, y: 76, width: 1000, height: 624 }],
  ]);

  // Hidden under the error view, a window resize must not bring the webview back over it.
  const hidden = (await placements()).length;
  await page.evaluate(() => __nerimTest.showError('Resolution Failed', 'Domain not found: example.com', null, null));
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.evaluate(() => new Promise(requestAnimationFrame));
  await page.evaluate(() => __nerimTest.syncWebviewForPanels());
  assert.deepEqual((await placements()).slice(hidden), [
    ['show_content_webview', { tabId: webTab, visible: false, x: 0, y: 0, width: 0, height: 0 }]]);

  // The 380 px agent drawer over a 1280 px content area leaves 900 px.
  await page.evaluate((id) => __nerimTest.switchTab(id), webTab);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'resize_content_webview' && c.args.width === 1280));
  const lane = await page.evaluate(async () => {
    document.getElementById('agent-panel').classList.remove('hidden');
    await __nerimTest.syncWebviewForPanels();
    return [getComputedStyle(document.body).getPropertyValue('--open-panel-width').trim(),
      document.getElementById('content-area').classList.contains('panel-open')];
  });
  assert.deepEqual(lane, ['380px', true]);
  const last = (await placements()).at(-1);
  assert.deepEqual(last, ['resize_content_webview', { tabId: webTab, x: 0, y: 76, width: 900, height: 724 }]);
  await page.close();
});

test('the tab menu over a web page moves the page below the menu until the menu closes', async () => {
  const page = await startedPage({ navigate_to_domain: () => new Promise(() => {}) });
  await page.setViewportSize({ width: 1024, height: 768 });
  await withTabs(page, ['A', 'B'], 0);
  const webTab = await page.evaluate(() => {
    const tab = __nerimTest.getActiveTab();
    Object.assign(tab, { domain: 'example.com', displayMode: 'webview', hasWebview: true, directUrl: 'https://example.com/' });
    __nerimTest.switchTab(tab.id);
    return tab.id;
  });
  const lastTop = async () => (await backEndCalls(page))
    .filter((c) => c.cmd === 'show_content_webview' || c.cmd === 'resize_content_webview').at(-1).args.y;
  const menuBottom = () => page.evaluate(() => document.getElementById('tab-context-menu').getBoundingClientRect().bottom);
  const cases = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['a click elsewhere', () => page.mouse.click(600, 400)],
    ['an item', () => page.click('#tab-context-menu [data-action="close-others"]')],
  ];
  for (const [closer, close] of cases) {
    // On the other tab first: the menu reaches over the active tab's page all the same.
    const [x, y] = await tabCentre(page, closer === 'an item' ? 0 : 1);
    await page.mouse.click(x, y, { button: 'right' });
    const bottom = await menuBottom();
    assert.ok(bottom > 76, 'the menu does not reach into the content area: the test shows nothing');
    assert.ok((await backEndCalls(page)).some((c) => c.kind === 'window' && c.verb === 'drop_tooltip'),
      'the engine keeps the tooltip of the tab under the menu');
    assert.ok(await lastTop() >= bottom, `the page lies over the menu (${closer})`);
    await close();
    assert.equal(await lastTop(), 76, `the page is not back under the toolbar after ${closer}`);
  }
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((tab) => tab.id)), [webTab]);
  await page.close();
});

test('favicons on the loopback gateway are drawn with the current gateway port', async () => {
  const page = await startedPage();
  const cases = [
    ['http://bafybeigdyrzt.ipfs.localhost:1111/favicon.ico', `http://bafybeigdyrzt.ipfs.localhost:${GATEWAY_PORT}/favicon.ico`],
    ['https://example.com:1111/favicon.ico', 'https://example.com:1111/favicon.ico'],
    ['http://ipfs.localhost.evil:1111/x.png', 'http://ipfs.localhost.evil:1111/x.png'],
    ['not a url', 'not a url'],
  ];
  const drawn = await page.evaluate((cases) => {
    for (const tab of [...__nerimTest.tabs]) __nerimTest.tabs.splice(__nerimTest.tabs.indexOf(tab), 1);
    for (const [favicon] of cases) {
      const tab = __nerimTest.createTab('T', false);
      tab.domain = 'x.eth';
      tab.favicon = favicon;
    }
    __nerimTest.createTab(undefined, true);
    return [...document.querySelectorAll('#tabs .tab')].map((el) => el.querySelector('img.tab-icon')?.getAttribute('src'));
  }, cases);
  assert.deepEqual(drawn, [...cases.map(([, expected]) => expected), 'nerim-mark.png']);
  const mark = await page.waitForFunction(() => {
    const img = [...document.querySelectorAll('#tabs img.tab-icon')].at(-1);
    return img.complete && img.naturalWidth;
  });
  assert.equal(await mark.jsonValue(), 32, 'the app mark of a blank tab loads');
  await page.close();
});

test('a session of three tabs restores three tabs and resolves only the first until another is clicked', async () => {
  const page = await startedPage({
    get_session: () => [
      { domain: 'vitalik.eth', path: '/', title: 'Vitalik' },
      { domain: 'ens://nick.eth', path: '/blog', title: '' },
      { domain: 'example.com', path: '/a?b=1', title: 'Example' },
    ],
    navigate_to_domain: () => new Promise(() => {}),
  });
  // The first tab is titled by its domain while it resolves.
  const restored = await strip(page);
  assert.deepEqual(restored.titles, ['vitalik.eth', 'ens://nick.eth', 'Example']);
  assert.equal(restored.active, 'vitalik.eth');
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'vitalik.eth', path: '/' }]);
  assert.equal(await page.evaluate(() => document.getElementById('btn-reload').disabled), false);

  const [x, y] = await tabCentre(page, 1);
  await page.mouse.click(x, y);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [
    { domain: 'vitalik.eth', path: '/' }, { domain: 'ens://nick.eth', path: '/blog' }]);
  assert.equal(await page.evaluate(() => document.getElementById('url-bar').value), 'ens://nick.eth/blog');
  await page.close();
});

test('session saves are collapsed, leave out blank tabs, and are flushed at once when the window closes', async () => {
  const page = await startedPage({ save_session: () => new Promise((resolve) => { window.__answerSave = resolve; }) });
  await withTabs(page, ['A', 'B'], 0);
  await page.evaluate(() => {
    __nerimTest.tabs[1].path = '';
    __nerimTest.tabs[1].title = '';
    __nerimTest.createTab(undefined, false);
    __nerimTest.saveSession();
    __nerimTest.saveSession();
    window.__flushed = false;
    window.__nerimFlushBeforeClose().then(() => { window.__flushed = true; });
  });
  assert.deepEqual(await callsOf(page, 'save_session'), [{ tabs: [
    { domain: 'a.eth', path: '/', title: 'A' }, { domain: 'b.eth', path: '/', title: 'b.eth' }] }]);
  assert.equal(await page.evaluate(() => window.__flushed), false, 'the flush waits for the save\u2019s answer');
  await page.evaluate(() => window.__answerSave(null));
  await page.waitForFunction(() => window.__flushed);
  await new Promise((r) => setTimeout(r, 650));
  assert.equal((await callsOf(page, 'save_session')).length, 1, 'the pending timer was cancelled');
  await page.close();
});

test('closing the window before the saved session is back keeps the saved session', async () => {
  const page = await openShellPage(context, {
    handlers: { gateway_port: () => 41234, get_session: () => new Promise(() => {}) },
  });
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'get_session'));
  await page.evaluate(() => window.__nerimFlushBeforeClose());
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  assert.deepEqual(await callsOf(page, 'save_session'), []);
  await page.close();
});

test('closing the last tab with a page saves a session without it', async () => {
  const page = await startedPage();
  const [id] = await withTabs(page, ['Gone']);
  await page.evaluate((id) => { __nerimTest.closeTab(id); return window.__nerimFlushBeforeClose(); }, id);
  assert.deepEqual(await callsOf(page, 'save_session'), [{ tabs: [] }]);
  await page.close();
});

test('through the real back end, the session flushed before the window closes comes back after a restart', async () => {
  // Names resolve against a loopback DNS-over-HTTPS peer that fails every query.
  const doh = createServer((req, res) => res.writeHead(500).end());
  await new Promise((done) => doh.listen(0, '127.0.0.1', done));
  const dir = mkdtempSync(join(tmpdir(), 'nerim-tabs-'));
  const endpoints = join(dir, 'endpoints.json');
  const dead = `http://127.0.0.1:${doh.address().port}`;
  writeFileSync(endpoints, JSON.stringify(loopbackEndpoints(dead)));
  const host = await startTestHost({ env: { NERIM_TEST_ENDPOINTS: endpoints } });
  try {
    let page = await openShellPage(context, { host });
    await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
    await page.evaluate(() => {
      for (const [domain, path, title] of [['example.com', '/a?b=c', 'Example'], ['ens://nick.eth', '/', 'Nick'],
        ['welcome.nerim', '', '']]) {
        const tab = __nerimTest.createTab(title, false);
        Object.assign(tab, { domain, path, title });
      }
      return window.__nerimFlushBeforeClose();
    });
    const saved = [
      { domain: 'example.com', path: '/a?b=c', title: 'Example' },
      { domain: 'ens://nick.eth', path: '/', title: 'Nick' },
      { domain: 'welcome.nerim', path: '/', title: 'welcome.nerim' },
    ];
    assert.deepEqual(await host.invoke('get_session'), { ok: true, value: saved });
    await page.close();

    await host.restart();
    page = await openShellPage(context, { host });
    await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length === 3);
    assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((tab) => [tab.domain, tab.path, tab.id === __nerimTest.activeTabId])), [
      ['example.com', '/a?b=c', true], ['ens://nick.eth', '/', false], ['welcome.nerim', '/', false]]);
    await page.waitForSelector('#error-overlay:not(.hidden)', { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#error-overlay h2, #error-overlay .error-message')]
      .map((el) => el.textContent)), ['Resolution Failed', 'Resolution failed: DoH HTTP 500 Internal Server Error']);
    assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'example.com', path: '/a?b=c' }]);
    assert.deepEqual(await page.evaluate(() => window.__nerimHost.violations), [], 'the app\u2019s content policy refused nothing');
    await page.close();
  } finally {
    await host.stop();
    doh.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// A session of 100,000 tabs (5.9 MB) once held the page up for minutes before it was ready, and
// as long again before Ctrl+T answered: a start brings back the first 500 and names the rest in
// the log.
test('a session of 100,000 saved tabs brings back the first 500, and Ctrl+T answers', async () => {
  const doh = createServer((req, res) => res.writeHead(500).end());
  await new Promise((done) => doh.listen(0, '127.0.0.1', done));
  const dir = mkdtempSync(join(tmpdir(), 'nerim-tabs-'));
  const endpoints = join(dir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify(loopbackEndpoints(`http://127.0.0.1:${doh.address().port}`)));
  const dataDir = join(dir, 'data');
  mkdirSync(join(dataDir, 'ai.nerim.browser'), { recursive: true });
  const tabs = Array.from({ length: 100000 }, (_, i) => ({ domain: `site${i}.eth`, path: `/page/${i}`, title: `Site ${i}` }));
  writeFileSync(join(dataDir, 'ai.nerim.browser', 'session.json'), JSON.stringify({ tabs }));
  const host = await startTestHost({ dataDir, env: { NERIM_TEST_ENDPOINTS: endpoints } });
  try {
    const started = Date.now();
    const page = await openShellPage(context, { host });
    await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length === 500, null,
      { timeout: 60000 });
    const ready = Date.now() - started;
    assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs[0].domain, __nerimTest.tabs[499].path]),
      ['site0.eth', '/page/499']);
    await page.keyboard.press('Control+t');
    await page.waitForFunction(() => __nerimTest.tabs.length === 501 && __nerimTest.getActiveTab().isWelcome);
    console.log(`# 100,000 saved tabs: page ready with 500 in ${ready} ms, Ctrl+T answered ${Date.now() - started - ready} ms later`);
    assert.match(host.output, /session: 100000 tabs were saved; the first 500 are restored, these 99500 are not:\n.*session: not restored: site500\.eth\/page\/500, /);
    await page.close();
  } finally {
    await host.stop();
    doh.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a screenshot of a tab strip with several tabs is kept for review', async () => {
  const page = await startedPage();
  await page.evaluate(() => {
    for (const tab of [...__nerimTest.tabs]) __nerimTest.tabs.splice(__nerimTest.tabs.indexOf(tab), 1);
    const named = [['vitalik.eth', 'Vitalik Buterin\u2019s website'], ['example.com', 'Example Domain'],
      ['ens://nick.eth', 'nick.eth'], ['ipfs/bafybeigdyrztktx5b5m2y4sogf2hf5uq3k5knv5c5k2pvx7aq5ekhi325i', 'bafybeigdyrz...']];
    for (const [domain, title] of named) {
      const tab = __nerimTest.createTab(title, false);
      tab.domain = domain;
      tab.favicon = __nerimTest.DEFAULT_AGENT_ICON;
    }
    const md = __nerimTest.createTab('notes.md', false);
    md.displayMode = 'markdown';
    __nerimTest.createTab(undefined, false);
    __nerimTest.switchTab(__nerimTest.tabs[1].id);
  });
  const dir = join(root, 'build/page-review');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, 'tab-strip.png'), clip: { x: 0, y: 0, width: 1024, height: 76 } });
  await page.close();
});
