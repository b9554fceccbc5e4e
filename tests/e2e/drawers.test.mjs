// The drawers, the menu, bookmarks, history, the window's saved placement, the keyboard and the
// URL bar's suggestions, in headless Chromium with a fake back end and a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, startedShellPage, argsOfCalls, backEndCalls } from './shell-page-harness.mjs';

let context;
before(async () => {
  context = await launchBrowser();
  await context.clock.install();
});
after(async () => { await context?.close(); });

const GATEWAY_PORT = 41234;
const startedPage = (handlers = {}) => startedShellPage(context, handlers);
const callsOf = argsOfCalls;
const isShown = (page, id) => page.evaluate((id) => !document.getElementById(id).classList.contains('hidden'), id);
const texts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => el.textContent), selector);
const clearCalls = (page) => page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });

// Waits for a condition in the page also while its clock is paused (waitForFunction polls on
// animation frames, which a paused clock holds).
async function until(page, check, arg) {
  for (let i = 0; i < 200; i += 1) {
    if (await page.evaluate(check, arg)) return;
    await sleep(25);
  }
  throw new Error(`timed out waiting for ${check}`);
}

// Three unresolved tabs a.eth, b.eth, c.eth in place of the start-up's blank tab, the first active.
function threeTabs(page) {
  return page.evaluate(() => {
    for (const tab of [...__nerimTest.tabs]) __nerimTest.tabs.splice(__nerimTest.tabs.indexOf(tab), 1);
    const made = ['a', 'b', 'c'].map((name) => Object.assign(__nerimTest.createTab(`${name}.eth`, false), { domain: `${name}.eth` }));
    __nerimTest.switchTab(made[0].id);
    return made.map((tab) => tab.id);
  });
}

test('relative times, in one wording for history entries and agent snapshots, and day labels of history entries', async () => {
  const page = await startedPage();
  const now = new Date();
  now.setHours(12, 0, 0, 0);
  await page.clock.setFixedTime(now);
  const minute = 60000;
  const day = 86400000;
  const startOfToday = new Date(now).setHours(0, 0, 0, 0);
  const answers = await page.evaluate(([now, minute, day, startOfToday]) => ({
    relative: [0, now - 59000, now - 5 * minute, now - 59.6 * minute, now - 61 * minute, now - 47 * 60 * minute,
      now - 72 * 60 * minute, now - (6 * day + 23 * 60 * minute), now - 8 * day].map(__nerimTest.timeAgo),
    eightDays: new Date(now - 8 * day).toLocaleDateString(),
    groups: [startOfToday, startOfToday - 1, startOfToday - day, startOfToday - day - 1].map(__nerimTest.dateGroup),
  }), [now.getTime(), minute, day, startOfToday]);
  assert.deepEqual(answers.relative, ['never', 'just now', '5 min ago', '59 min ago', '1 h ago', '1 day ago', '3 days ago',
    '6 days ago', answers.eightDays]);
  assert.deepEqual(answers.groups, ['Today', 'Yesterday', 'Yesterday', 'Older']);
  await page.clock.resume();
  await page.close();
});

