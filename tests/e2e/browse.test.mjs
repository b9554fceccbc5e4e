// Browsing in the real program under Xvfb, every peer on loopback (nerim_test_peers): a web
// page over DNS over HTTPS and HTTPS, an ENS name on IPFS, an ENS name on IPNS in the sandboxed
// frame, an Unstoppable Domains name and a Freename name found on their chains, a name that
// does not exist, and the tabs back after closing and starting again; a kiv name on IPFS and a
// kiv agent name shown as its agent view; what pages may open (tabs, never downloads).
// Each step's screenshot is kept in build/artifacts/browse/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  root, binary, x, until, findWindow, startApp, ended, titleBar, click, screenshot, GREEN, BLUE, ORANGE,
  PINK, CYAN, PAGE_COLOURS, onScreen, typeInUrlBar, newTab, pixel, near, contentArea, assertFills, waitForColour, difference,
  browsingSetUp, windowOf, geometry, BORDER, TAB_BAR, TOOLBAR, boxOf,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/browse');

let step = 0;
const shot = (name) => screenshot(join(artifacts, `${String(++step).padStart(2, '0')}-${name}.png`));

// How many colours a rectangle of the screenshot holds: a tab's title text gives many.
function colours(file, [left, top], width, height) {
  return Number(x('convert', file, '-crop', `${width}x${height}+${left}+${top}`, '+repage', '-format', '%k', 'info:'));
}

function sessionTabs(home) {
  const file = join(home, 'data', 'ai.nerim.browser', 'session.json');
  return JSON.parse(readFileSync(file, 'utf8')).tabs.map((tab) => tab.domain);
}

// The browser's keys with a web page focused, in the restored session of shop.com, site.eth,
// blog.eth and nowhere.eth: Ctrl+Tab visits every tab in order, each restored tab loading when
// reached, with a press into the page before the first only; then each key of the table from a
// web page just clicked; the page's own menu goes Back through the tab's history; and no dark
// box over the page while the history drawer's search has the focus.
async function keysFromAWebPage(app, id, area) {
  const centre = [Math.round((area.left + area.right) / 2), Math.round((area.top + area.bottom) / 2)];
  const poll = join(tmpdir(), `nerim-browse-keys-${process.pid}.png`);
  const showing = (colour, what) => waitForColour(id, area, colour, what);
  const noPage = (what) => until(what, () => !PAGE_COLOURS.some((c) => near(pixel(screenshot(poll), ...centre), c)), 20000);
  const key = (...chords) => x('xdotool', 'key', '--clearmodifiers', ...chords);
  const commandSince = (mark, name) => until(`command ${name}`, () => app.output.slice(mark).includes(`bridge: command ${name}`), 20000);
  const fromPage = (...chords) => {
    click(centre);
    const mark = app.output.length;
    key(...chords);
    return mark;
  };

  click(centre);
  for (const [press, colour] of [[1, BLUE], [2, ORANGE], [3, null], [4, GREEN], [5, BLUE], [6, ORANGE]]) {
    key('ctrl+Tab');
    if (colour) await showing(colour, `Ctrl+Tab ${press}`);
    else await noPage(`Ctrl+Tab ${press}: the name that does not exist`);
  }
  assert.match(app.output, /nav: domain=site\.eth/);

  key('ctrl+1');
  await showing(GREEN, 'Ctrl+1');
  await commandSince(fromPage('ctrl+h'), 'get_history');
  const g = geometry(id);
  click([g.x + g.width - BORDER - 160, area.top + 63]);
  await sleep(500);
  const drawer = shot('history-search-focused');
  assert.ok(near(pixel(drawer, area.left + 400, area.top + 20), GREEN), 'a box covers the page under the toolbar');
  let mark = app.output.length;
  key('Escape');
  await commandSince(mark, 'resize_content_webview');
  await commandSince(fromPage('ctrl+b'), 'get_bookmarks');
  key('Escape');
  mark = fromPage('ctrl+f');
  await commandSince(mark, 'resize_content_webview');
  x('xdotool', 'type', 'needle');
  key('Return');
  await commandSince(mark, 'find_in_content_webview');
  key('Escape');
  await commandSince(fromPage('ctrl+shift+a'), 'save_side_panel');
  await commandSince(fromPage('F12'), 'toggle_devtools');
  await commandSince(fromPage('ctrl+shift+i'), 'toggle_devtools');

  mark = fromPage('ctrl+l');
  x('xdotool', 'type', '--delay', '15', 'site.eth');
  key('Return');
  await showing(BLUE, 'Ctrl+L, then a name typed');
  fromPage('alt+Left');
  await showing(GREEN, 'Alt+Left');
  fromPage('alt+Right');
  await showing(BLUE, 'Alt+Right');
  // The page's own Back: the tab goes back through the shell (which names the page in its log),
  // not the webview alone to the blank page it was made with.
  x('xdotool', 'mousemove', String(centre[0]), String(centre[1]), 'click', '3');
  await sleep(500);
  shot('page-menu');
  mark = app.output.length;
  key('Down', 'Return');
  await showing(GREEN, 'Back from the page\u2019s menu');
  assert.ok(app.output.slice(mark).includes('nav: domain=shop.com'), 'Back went around the shell');

  fromPage('ctrl+t');
  await noPage('Ctrl+T');
  x('xdotool', 'type', '--delay', '15', 'shop.com');
  key('Return');
  await showing(GREEN, 'a name typed into the new tab');
  fromPage('ctrl+w');
  await noPage('Ctrl+W: the last tab, nowhere.eth');
  key('ctrl+shift+t');
  await showing(GREEN, 'Ctrl+Shift+T');
  fromPage('ctrl+shift+Tab');
  await noPage('Ctrl+Shift+Tab');
  key('ctrl+2');
  await showing(BLUE, 'Ctrl+2');
  fromPage('ctrl+9');
  await showing(GREEN, 'Ctrl+9');
  shot('keys-done');
}

