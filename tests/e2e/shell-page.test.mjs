// The shell page's frame in headless Chromium with a fake back end: its regions and ids, the
// row measures the content webviews are placed by, the drawer lane, the script order, which
// presses start a window drag, and a screenshot of the empty window for review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openShellPage, backEndCalls, root } from './shell-page-harness.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

const ids = [
  'tab-bar', 'tabs', 'btn-new-tab', 'window-controls', 'btn-minimize', 'btn-maximize', 'btn-close',
  'toolbar', 'nav-controls', 'btn-back', 'btn-forward', 'btn-reload', 'url-form', 'resolver-badge', 'url-bar',
  'btn-bookmark', 'bookmark-star', 'autocomplete-dropdown', 'agent-strip', 'btn-agents', 'btn-menu',
  'menu-panel', 'menu-status', 'bookmarks-panel', 'bookmarks-list', 'bookmarks-empty', 'history-panel',
  'btn-clear-history', 'history-search', 'history-list', 'history-empty', 'agent-panel', 'agent-panel-back',
  'agent-panel-title', 'agent-panel-pin', 'agent-panel-close', 'agent-panel-body', 'agent-panel-live',
  'agent-panel-resize', 'find-bar', 'find-input', 'find-count', 'find-prev', 'find-next', 'find-close',
  'tab-context-menu', 'content-area', 'welcome', 'agent-view', 'markdown-view', 'error-overlay',
  'confirm-modal', 'confirm-title', 'confirm-message', 'confirm-cancel', 'confirm-ok',
];

const startHidden = [
  'resolver-badge', 'autocomplete-dropdown', 'agent-strip', 'menu-panel', 'menu-status', 'bookmarks-panel',
  'history-panel', 'agent-panel', 'find-bar', 'tab-context-menu', 'agent-view', 'markdown-view',
  'error-overlay', 'confirm-modal',
];

test('every region and element id is there once, the hidden ones hidden, with their texts', async () => {
  const page = await openShellPage(context);
  const found = await page.evaluate((all) => all.filter((id) => document.querySelectorAll(`#${id}`).length !== 1), ids);
  assert.deepEqual(found, [], 'ids missing or doubled');
  const hidden = await page.evaluate((all) => all.filter((id) => {
    const el = document.getElementById(id);
    return !el.classList.contains('hidden') || getComputedStyle(el).display !== 'none';
  }), startHidden);
  assert.deepEqual(hidden, [], 'regions that should start hidden');

  const facts = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      title: document.title,
      logoAlt: document.querySelector('#welcome img').alt,
      titles: ['btn-new-tab', 'btn-minimize', 'btn-maximize', 'btn-close', 'btn-back', 'btn-forward', 'btn-reload',
        'btn-bookmark', 'btn-agents', 'btn-menu', 'find-prev', 'find-next', 'find-close'].map((id) => $(id).title),
      disabled: ['btn-back', 'btn-forward', 'btn-reload', 'btn-bookmark'].map((id) => $(id).disabled),
      closeClass: $('btn-close').classList.contains('win-btn-close'),
      urlBar: [$('url-bar').placeholder, $('url-bar').spellcheck, $('url-bar').autocomplete],
      agents: [$('btn-agents').getAttribute('aria-label'), $('btn-agents').getAttribute('aria-controls'),
        $('btn-agents').getAttribute('aria-expanded')],
      strip: $('agent-strip').getAttribute('aria-label'),
      drawers: [...document.querySelectorAll('.dropdown-panel')].map((el) => el.id),
      menu: [...$('menu-panel').querySelectorAll('.menu-item')].map((el) => [el.textContent.trim(), el.title]),
      empties: [$('bookmarks-empty').textContent, $('history-empty').textContent, $('btn-clear-history').textContent],
      searches: [$('history-search').placeholder, $('find-input').placeholder],
      actions: [...$('tab-context-menu').querySelectorAll('[data-action]')].map((el) => [el.dataset.action, el.textContent]),
      resize: ['aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => $('agent-panel-resize').getAttribute(a)),
      contentFirst: $('content-area').firstElementChild.id,
    };
  });
  assert.equal(facts.title, 'NERIM');
  assert.equal(facts.logoAlt, 'NERIM');
  assert.deepEqual(facts.titles, ['New Tab (Ctrl+T)', 'Minimize', 'Maximize', 'Close', 'Back', 'Forward', 'Reload',
    'Bookmark this page', 'Agents', 'Menu', 'Previous (Shift+Enter)', 'Next (Enter)', 'Close (Esc)']);
  assert.deepEqual(facts.disabled, [true, true, true, true]);
  assert.ok(facts.closeClass);
  assert.deepEqual(facts.urlBar, ['Enter a website or dweb name', false, 'off']);
  assert.deepEqual(facts.agents, ['Agents panel', 'agent-panel', 'false']);
  assert.equal(facts.strip, 'Installed agents');
  assert.deepEqual(facts.drawers, ['menu-panel', 'bookmarks-panel', 'history-panel', 'agent-panel']);
  assert.deepEqual(facts.menu, [
    ['BookmarksCtrl+B', ''], ['HistoryCtrl+H', ''],
    ['Copy diagnostics', 'Copy a support report (system, display, logs) to the clipboard'],
    ['Open logs folder', "Open the folder containing NERIM's log files"]]);
  assert.deepEqual(facts.empties, ['No bookmarks yet', 'No history yet', 'Clear']);
  assert.deepEqual(facts.searches, ['Search history...', 'Find in page...']);
  assert.deepEqual(facts.actions, [['reload', 'Reload'], ['duplicate', 'Duplicate Tab'], ['close', 'Close Tab'],
    ['close-others', 'Close Other Tabs']]);
  assert.deepEqual(facts.resize, ['300', '640', '380']);
  assert.equal(facts.contentFirst, 'welcome');
  await page.close();
});