test('drawers: one transient drawer at a time, the lane, outside presses, and Escape from the innermost layer', async () => {
  const page = await startedPage({ get_bookmarks: () => [], get_history: () => [] });
  const open = () => page.evaluate(() => __nerimTest.PANELS.filter(__nerimTest.isPanelVisible).map((p) => p.id));
  const lane = () => page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--open-panel-width').trim());
  await page.evaluate(() => {
    window.__changes = 0;
    document.addEventListener('panels-changed', () => { window.__changes += 1; });
  });

  await page.click('#btn-menu');
  assert.deepEqual(await open(), ['menu-panel']);
  assert.equal(await lane(), '320px');
  await page.click('#menu-panel [data-menu="history"]');
  assert.deepEqual(await open(), ['history-panel'], 'the History item replaces the menu');
  await page.click('#history-search');
  assert.deepEqual(await open(), ['history-panel'], 'a press inside a drawer keeps it');
  await page.mouse.click(200, 400);
  assert.deepEqual(await open(), [], 'a press on the content area closes it');
  assert.equal(await lane(), '0px');
  assert.equal(await page.evaluate(() => window.__changes), 3, 'each opening and closing is announced once');

  // A pinned agent drawer (the agent drawer pins it) stays under the others.
  await page.evaluate(() => {
    const agent = document.getElementById('agent-panel');
    agent.classList.add('pinned');
    __nerimTest.showPanel(agent);
  });
  await page.mouse.click(200, 400);
  assert.deepEqual(await open(), ['agent-panel'], 'outside presses leave a pinned drawer');
  await page.keyboard.press('Control+h');
  await page.keyboard.press('Control+f');
  assert.deepEqual(await open(), ['history-panel', 'agent-panel']);
  assert.equal(await lane(), '380px', 'the transient drawer takes the agent lane\u2019s width');
  assert.equal(await isShown(page, 'find-bar'), true);
  const escape = async () => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    return [await open(), await isShown(page, 'find-bar')];
  };
  assert.deepEqual(await escape(), [['agent-panel'], true], 'first the drawer over the agent lane');
  assert.deepEqual(await escape(), [['agent-panel'], false], 'then the find bar');
  assert.deepEqual(await escape(), [['agent-panel'], false], 'the pinned agent drawer stays');
  await page.evaluate(() => document.getElementById('agent-panel').classList.remove('pinned'));
  assert.deepEqual(await escape(), [[], false], 'an unpinned one goes');

  // The tab menu is the innermost layer of all.
  await page.keyboard.press('Control+b');
  await page.click('#tabs .tab', { button: 'right' });
  await page.keyboard.press('Escape');
  assert.deepEqual([await isShown(page, 'tab-context-menu'), await open()], [false, ['bookmarks-panel']]);
  await page.close();
});

test('the menu\u2019s status line: diagnostics copied, clipboard blocked, a failing report, the logs folder', async () => {
  const markdown = '# NERIM diagnostics\n\nline two';
  const page = await startedPage({
    collect_diagnostics: () => (window.__reportFails ? Promise.reject('disk full') : { markdown: '# NERIM diagnostics\n\nline two' }),
    open_logs_folder: () => (window.__openFails ? Promise.reject('xdg-open missing') : null),
  });
  // The made-up origin is not a secure context: the asynchronous clipboard is the test's own.
  await page.evaluate(() => {
    window.__clipboard = [];
    window.__copies = 0;
    document.addEventListener('copy', () => { window.__copies += 1; });
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (text) => { window.__clipboard.push(text); } }, configurable: true });
  });
  const status = async () => ((await isShown(page, 'menu-status'))
    ? page.evaluate(() => document.getElementById('menu-status').textContent) : null);
  const pick = async (item) => {
    await page.click(`#menu-panel [data-menu="${item}"]`);
    await page.waitForFunction(() => !/Collecting/.test(document.getElementById('menu-status').textContent));
    return status();
  };
  await page.evaluate(() => { Object.assign(__nerimTest.getActiveTab(), { domain: 'shop.com', resolvedVia: 'dns' }); });
  await page.click('#btn-menu');

  assert.equal(await pick('diagnostics'), '\u2713 Copied to clipboard (also saved to the logs folder).');
  assert.deepEqual(await page.evaluate(() => [window.__clipboard, window.__copies]), [[markdown], 0]);
  const [{ clientInfo }] = await callsOf(page, 'collect_diagnostics');
  assert.deepEqual(Object.keys(clientInfo), ['devicePixelRatio', 'viewport', 'screen', 'userAgent', 'onLine',
    'lastContentBounds', 'activeTab']);
  assert.deepEqual(clientInfo.viewport, { innerWidth: 1024, innerHeight: 768 });
  assert.deepEqual(clientInfo.activeTab, { displayMode: 'blob', hasWebview: false, domain: 'shop.com', directUrl: null,
    system: 'dns', contentSystem: null });

  // The asynchronous clipboard refuses: the browser's copy command still copies.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  assert.equal(await pick('diagnostics'), '\u2713 Copied to clipboard (also saved to the logs folder).');
  assert.equal(await page.evaluate(() => window.__copies), 1);
  // Both refuse.
  await page.evaluate(() => { document.execCommand = () => false; });
  assert.equal(await pick('diagnostics'),
    '\u2713 Saved to the logs folder. Clipboard was blocked \u2014 use \u201cOpen logs folder\u201d.');
  await page.evaluate(() => { window.__reportFails = true; });
  assert.equal(await pick('diagnostics'), 'Failed to collect diagnostics: disk full');

  assert.equal(await pick('logs'), 'Opened the logs folder.');
  await page.evaluate(() => { window.__openFails = true; });
  assert.equal(await pick('logs'), 'Could not open logs folder: xdg-open missing');

  await page.click('#btn-menu');
  await page.click('#btn-menu');
  assert.equal(await status(), null, 'the status line is emptied when a drawer closes or opens');
  await page.close();
});