test('web, IPFS, IPNS, Unstoppable and Freename pages show in tabs, a missing name shows the error view, and the tabs come back after a restart', async (t) => {
  // Freename's own lines say when a name has fallen through to it and how it ended there.
  const env = { SPDLOG_LEVEL: 'info,nerim::platform::gtk=debug,nerim::resolver::freename=debug' };
  const { home, launch } = await browsingSetUp(t, { artifacts, name: 'browse', env });
  let app = launch();
  let id = await windowOf(app);
  const newTabPage = shot('new-tab');

  // A web page: DNS over HTTPS, then HTTPS from nginx through the proxy, in a content webview.
  typeInUrlBar(id, 'shop.com');
  await until('the web page navigation', () => app.output.includes('nav: domain=shop.com'), 20000);
  await until('the content webview placed', () => /content webview \d+ bounds/.test(app.output), 20000);
  let area = contentArea(id, app.output);
  await waitForColour(id, area, GREEN, 'the web page to show');
  assertFills(shot('web-page'), area, GREEN, 'the web page covers the content area');

  // An ENS name whose content is on IPFS, served through the loopback gateway.
  newTab(id, 1);
  await sleep(300);
  typeInUrlBar(id, 'site.eth');
  await until('the IPFS navigation', () => app.output.includes('nav: domain=site.eth'), 20000);
  area = contentArea(id, app.output);
  await waitForColour(id, area, BLUE, 'the IPFS page to show');
  assertFills(shot('ipfs-page'), area, BLUE, 'the IPFS page covers the content area');
  assert.match(app.output, /content_system=ipfs render=webview url=http:\/\/[a-z2-7]+\.ipfs\.localhost:\d+\//);

  // An ENS name whose content is on IPNS: the page is shown in the sandboxed frame.
  newTab(id, 2);
  await sleep(300);
  typeInUrlBar(id, 'blog.eth');
  await until('the IPNS navigation', () => app.output.includes('nav: domain=blog.eth'), 20000);
  await waitForColour(id, area, ORANGE, 'the IPNS page to show in the frame');
  assertFills(shot('ipns-frame'), area, ORANGE, 'the frame covers the content area');
  assert.match(app.output, /nav: domain=blog\.eth .*content_system=ipns render=blob/);

  // Names of the on-chain registries, in a fourth tab: an Unstoppable Domains name read from its
  // first chain, then a Freename name its API does not know, read from the registry's chains.
  newTab(id, 3);
  await sleep(300);
  typeInUrlBar(id, 'site.x');
  await until('the Unstoppable navigation', () => app.output.includes('nav: domain=site.x'), 20000);
  area = contentArea(id, app.output);
  await waitForColour(id, area, PINK, 'the Unstoppable page to show');
  assertFills(shot('unstoppable-page'), area, PINK, 'the Unstoppable page covers the content area');
  assert.match(app.output, /nav: domain=site\.x path=\/ system=ud content_system=ipfs render=webview/);
  typeInUrlBar(id, 'shop.token');
  await until('the Freename navigation', () => app.output.includes('nav: domain=shop.token'), 20000);
  await waitForColour(id, area, CYAN, 'the Freename page to show');
  assertFills(shot('freename-page'), area, CYAN, 'the Freename page covers the content area');
  assert.match(app.output, /Freename on-chain resolved shop\.token on \w+ → Ipfs/);

  // A name no registry knows, after every naming system that takes .eth said so: the error view
  // in place of the tab's page, and no page of the other tabs over it.
  typeInUrlBar(id, 'nowhere.eth');
  await until('the failed navigation', () => app.output.includes('Navigating to domain=nowhere.eth'), 20000);
  await until('the fall-through to Freename', () => app.output.includes('Freename API 404 for nowhere.eth on a non-Freename TLD'), 20000);
  await sleep(1500);
  const errorView = shot('error-view');
  const centre = pixel(errorView, Math.round((area.left + area.right) / 2), Math.round((area.top + area.bottom) / 2));
  assert.ok(!PAGE_COLOURS.some((c) => near(centre, c)), 'a page covers the error view');
  assert.ok(difference(newTabPage, errorView, area) > 500, 'the content area still shows the new-tab page');

  // Close at once: only the page's save before closing can have written the last tab.
  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, `the app did not end by its close button:\n${app.output}`);
  assert.deepEqual(sessionTabs(home), ['shop.com', 'site.eth', 'blog.eth', 'nowhere.eth']);

  // Again over the same data: four tabs, the first one resolved and shown.
  app = launch();
  id = await until('the NERIM window again', findWindow);
  await until('the first tab navigating again', () => app.output.includes('nav: domain=shop.com'), 30000);
  await until('the content webview placed again', () => /content webview \d+ bounds/.test(app.output), 20000);
  area = contentArea(id, app.output);
  await waitForColour(id, area, GREEN, 'the restored web page to show');
  const restored = shot('restored');
  assertFills(restored, area, GREEN, 'the restored page covers the content area');
  const tabTop = onScreen(id, [0, 10])[1];
  const slot = (i) => onScreen(id, [8 + i * 201 + 30, 0])[0];  // past the tab's icon
  for (let i = 0; i < 4; i++) assert.ok(colours(restored, [slot(i), tabTop], 120, 20) > 4, `tab ${i + 1} is not back`);
  // Between the new-tab button after the fourth tab and the window's buttons: the bare tab bar.
  assert.ok(colours(restored, [onScreen(id, [8 + 4 * 201 + 4 + 28 + 2, 0])[0], tabTop], 26, 20) <= 2, 'more tabs than were saved');
  assert.ok(!app.output.includes('nav: domain=site.eth'), 'only the first restored tab resolves');
  await keysFromAWebPage(app, id, area);

  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);
});