test('the scripts are deferred and load after the sanitiser; main is the one module, and publishes nothing', async () => {
  const page = await openShellPage(context);
  const scripts = await page.evaluate(() => [...document.scripts].map((s) => [s.getAttribute('src'), s.defer, s.type]));
  assert.deepEqual(scripts, [['vendor/purify.min.js', true, ''], ['main.js', true, 'module']]);
  // Markdown is parsed in a worker of its own (markdown-render.js), not by the page.
  assert.deepEqual(await page.evaluate(() => [typeof globalThis.marked, typeof DOMPurify?.sanitize]),
    ['undefined', 'function']);
  // The modules import what they use: none of their names is a global of the page.
  const names = ['closedTabs', 'createTab', 'navigate', 'invoke', 'showPanel', 'renderMarkdownView', 'copyToClipboard',
    'timeAgo', 'el', 'refreshAgentStrip', 'toggleAgentDrawer', 'AgentLib', 'AgentDrawer', 'AgentCard'];
  assert.deepEqual(await page.evaluate((names) => names.filter((name) => name in globalThis), names), []);
  assert.equal(await page.evaluate(() => 'createTab' in __nerimTest), true, 'the test seam reaches them');
  await page.close();
});

test('the tab bar is 36 px, the toolbar 40 px, and the content area takes the rest', async () => {
  const page = await openShellPage(context);
  for (const size of [{ width: 1024, height: 768 }, { width: 700, height: 500 }]) {
    await page.setViewportSize(size);
    const boxes = await page.evaluate(() => Object.fromEntries(['tab-bar', 'toolbar', 'content-area', 'welcome']
      .map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [id, [r.x, r.y, r.width, r.height]]; })));
    assert.deepEqual(boxes['tab-bar'], [0, 0, size.width, 36]);
    assert.deepEqual(boxes.toolbar, [0, 36, size.width, 40]);
    assert.deepEqual(boxes['content-area'], [0, 76, size.width, size.height - 76]);
    assert.deepEqual(boxes.welcome, boxes['content-area']);
  }
  const measures = await page.evaluate(() => {
    const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return [r.width, r.height]; };
    const css = getComputedStyle(document.documentElement);
    return {
      vars: ['--tab-bar-height', '--toolbar-height', '--bg-primary', '--bg-active', '--accent', '--error']
        .map((v) => css.getPropertyValue(v).trim()),
      toolbarButton: box('#btn-menu'), urlBar: box('#url-form'), newTab: box('#btn-new-tab'),
      urlFont: getComputedStyle(document.getElementById('url-bar')).fontFamily.split(',')[0],
      overflow: [getComputedStyle(document.documentElement).overflow, getComputedStyle(document.body).overflow],
      openPanelWidth: getComputedStyle(document.body).getPropertyValue('--open-panel-width').trim(),
    };
  });
  assert.deepEqual(measures.vars, ['36px', '40px', '#141414', '#2e2e2e', '#b0b0b0', '#ef4444']);
  assert.deepEqual(measures.toolbarButton, [32, 32]);
  assert.equal(measures.urlBar[1], 32);
  assert.deepEqual(measures.newTab, [28, 28]);
  assert.equal(measures.urlFont, 'Consolas');
  assert.deepEqual(measures.overflow, ['hidden', 'hidden']);
  assert.equal(measures.openPanelWidth, '0px');
  await page.close();
});