test('the bookmark star shows what the store holds, also when a save fails', async () => {
  const page = await startedPage({
    is_bookmarked: ({ domain }) => (window.__stored ??= new Set()).has(domain),
    add_bookmark: ({ domain }) => (window.__failSaves ? Promise.reject('disk full') : void (window.__stored ??= new Set()).add(domain)),
    remove_bookmark: ({ domain }) => (window.__failSaves ? Promise.reject('disk full') : void window.__stored.delete(domain)),
  });
  const star = () => page.evaluate(() => {
    const b = document.getElementById('btn-bookmark');
    return [b.disabled, b.classList.contains('bookmarked')];
  });
  assert.deepEqual(await star(), [true, false], 'the new-tab page cannot be starred');
  await page.evaluate(() => {
    Object.assign(__nerimTest.getActiveTab(), { domain: 'shop.com', title: '', favicon: null, isWelcome: false });
    __nerimTest.updateBookmarkStar();
  });
  await page.waitForFunction(() => !document.getElementById('btn-bookmark').disabled);
  assert.deepEqual(await star(), [false, false]);

  const clickAndSettle = async (cmd) => {
    const before = (await callsOf(page, cmd)).length;
    await page.click('#btn-bookmark');
    await page.waitForFunction(([cmd, n]) => window.__fakeBackEnd.calls.filter((c) => c.cmd === cmd).length > n, [cmd, before]);
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  };
  await page.evaluate(() => { window.__failSaves = true; });
  await clickAndSettle('add_bookmark');
  assert.deepEqual(await star(), [false, false], 'a failed add leaves the star empty');
  await page.evaluate(() => { window.__failSaves = false; });
  await clickAndSettle('add_bookmark');
  assert.deepEqual(await star(), [false, true]);
  assert.deepEqual((await callsOf(page, 'add_bookmark')).at(-1), { domain: 'shop.com', title: 'shop.com', favicon: null });
  await page.evaluate(() => { window.__failSaves = true; });
  await clickAndSettle('remove_bookmark');
  assert.deepEqual(await star(), [false, true], 'a failed removal leaves the star filled');
  await page.close();
});