test('the app refuses to start with an endpoint file it cannot use', async () => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  const home = mkdtempSync(join(tmpdir(), 'nerim-browse-'));
  const file = join(home, 'endpoints.json');
  writeFileSync(file, JSON.stringify({ doh_endpoint: 'http://127.0.0.1:1/dns-query', ipfs_gateways: [] }));
  const app = startApp({ home, env: { NERIM_TEST_ENDPOINTS: file } });
  await ended(app);
  assert.equal(app.exit?.code, 101, app.output);
  assert.match(app.output, /start-up failed while reading the test endpoints: NERIM_TEST_ENDPOINTS: .*endpoints\.json: unknown key "ipfs_gateways"/);
  assert.equal(findWindow(), null);
});

// Handshake names in the real program: a HIP-5 name on IPFS, a name whose Handshake DoH answer
// names IPFS content, and one known only to its own nameservers, reached by the referral walk.
// The DoH names come first: once the Handshake DoH fails, every question goes to the walk.
const PURPLE = [0xaa, 0x00, 0xff];  // app.hns, through its HIP-5 registry
const TEAL = [0x00, 0xbf, 0xa5];    // blog.walk, through Handshake DNS over HTTPS
const YELLOW = [0xff, 0xd6, 0x00];  // deep.sub.walk, through the referral walk

