// The drawers, the keys, find, tooltips, a strip of many tabs, the tab menu over a web page and
// the window's place in the real program under Xvfb, against the loopback peers
// (nerim_test_peers), driven by xdotool with the shell page focused (keys pressed in a content
// webview never reach it) and checked by the program's log, the store files, the X clipboard and
// pixel probes. Screenshots are kept in build/artifacts/drawers/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  root, x, until, findWindow, geometry, ended, titleBar, click, screenshot, GREEN, BLUE, ORANGE, onScreen,
  typeInUrlBar, pixel, near, contentArea, assertFills, waitForColour, difference, browsingSetUp, windowOf, boxOf, BORDER,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/drawers');

// Places on the shell page of the 1024 x 768 window (its style sheet; the page is 1016 wide
// inside the window's border).
const PAGE_WIDTH = 1016;
const LANE = 320;
const URL_BAR = [400, 56];
const STAR = [918, 56];
const MENU_BUTTON = [992, 56];
const AGENTS_BUTTON = [956, 56];
const FIRST_TAB = [100, 20];
// The engine's tooltips: a black box under the pointer.
const TOOLTIP = [0, 0, 0];
const DRAWER_X = PAGE_WIDTH - LANE / 2;
const COPY_DIAGNOSTICS = [DRAWER_X, 170];
const FIRST_BOOKMARK = [DRAWER_X, 140];
const HISTORY_SEARCH = [DRAWER_X, 139];
const FIRST_HISTORY_ROW = [DRAWER_X, 213];
const FIRST_TILE = [292, 311];
// The tab strip: the active tab's fill, looked for 11 px down the tab bar (below its top
// border), among more tabs than the bar of the 1024 px window holds; the tab menu's fill.
const ACTIVE_TAB = [0x2e, 0x2e, 0x2e];
const ACTIVE_TAB_ROW = 11;
const MANY_TABS = 22;
const MENU_FILL = [0x1a, 0x1a, 0x1a];
// The tab bar and the toolbar, down from the page's top.
const TOOLBAR_BOTTOM = 76;
// The page's word "needle" sits 24 px into the page, at its top left.
const WORD = { x: 20, y: 20, width: 140, height: 44 };

let step = 0;
const shot = (name) => screenshot(join(artifacts, `${String(++step).padStart(2, '0')}-${name}.png`));
const count = (text, part) => text.split(part).length - 1;
const key = (keys) => x('xdotool', 'key', '--clearmodifiers', keys);
const clipboard = () => {
  try {
    return x('xclip', '-selection', 'clipboard', '-o');
  } catch {
    return '';
  }
};
const store = (home, file) => JSON.parse(readFileSync(join(home, 'data', 'ai.nerim.browser', file), 'utf8'));

// The region of the page's word inside a content area, on the screen.
const wordIn = (area) => ({
  left: area.left + WORD.x, top: area.top + WORD.y, right: area.left + WORD.x + WORD.width, bottom: area.top + WORD.y + WORD.height,
});