test('the bookmarks and history drawers: rows, day labels, search, removal marks and Clear', async () => {
  const now = Date.now();
  const hour = 3600000;
  const page = await startedPage({
    get_bookmarks: () => window.__bookmarks,
    remove_bookmark: ({ domain }) => { window.__bookmarks = window.__bookmarks.filter((b) => b.domain !== domain); },
    get_history: () => window.__history,
    search_history: ({ query }) => window.__history.filter((e) => e.domain.includes(query)),
    delete_history_entry: () => null,
    clear_history: () => { window.__history = []; },
    is_bookmarked: () => false,
  });
  const today = new Date(now).setHours(0, 0, 0, 0);
  await page.evaluate(([today, hour]) => {
    window.__bookmarks = [
      { domain: 'site.eth', title: 'Site', favicon: 'http://bafy.ipfs.localhost:1111/icon.png', created_at: 1 },
      { domain: 'shop.com', title: 'Shop', favicon: null, created_at: 2 },
    ];
    window.__history = [
      { domain: 'news.com', path: '/today', title: 'News', favicon: null, last_visited: today + hour, visit_count: 1 },
      { domain: 'blog.eth', path: '/', title: 'Blog', favicon: null, last_visited: today - 2 * hour, visit_count: 3 },
      { domain: 'old.com', path: '/', title: 'Old', favicon: null, last_visited: today - 7 * 24 * hour, visit_count: 1 },
    ];
  }, [today, hour]);

  const requested = [];
  page.on('request', (request) => requested.push(request.url()));
  await page.keyboard.press('Control+b');
  await page.waitForSelector('#bookmarks-list .place-row');
  assert.deepEqual(await texts(page, '#bookmarks-list .place-title'), ['Site', 'Shop']);
  assert.deepEqual(await texts(page, '#bookmarks-list .place-row:nth-child(2) .place-letter'), ['S']);
  assert.ok(requested.includes(`http://bafy.ipfs.localhost:${GATEWAY_PORT}/icon.png`), 'the icon is asked at the current gateway port');
  await clearCalls(page);
  await page.click('#bookmarks-list .place-row:nth-child(2) .place-remove');
  await page.waitForFunction(() => document.querySelectorAll('#bookmarks-list .place-row').length === 1);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [], 'the removal mark never opens its row');
  assert.equal(await isShown(page, 'bookmarks-panel'), true);
  await page.click('#bookmarks-list .place-row');
  assert.deepEqual([await isShown(page, 'bookmarks-panel'), await callsOf(page, 'navigate_to_domain')],
    [false, [{ domain: 'site.eth', path: '/' }]], 'a row closes the drawer and opens its domain');

  await page.keyboard.press('Control+h');
  await page.waitForSelector('#history-list .place-row');
  assert.deepEqual(await texts(page, '#history-list .history-group, #history-list .place-title'),
    ['Today', 'News', 'Yesterday', 'Blog', 'Older', 'Old']);
  assert.deepEqual(await texts(page, '#history-list .place-address'), ['news.com/today', 'blog.eth', 'old.com']);
  await page.fill('#history-search', '  zzz ');
  await page.waitForFunction(() => !document.getElementById('history-empty').classList.contains('hidden'));
  assert.deepEqual([await texts(page, '#history-empty'), (await callsOf(page, 'search_history')).at(-1)],
    [['No matches found'], { query: 'zzz', limit: 100 }]);
  await page.fill('#history-search', '');
  await page.waitForSelector('#history-list .place-row');
  assert.equal((await texts(page, '#history-list .place-row .place-title')).length, 3, 'an empty search lists the history');

  await clearCalls(page);
  await page.click('#history-list .place-row:nth-child(2) .place-remove');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'get_history'));
  assert.deepEqual([await callsOf(page, 'delete_history_entry'), await callsOf(page, 'navigate_to_domain')],
    [[{ domain: 'news.com', path: '/today' }], []]);

  await clearCalls(page);
  await page.click('#btn-clear-history');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'get_frequent_visited'));
  await page.waitForFunction(() => !document.getElementById('history-empty').classList.contains('hidden'));
  assert.deepEqual(await texts(page, '#history-empty'), ['No history yet']);
  // Commands only: the press on the button also drops its tooltip, a window operation.
  assert.deepEqual((await backEndCalls(page)).filter((c) => c.kind === 'invoke').map((c) => c.cmd)
    .filter((c) => c !== 'get_bookmarks').sort(),
    ['clear_history', 'get_frequent_visited', 'get_history', 'get_history'].sort(),
    'Clear reloads the list and the new-tab page, without asking');
  await page.close();
});