test('Handshake names show their pages: a HIP-5 registry, Handshake DNS over HTTPS and the referral walk', async (t) => {
  const { launch } = await browsingSetUp(t, { artifacts, name: 'browse-hns' });
  const app = launch();
  const id = await windowOf(app);

  const steps = [
    ['app.hns', PURPLE, 'hns-hip5'],
    ['blog.walk', TEAL, 'hns-doh'],
    ['deep.sub.walk', YELLOW, 'hns-walk'],
  ];
  for (const [i, [name, colour, what]] of steps.entries()) {
    if (i > 0) {
      newTab(id, i);
      await sleep(300);
    }
    typeInUrlBar(id, name);
    await until(`the navigation to ${name}`, () => app.output.includes(`nav: domain=${name}`), 40000);
    assert.match(app.output, new RegExp(`nav: domain=${name.replaceAll('.', '\\.')} .*system=hns`));
    await until('the content webview placed', () => /content webview \d+ bounds/.test(app.output), 20000);
    const area = contentArea(id, app.output);
    await waitForColour(id, area, colour, `the page of ${name} to show`);
    assertFills(shot(what), area, colour, `the page of ${name} covers the content area`);
  }
  assert.match(app.output, /HNS deep\.sub\.walk \(type 16\): answered via chain fallback/);

  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);
});

// kiv names in the real program: a content hash on IPFS, and a name whose owner-signed manifest
// makes it an agent shown in the agent view.
const BACKGROUND = [0x14, 0x14, 0x14];  // the shell page's own background
const CARD = [0x1a, 0x1a, 0x1a];        // the agent card's ground
const AGENT_ICON = [0x7c, 0x6b, 0xbd];  // the icon of an agent without one of its own