test('drawers, keys, find, the clipboard and the window\u2019s place in the real program', async (t) => {
  const { home, launch } = await browsingSetUp(t, { artifacts, name: 'drawers' });
  let app = launch();
  let id = await windowOf(app);
  const at = (place) => onScreen(id, place);
  const focusShell = () => click(at(URL_BAR));
  const navigations = (name) => count(app.output, `nav: domain=${name} `);
  const waitForNavigation = async (name, before) => {
    await until(`a navigation to ${name}`, () => navigations(name) > before, 20000);
  };

  // A pressed control's tooltip does not come back while the pointer stays on it (the drawer it
  // opened lies right under it), nor does a tab's while the tab menu lies over the tabs; the
  // pointer moves by a hair, as a hand does, and waits past the tooltip's delay.
  const page = () => {
    const g = geometry(id);
    return { left: g.x + BORDER, top: g.y + BORDER, right: g.x + g.width - BORDER - 1, bottom: g.y + g.height - BORDER - 1 };
  };
  const moveTo = ([px, py]) => x('xdotool', 'mousemove', String(px), String(py));
  const noTooltip = async (name) => {
    await sleep(1500);
    const file = shot(name);
    assert.equal(boxOf(file, TOOLTIP, page(), 20), null, `a tooltip covers the page (${file})`);
  };
  click(at(AGENTS_BUTTON));
  moveTo(at([AGENTS_BUTTON[0] + 1, AGENTS_BUTTON[1] + 1]));
  await noTooltip('agents-drawer-without-tooltip');
  key('Escape');
  moveTo(at(FIRST_TAB));
  await sleep(1000);
  x('xdotool', 'click', '3');
  await sleep(200);
  moveTo(at([FIRST_TAB[0] - 2, FIRST_TAB[1] - 1]));
  await noTooltip('tab-menu-without-tooltip');
  key('Escape');

  // More tabs than the bar holds: the new, active one is scrolled into sight; the wheel scrolls
  // the strip; Ctrl+1 brings the first tab back into sight. The active tab is told by its fill.
  const tabRow = () => {
    const [left, top] = at([8, ACTIVE_TAB_ROW]);
    const [right] = at([PAGE_WIDTH - 3 * 46 - 36, 0]);
    return { left, top, right, bottom: top };
  };
  const poll = join(tmpdir(), `nerim-drawers-poll-${process.pid}.png`);
  const activeTab = (minWidth = 30) => boxOf(screenshot(poll), ACTIVE_TAB, tabRow(), minWidth);
  for (let i = 1; i < MANY_TABS; i += 1) key('ctrl+t');
  await until('the last new tab in sight', () => activeTab()?.left > at([PAGE_WIDTH / 2, 0])[0], 20000);
  shot('many-tabs-new-one-in-sight');
  moveTo(at([200, 20]));
  for (let i = 0; i < 10; i += 1) x('xdotool', 'click', '4');
  await until('the strip wheeled back to its start, past the active tab', () => activeTab() === null, 20000);
  shot('many-tabs-wheeled');
  key('ctrl+1');
  await until('the first tab in sight', () => activeTab()?.left < at([100, 0])[0], 20000);
  shot('many-tabs-first-in-sight');

  // A web page in the first tab. The keys typed once it shows are the page's: the URL bar keeps
  // what it shows, without a caret.
  typeInUrlBar(id, 'shop.com');
  await waitForNavigation('shop.com', 0);
  await until('the content webview placed', () => /content webview \d+ bounds/.test(app.output), 20000);
  const full = contentArea(id, app.output);
  await waitForColour(id, full, GREEN, 'the web page');
  await until('the page given the focus', () => app.output.includes('bridge: command focus_content_webview'), 20000);
  const urlBarArea = (() => {
    const [left, top] = at([URL_BAR[0] - 240, URL_BAR[1] - 12]);
    return { left, top, right: left + 480, bottom: top + 24 };
  })();
  const beforeTyping = shot('web-page-before-typing');
  x('xdotool', 'type', '--delay', '40', 'qq');
  await sleep(1200);
  assert.equal(difference(beforeTyping, shot('web-page-after-typing'), urlBarArea, '3%'), 0, 'the typed keys reached the URL bar');

  // The tab menu over the page shows whole and takes a click on its last item: Close Other Tabs
  // leaves the page's tab alone, and the page back in its place.
  const firstTab = at([8 + 20, 20]);
  x('xdotool', 'mousemove', ...firstTab.map(String), 'click', '3');
  await until('the page moved below the tab menu', () => contentArea(id, app.output).top > full.top + 60, 20000);
  await sleep(500);
  const menuShown = shot('tab-menu-over-web-page');
  // Nor does the tooltip of the tab's close mark, where the pointer stays, cover the menu.
  const bars = { ...page(), bottom: page().top + TOOLBAR_BOTTOM };
  assert.equal(boxOf(menuShown, TOOLTIP, bars, 20), null, 'a tooltip covers the tab menu');
  const belowMenu = contentArea(id, app.output);
  const lastItem = [firstTab[0] + 165, belowMenu.top - 8 - 20];
  assert.ok(near(pixel(menuShown, ...lastItem), MENU_FILL), 'the last item of the tab menu does not show');
  click(lastItem);
  await until('the page back under the toolbar', () => contentArea(id, app.output).top === full.top, 20000);
  await until('the page\u2019s tab alone, at its full width', () => activeTab(150), 20000);
  await waitForColour(id, full, GREEN, 'the web page after the tab menu');

  // The menu drawer narrows the page by the lane.
  click(at(MENU_BUTTON));
  await until('the page narrowed by the lane', () => contentArea(id, app.output).right === full.right - LANE);
  await sleep(300);
  assertFills(shot('menu-open'), { ...full, right: full.right - LANE }, GREEN, 'the page ends at the drawer');

  // Copy diagnostics leaves the report on the X clipboard.
  click(at(COPY_DIAGNOSTICS));
  await until('the report on the clipboard', () => clipboard().startsWith('# NERIM Diagnostics'), 20000);
  assert.match(clipboard(), /shop\.com/, 'the report names the active tab');
  shot('diagnostics-copied');
  key('Escape');
  await until('the page back to its width', () => contentArea(id, app.output).right === full.right);

  // Star the page; its row in the bookmarks drawer and its first tile bring it back.
  click(at(STAR));
  await until('the bookmark stored', () => existsSync(join(home, 'data', 'ai.nerim.browser', 'bookmarks.json'))
    && store(home, 'bookmarks.json').bookmarks.some((b) => b.domain === 'shop.com'));
  focusShell();
  key('ctrl+t');
  await sleep(800);
  shot('new-tab-with-a-tile');
  key('ctrl+b');
  await sleep(800);
  shot('bookmarks-drawer');
  let before = navigations('shop.com');
  click(at(FIRST_BOOKMARK));
  await waitForNavigation('shop.com', before);
  await waitForColour(id, full, GREEN, 'the page from its bookmark');
  focusShell();
  key('ctrl+t');
  await sleep(800);
  before = navigations('shop.com');
  click(at(FIRST_TILE));
  await waitForNavigation('shop.com', before);
  await waitForColour(id, full, GREEN, 'the page from its tile');

  // Ctrl+W closes the active tab.
  focusShell();
  await until('three tabs saved', () => store(home, 'session.json').tabs?.length === 3);
  key('ctrl+w');
  await until('two tabs saved', () => store(home, 'session.json').tabs?.length === 2);

  // Two names in one tab: Alt+Left shows the first again.
  typeInUrlBar(id, 'site.eth');
  await waitForNavigation('site.eth', 0);
  await waitForColour(id, full, BLUE, 'the IPFS page');
  focusShell();
  before = navigations('shop.com');
  key('alt+Left');
  await waitForNavigation('shop.com', before);
  await waitForColour(id, full, GREEN, 'the first page again');

  // A history search finds the visited name and its row opens it.
  focusShell();
  key('ctrl+h');
  await sleep(500);
  click(at(HISTORY_SEARCH));
  x('xdotool', 'type', '--delay', '15', 'site');
  await sleep(800);
  shot('history-search');
  before = navigations('site.eth');
  click(at(FIRST_HISTORY_ROW));
  await waitForNavigation('site.eth', before);
  await waitForColour(id, full, BLUE, 'the page from its history row');

  // Find over a web page: the bar sits above the page, which starts below it, and the word is
  // highlighted.
  focusShell();
  key('ctrl+f');
  await until('the page moved below the find bar', () => contentArea(id, app.output).top > full.top + 30);
  const belowBar = contentArea(id, app.output);
  await sleep(500);
  const barShown = shot('find-bar-over-web-page');
  const bar = at([PAGE_WIDTH - 100, 102]);
  assert.ok(!near(pixel(barShown, ...bar), BLUE), 'the find bar is not covered by the page');
  assert.ok(near(pixel(barShown, Math.round((belowBar.left + belowBar.right) / 2), belowBar.top + 100), BLUE));
  x('xdotool', 'type', '--delay', '15', 'needle');
  key('Return');
  await sleep(1000);
  const found = shot('found-in-web-page');
  // A selection in a page without the focus is drawn in a tint close to the page's colour.
  assert.ok(difference(barShown, found, wordIn(belowBar), '3%') > 500, 'the word is highlighted in the web page');
  key('Escape');
  await until('the page back under the toolbar', () => contentArea(id, app.output).top === full.top);

  // Find in the IPNS page of the sandboxed frame.
  key('ctrl+t');
  await sleep(500);
  typeInUrlBar(id, 'blog.eth');
  await waitForNavigation('blog.eth', 0);
  await waitForColour(id, full, ORANGE, 'the IPNS page in the frame');
  focusShell();
  key('ctrl+f');
  await sleep(500);
  const frameBar = shot('find-bar-over-frame');
  x('xdotool', 'type', '--delay', '15', 'needle');
  key('Return');
  await sleep(1000);
  assert.ok(difference(frameBar, shot('found-in-frame'), wordIn(full), '3%') > 500, 'the word is highlighted in the frame');

  // Maximize pressed once its tooltip shows: the window grows under the still pointer, now over
  // the page, and no tooltip stays there; Restore brings the window back.
  const [pointerX, pointerY] = titleBar(id).maximize;
  moveTo([pointerX, pointerY]);
  await sleep(1500);
  shot('maximize-tooltip');
  x('xdotool', 'click', '1');
  await until('the window maximized', () => geometry(id).width > 1024, 20000);
  await sleep(1500);
  const aroundPointer = { left: pointerX - 200, top: pointerY - 60, right: pointerX + 200, bottom: pointerY + 100 };
  assert.equal(boxOf(shot('maximized-without-tooltip'), TOOLTIP, aroundPointer, 20), null, 'a tooltip stays over the page');
  click(titleBar(id).maximize);
  await until('the window restored', () => geometry(id).width === 1024, 20000);

  // The window, moved, is in its place after quitting and starting again.
  x('xdotool', 'windowmove', id, '150', '110');
  await until('the window moved', () => geometry(id).x === 150 && geometry(id).y === 110);
  await sleep(1000);
  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);
  assert.deepEqual(store(home, 'session.json').window, { x: 150, y: 110, width: 1024, height: 768, maximized: false });

  app = launch();
  id = await until('the NERIM window again', findWindow);
  await until('the window back in its place', () => {
    const g = geometry(id);
    return g.x === 150 && g.y === 110 && g.width === 1024 && g.height === 768;
  }, 20000);
  shot('restarted-in-place');
  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);
});