test('keys drive the tabs: Ctrl+1..9, Ctrl+Tab both ways, Ctrl+W, Ctrl+Shift+T, Ctrl+T and Ctrl+L', async () => {
  const page = await startedPage();
  const ids = await threeTabs(page);
  const active = () => page.evaluate(() => __nerimTest.tabs.indexOf(__nerimTest.getActiveTab()));
  const press = async (keys) => {
    await page.keyboard.press(keys);
    return active();
  };
  await page.evaluate(() => {
    window.__unhandled = [];
    document.addEventListener('keydown', (e) => {
      if (!e.defaultPrevented && !['Control', 'Shift'].includes(e.key)) window.__unhandled.push(e.key);
    });
  });
  assert.equal(await press('Control+9'), 2, 'Ctrl+9 is the last tab');
  assert.equal(await press('Control+5'), 2, 'Ctrl+5 with three tabs does nothing');
  assert.equal(await press('Control+1'), 0);
  assert.equal(await press('Control+Shift+Tab'), 2, 'wraps to the last');
  assert.equal(await press('Control+Tab'), 0, 'wraps to the first');
  assert.equal(await press('Control+Tab'), 1);
  assert.deepEqual(await page.evaluate(() => window.__unhandled), [], 'every shortcut cancels its default');

  await page.evaluate(() => { __nerimTest.tabs[1].path = '/docs'; });
  await page.keyboard.press('Control+w');
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((t) => t.domain)), ['a.eth', 'c.eth']);
  await page.keyboard.press('Control+Shift+T');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'navigate_to_domain'));
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.length, __nerimTest.getActiveTab().title, __nerimTest.closedTabs.length]), [3, 'b.eth', 0]);
  // Each unresolved tab loads once, when first reached by key; the reopened tab with its path.
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [
    { domain: 'a.eth', path: '/' }, { domain: 'c.eth', path: '/' }, { domain: 'b.eth', path: '/' },
    { domain: 'b.eth', path: '/docs' }]);
  await page.evaluate(() => { window.__unhandled = []; });
  await page.keyboard.press('Control+Shift+T');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.length, window.__unhandled]), [3, ['T']],
    'with no closed tab, Ctrl+Shift+T is not taken');

  await page.keyboard.press('Control+t');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.length, document.activeElement.id, __nerimTest.getActiveTab().isWelcome]),
    [4, 'url-bar', true]);
  await page.fill('#url-bar', 'typed.eth');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Control+l');
  assert.deepEqual(await page.evaluate(() => {
    const bar = document.getElementById('url-bar');
    return [document.activeElement.id, bar.selectionStart, bar.selectionEnd];
  }), ['url-bar', 0, 'typed.eth'.length]);
  assert.ok(ids.length === 3);

  // The keys the window takes from a web page run through the same table: its chords are
  // handed over at start-up, all but Escape and the Markdown keys, which the web page keeps.
  const chords = await page.evaluate(() => window.__fakeBackEnd.calls.find((c) => c.verb === 'take_shortcut_keys').args.chords);
  const chordFor = (key) => chords.find((chord) => chord.keys.includes(key));
  assert.deepEqual([chordFor('Tab'), chordFor('l'), chordFor('Escape'), chordFor('s'), chordFor('=')].map(Boolean),
    [true, true, false, false, false]);
  const fromWebPage = (key, mods = {}) => page.evaluate(([key, mods]) => window.__fakeBackEnd.emit('shortcut-key',
    { key, ctrlKey: true, shiftKey: false, altKey: false, ...mods }), [key, mods]);
  await fromWebPage('Tab');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.indexOf(__nerimTest.getActiveTab()), document.activeElement.id]), [0, ''],
    'a tab with a name does not leave the focus in the URL bar');
  await fromWebPage('9');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.indexOf(__nerimTest.getActiveTab()), document.activeElement.id]), [3, 'url-bar'],
    'an empty tab reached by key takes the typing in its URL bar');
  await page.close();
});