test('a kiv name shows its IPFS page and an agent name its agent card, not an error', async (t) => {
  const { launch } = await browsingSetUp(t, { artifacts, name: 'browse-kiv' });
  const app = launch();
  const id = await windowOf(app);
  const newTabPage = shot('kiv-new-tab');

  typeInUrlBar(id, 'site.kiv');
  await until('the kiv navigation', () => app.output.includes('nav: domain=site.kiv'), 20000);
  await until('the content webview placed', () => /content webview \d+ bounds/.test(app.output), 20000);
  const area = contentArea(id, app.output);
  await waitForColour(id, area, PINK, 'the page of site.kiv to show');
  assertFills(shot('kiv-site'), area, PINK, 'the page of site.kiv covers the content area');

  newTab(id, 1);
  await sleep(300);
  typeInUrlBar(id, 'helper.kiv');
  await until('the agent card', () => app.output.includes('KIV resolved helper.kiv \u2192 agent card (verified=true)'), 20000);
  await until('the agent navigation', () => app.output.includes('nav: domain=helper.kiv'), 20000);
  await sleep(1500);
  // The agent view: the shell page's background around the card, whose own lighter ground
  // starts 48 px below the view's top, centred; not the new-tab page.
  const agentView = shot('kiv-agent-view');
  const middle = Math.round((area.left + area.right) / 2);
  assert.ok(near(pixel(agentView, area.left + 8, area.top + 8), BACKGROUND), 'the agent view does not show');
  assert.ok(near(pixel(agentView, middle, area.top + 60), CARD), 'the agent card does not show');
  assert.ok(difference(newTabPage, agentView, area) > 500, 'the content area still shows the new-tab page');
  assert.doesNotMatch(app.output, /nav: domain=helper\.kiv.*error|Domain not found: helper\.kiv/);

  // The agent's tab, sent to a name that fails, keeps no icon of the agent.
  const secondTab = (() => {
    const [left, top] = onScreen(id, [8 + 201, 4]);
    return { left, top, right: left + 200, bottom: top + 28 };
  })();
  assert.ok(boxOf(agentView, AGENT_ICON, secondTab, 4), 'the agent\u2019s icon in its tab');
  typeInUrlBar(id, 'nowhere.eth');
  await until('the failed navigation', () => app.output.includes('nav: nowhere.eth failed at'), 30000);
  await sleep(1500);
  const failed = shot('kiv-agent-tab-failed');
  assert.equal(boxOf(failed, AGENT_ICON, secondTab, 4), null, 'the failed tab still shows the agent\u2019s icon');

  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);
});

// The text of every file below `dir`, one after another.
function filesBelow(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => readFileSync(join(entry.parentPath ?? entry.path, entry.name), 'utf8'));
}

const RED = [0xff, 0x17, 0x44];  // the link block at the top left of pushy.eth's page and of shop.com/links.html
const NOTICE = [0x16, 0x18, 0x1d];  // the ground of the notice a page shows when a file is not downloaded