test('drawers hang from the toolbar at the right edge, and in the agent lane take its width', async () => {
  const page = await openShellPage(context);
  const rect = (id) => page.evaluate((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height, Number(getComputedStyle(el).zIndex)];
  }, id);
  const show = (id, shown) => page.evaluate(([id, shown]) => document.getElementById(id).classList.toggle('hidden', !shown), [id, shown]);

  await show('history-panel', true);
  assert.deepEqual(await rect('history-panel'), [1024 - 320, 76, 320, 768 - 76, 100]);
  await show('history-panel', false);

  await show('agent-panel', true);
  assert.deepEqual(await rect('agent-panel'), [1024 - 380, 76, 380, 768 - 76, 99]);
  await page.evaluate(() => {
    document.documentElement.style.setProperty('--agent-panel-width', '500px');
    document.body.classList.add('agent-lane');
  });
  await show('history-panel', true);
  assert.deepEqual(await rect('history-panel'), [1024 - 500, 76, 500, 768 - 76, 100]);
  assert.deepEqual((await rect('agent-panel')).slice(0, 4), (await rect('history-panel')).slice(0, 4),
    'the transient drawer covers the agent drawer exactly');
  const topmost = await page.evaluate(() => document.elementFromPoint(1024 - 250, 400).closest('.dropdown-panel').id);
  assert.equal(topmost, 'history-panel');
  await show('history-panel', false);
  assert.equal(await page.evaluate(() => document.elementFromPoint(1024 - 250, 400).closest('.dropdown-panel').id),
    'agent-panel');

  // The agent drawer's width stays within 300 and the smaller of 640 and the viewport less 360.
  for (const [asked, viewport, expected] of [['200px', 1024, 300], ['900px', 1200, 640], ['900px', 900, 540]]) {
    await page.setViewportSize({ width: viewport, height: 768 });
    // The agent drawer rewrites the variable on every resize; set it only once the page has seen
    // the new size and its resize handlers have run (they run before the frame's callbacks).
    await page.waitForFunction((w) => window.innerWidth === w, viewport);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.evaluate((w) => document.documentElement.style.setProperty('--agent-panel-width', w), asked);
    assert.equal((await rect('agent-panel'))[2], expected, `${asked} in ${viewport}`);
  }
  await page.close();
});

test('with a drawer open the overlays and the sandboxed frame end that far from the right edge', async () => {
  const page = await openShellPage(context);
  const widths = await page.evaluate(() => {
    const area = document.getElementById('content-area');
    const frame = document.createElement('iframe');
    frame.id = 'content-frame';
    area.prepend(frame);
    const measure = () => ['welcome', 'content-frame'].map((id) => document.getElementById(id).getBoundingClientRect().width);
    const closed = measure();
    area.style.setProperty('--open-panel-width', '320px');
    area.classList.add('panel-open');
    return [closed, measure()];
  });
  assert.deepEqual(widths, [[1024, 1024], [704, 704]]);
  await page.close();
});

test('a press on a control never starts a window drag, a press on empty tab-bar space does', async () => {
  const page = await openShellPage(context, { handlers: { gateway_port: () => 41234 } });
  const drags = async () => (await backEndCalls(page)).filter((c) => c.kind === 'window' && c.verb === 'start_dragging').length;
  const press = async (x, y) => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
  };
  const centre = (sel) => page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  }, sel);

  for (const control of ['#btn-new-tab', '#btn-menu', '#btn-agents', '#url-bar', '#btn-maximize']) {
    await press(...await centre(control));
    assert.equal(await drags(), 0, `pressing ${control} started a drag`);
  }
  await press(500, 18);
  assert.equal(await drags(), 1, 'empty tab-bar space drags the window');
  const calls = await backEndCalls(page);
  assert.ok(calls.some((c) => c.kind === 'invoke' && c.cmd === 'gateway_port'));
  assert.ok(calls.some((c) => c.kind === 'window' && c.verb === 'toggle_maximize'), 'the maximise button works');
  await page.close();
});

test('a screenshot of the empty window is kept for review', async () => {
  const page = await openShellPage(context);
  const dir = join(root, 'build/page-review');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, 'empty-window.png') });
  await page.close();
});