test('URL-bar suggestions: bookmarks first, one item per domain, text only, arrows, blur and late answers', async () => {
  const page = await startedPage({
    get_bookmarks: () => [
      { domain: 'shop.com', title: 'Shop "<b>deals</b>"', favicon: 'x" onerror="window.__pwned=1', created_at: 1 },
      { domain: 'other.org', title: 'Nothing alike', favicon: null, created_at: 2 },
    ],
    search_history: ({ query }) => {
      const entries = [
        { domain: 'shop.com', path: '/', title: 'Shop', favicon: null, last_visited: 3, visit_count: 1 },
        { domain: 'shopping.eth', path: '/', title: 'shopping.eth', favicon: 'http://bafy.ipfs.localhost:1111/i.png', last_visited: 2, visit_count: 1 },
        { domain: 'workshop.io', path: '/', title: '<img src=x onerror="window.__pwned=1">', favicon: null, last_visited: 1, visit_count: 1 },
      ];
      if (window.__holdHistory) return new Promise((done) => { window.__answerHistory = () => done(entries); });
      const q = query.toLowerCase();
      return entries.filter((e) => e.domain.includes(q) || e.title.toLowerCase().includes(q));
    },
  });
  const list = () => page.evaluate(() => {
    const dropdown = document.getElementById('autocomplete-dropdown');
    if (dropdown.classList.contains('hidden')) return null;
    return [...dropdown.querySelectorAll('.ac-item')].map((item) => [item.dataset.source,
      item.querySelector('.ac-domain').textContent, item.querySelector('.ac-title')?.textContent ?? null,
      item.classList.contains('selected')]);
  });
  const type = async (text) => {
    await page.fill('#url-bar', text);
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  };

  const requested = [];
  page.on('request', (request) => requested.push(request.url()));
  await type('s');
  assert.equal(await list(), null, 'one character suggests nothing');
  assert.deepEqual(await callsOf(page, 'search_history'), []);
  await type('SHOP');
  await page.waitForFunction(() => !document.getElementById('autocomplete-dropdown').classList.contains('hidden'));
  assert.deepEqual(await list(), [
    ['bookmark', 'shop.com', 'Shop "<b>deals</b>"', false],
    ['history', 'shopping.eth', null, false],
    ['history', 'workshop.io', '<img src=x onerror="window.__pwned=1">', false],
  ]);
  assert.deepEqual(await callsOf(page, 'search_history'), [{ query: 'SHOP' }]);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#autocomplete-dropdown b, #autocomplete-dropdown img:not(.ac-icon)').length,
    window.__pwned ?? null]), [0, null], 'stored texts and icons stay text and attribute values');
  assert.ok(requested.includes(`http://bafy.ipfs.localhost:${GATEWAY_PORT}/i.png`), 'icons go through the gateway-port repair');

  const key = async (name) => {
    await page.keyboard.press(name);
    return [await page.evaluate(() => __nerimTest.acSelectedIdx), await page.inputValue('#url-bar')];
  };
  assert.deepEqual(await key('ArrowDown'), [0, 'shop.com']);
  assert.deepEqual(await key('ArrowUp'), [-1, 'SHOP'], 'up from the first item selects none');
  assert.deepEqual(await key('ArrowUp'), [-1, 'SHOP']);
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowDown');
  assert.deepEqual(await key('ArrowDown'), [2, 'workshop.io'], 'down past the last stays on the last');
  await page.keyboard.press('Enter');
  assert.deepEqual([await list(), await callsOf(page, 'navigate_to_domain')], [null, [{ domain: 'workshop.io', path: '/' }]]);

  // Blur hides the list 150 ms later, so a press on an item lands first.
  await type('shop');
  await page.waitForFunction(() => document.querySelectorAll('.ac-item').length === 3);
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.evaluate(() => document.getElementById('url-bar').blur());
  await page.clock.runFor(149);
  assert.notEqual(await list(), null);
  await page.clock.runFor(1);
  assert.equal(await list(), null);
  await page.clock.resume();

  // An answer that lands after Enter or Escape does not bring the list back.
  await page.evaluate(() => { window.__holdHistory = true; });
  for (const closer of ['Enter', 'Escape']) {
    await page.focus('#url-bar');
    await type(`shop${closer}`);
    await page.waitForFunction(() => Boolean(window.__answerHistory));
    await page.keyboard.press(closer);
    await page.evaluate(() => { window.__answerHistory(); window.__answerHistory = null; });
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    assert.equal(await list(), null, closer);
  }
  await page.close();
});