test('a page in the sandboxed frame opens a tab only by the user\u2019s click, a web page\u2019s menu opens a link in a tab, no file is downloaded, and a typed password or a peer\u2019s line break reaches neither the log nor the stores', async (t) => {
  const env = { SPDLOG_LEVEL: 'info,nerim::platform::gtk=debug,nerim::commands=debug,nerim::content_webviews=debug' };
  const { home, launch } = await browsingSetUp(t, { artifacts, name: 'browse-frame', env });
  const app = launch();
  const id = await windowOf(app);
  const dropped = () => app.output.split("New-window request from the sandboxed frame dropped: not the user's own action").length - 1;
  const opened = () => /New-window request from the sandboxed frame ->|Navigating to domain=shop\.com/.test(app.output);

  // A pasted name with a password reaches pushy.eth, whose page asks for tabs at load (a message
  // and a window.open of its own) and from a timer: three requests dropped, no tab.
  typeInUrlBar(id, 'alice:SECR?ET4@pushy.eth');
  await until('the frame navigation', () => app.output.includes('nav: domain=pushy.eth '), 20000);
  await until('the page\u2019s three requests', () => dropped() >= 3 || opened(), 20000);
  assert.equal(opened(), false, 'a tab was opened without a click');

  // Back on its tab, the page is shown again and asks again: dropped again.
  newTab(id, 1);
  await sleep(300);
  click(onScreen(id, [8 + 100, TAB_BAR - 4 - 14]));
  await until('the page asking again on its tab', () => dropped() >= 6 || opened(), 20000);
  // A search of the page is the user's key in the shell, not in the frame: the page, asked to
  // find, asks for tabs twice more, and both are dropped.
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+f');
  x('xdotool', 'type', '--delay', '15', 'needle');
  x('xdotool', 'key', 'Return');
  await until('the page asking when told to find', () => dropped() >= 8 || opened(), 20000);
  await sleep(500);
  assert.equal(opened(), false, 'a tab was opened without a click in the frame');
  x('xdotool', 'key', 'Escape');

  // The user's own click on its link opens the link in a tab of its own.
  const block = onScreen(id, [200, TAB_BAR + TOOLBAR + 75]);
  const file = join(artifacts, 'frame-poll.png');
  await until('the framed page to show', () => near(pixel(screenshot(file), ...block), RED), 20000);
  shot('frame-no-tab');
  click(block);
  await until('the tab the click opened', () => app.output.includes('New-window request from the sandboxed frame -> https://shop.com/'), 20000);
  await until('the tab navigating', () => app.output.includes('nav: domain=shop.com '), 20000);
  await until('the content webview placed', () => /content webview \d+ bounds/.test(app.output), 20000);
  await waitForColour(id, contentArea(id, app.output), GREEN, 'the opened page to show');

  // A web page's own menu opens a link in a tab of its own, the user's choice: its second item.
  typeInUrlBar(id, 'shop.com/links.html');
  const area = contentArea(id, app.output);
  const linkBlock = [area.left + 200, area.top + 75];
  const fileBlock = [area.left + 200, area.top + 225];
  await until('the page of links to show', () => near(pixel(screenshot(file), ...linkBlock), RED), 20000);
  x('xdotool', 'mousemove', ...linkBlock.map(String), 'click', '3');
  await sleep(1000);
  shot('page-menu-on-a-link');
  x('xdotool', 'key', 'Down', 'Down', 'Return');
  await until('the tab the page\u2019s menu opened', () => /New-window request from tab \d+ -> https:\/\/shop\.com\/\n/.test(app.output), 20000);
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+w');
  await until('the page of links back', () => near(pixel(screenshot(file), ...linkBlock), RED), 20000);

  // A file the page cannot show, and one its server sends to be saved: neither is saved, and the
  // page says so.
  click(fileBlock);
  await until('the archive refused', () => app.output.includes('did not download https://shop.com/file.zip'), 20000);
  const noticeAt = [Math.round((area.left + area.right) / 2), area.top + 20];
  await until('the notice on the page', () => near(pixel(screenshot(file), ...noticeAt), NOTICE), 20000);
  shot('download-refused');
  typeInUrlBar(id, 'shop.com/report.txt');
  await until('the attachment refused', () => app.output.includes('did not download https://shop.com/report.txt'), 20000);
  assert.equal(x('find', home, '-name', 'report.txt', '-o', '-name', 'file.zip').trim(), '', 'a file was saved');

  // A peer's error text with a line break and a terminal code of its own.
  typeInUrlBar(id, 'evil.eth');
  await until('the failed navigation', () => /nav: evil\.eth failed at resolve/.test(app.output), 40000);
  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, app.output);

  const logs = join(home, 'state', 'ai.nerim.browser', 'logs');
  const log = filesBelow(logs).join('');
  assert.match(log, /evil\\nFAKE 2099 INFO injected\\x1b\[31m/);
  const lines = log.split('\n').filter(Boolean);
  assert.ok(lines.every((line) => /^\d{4}-\d\d-\d\dT[\d:.]+Z /.test(line)), 'a line of the log was not written by the log');
  assert.ok(!log.includes('\x1b'), 'a terminal code in the log');
  for (const [what, text] of [['the log', log], ['the terminal', app.output], ...filesBelow(join(home, 'data')).map((f) => ['a store', f])])
    assert.ok(!text.includes('SECR'), `the password reached ${what}`);
  assert.deepEqual(sessionTabs(home), ['pushy.eth', 'evil.eth']);
});