test('window placement: restored position before size, saved after moves, maximised and minimised states', async () => {
  const windowHandlers = {
    'window.is_minimized': () => Boolean(window.__win?.minimized),
    'window.is_maximized': () => Boolean(window.__win?.maximized),
    'window.outer_position': () => ({ x: 120, y: 80 }),
    'window.outer_size': () => ({ width: 900, height: 700 }),
  };
  const calls = async (page) => (await backEndCalls(page))
    .filter((c) => (c.kind === 'window' && c.verb !== 'take_shortcut_keys')
      || ['get_window_state', 'save_window_state', 'ensure_window_visible'].includes(c.cmd))
    .map((c) => (c.kind === 'window' ? `${c.verb} ${JSON.stringify(c.args)}` : c.cmd));

  // Restore: position, then size, then the visibility check; a failure still checks visibility.
  for (const [saved, expected] of [
    [{ x: -30, y: 40, width: 800, height: 600, maximized: false },
      ['get_window_state', 'set_position {"x":-30,"y":40}', 'set_size {"width":800,"height":600}', 'ensure_window_visible']],
    [{ x: 0, y: 0, width: 1024, height: 768, maximized: true }, ['get_window_state', 'maximize {}', 'ensure_window_visible']],
    [{ x: 5, y: 5, width: 0, height: 600, maximized: false }, ['get_window_state', 'ensure_window_visible']],
    ['fails', ['get_window_state', 'ensure_window_visible']],
  ]) {
    const page = await startedPage({
      ...windowHandlers,
      get_window_state: new Function(`return ${saved === 'fails' ? 'Promise.reject("unreadable")' : JSON.stringify(saved)};`),
    });
    await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'ensure_window_visible'));
    assert.deepEqual(await calls(page), expected, JSON.stringify(saved));
    await page.close();
  }

  const page = await startedPage({ ...windowHandlers, get_window_state: () => null });
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'ensure_window_visible'));
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  const saves = () => callsOf(page, 'save_window_state');
  const notify = (event) => page.evaluate((event) => window.__fakeBackEnd.emit(event, null), event);
  const settle = () => sleep(100);

  await notify('window-moved');
  await page.clock.runFor(300);
  await notify('window-moved');
  await page.clock.runFor(499);
  assert.deepEqual(await saves(), [], 'bursts are collapsed');
  await page.clock.runFor(1);
  await until(page, () => window.__fakeBackEnd.calls.some((c) => c.cmd === 'save_window_state'));
  assert.deepEqual(await saves(), [{ state: { x: 120, y: 80, width: 900, height: 700, maximized: false } }]);

  // Maximised just before quitting: the close flush saves at once.
  await page.evaluate(() => { window.__win = { maximized: true }; });
  await notify('window-resized');
  await until(page, () => document.getElementById('btn-maximize').title === 'Restore');
  assert.equal(await page.evaluate(() => document.getElementById('btn-maximize').textContent), '\u2750');
  await page.evaluate(() => window.__nerimFlushBeforeClose());
  assert.deepEqual((await saves()).at(-1), { state: { x: 0, y: 0, width: 1024, height: 768, maximized: true } });
  await page.clock.runFor(600);
  await settle();
  assert.equal((await saves()).length, 2, 'the flush leaves no save pending');

  await page.evaluate(() => { window.__win = { minimized: true }; });
  await notify('window-resized');
  await page.clock.runFor(600);
  await settle();
  await page.evaluate(() => window.__nerimFlushBeforeClose());
  assert.equal((await saves()).length, 2, 'a minimised window saves nothing');
  await page.evaluate(() => { window.__win = {}; });
  await notify('window-resized');
  await until(page, () => document.getElementById('btn-maximize').title === 'Maximize');
  await page.clock.resume();
  await page.close();
});

test('nothing of the window is saved before its saved placement has been applied', async () => {
  const page = await startedPage({
    get_window_state: () => new Promise(() => {}),
    'window.is_minimized': () => false,
    'window.is_maximized': () => false,
    'window.outer_position': () => ({ x: 0, y: 0 }),
    'window.outer_size': () => ({ width: 1024, height: 768 }),
  });
  await page.evaluate(() => window.__nerimFlushBeforeClose());
  assert.deepEqual(await callsOf(page, 'save_window_state'), []);
  await page.close();
});
