// The star, the drawers, the new-tab page and find over the real back end: the test host runs
// the app's command table and stores (files seeded in its data directory) on the fake platform,
// which records what the content webviews were asked to do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserAndDeadPeerForSuite, openShellPage, startTestHost, argsOfCalls, loopbackEndpoints } from './shell-page-harness.mjs';

// Every naming system and gateway the host could ask is the suite's dead peer.
const suite = browserAndDeadPeerForSuite();

const DAY = 86400000;

// A test host over a data directory holding `stores` (file name → document), with the page
// started on it. `close` ends both and removes the directory.
async function pageOnHost(stores = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'nerim-drawers-'));
  const storeDir = join(dataDir, 'ai.nerim.browser');
  mkdirSync(storeDir, { recursive: true });
  for (const [file, document] of Object.entries(stores)) writeFileSync(join(storeDir, file), JSON.stringify(document));
  const dead = `http://127.0.0.1:${suite.deadPeer.address().port}`;
  const endpoints = join(dataDir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify({
    ...loopbackEndpoints(dead), ipfs_public_gateways: [dead],
    ipfs_repo: join(dataDir, 'no-ipfs-repo'), arweave_gateways: [dead],
  }));
  const host = await startTestHost({ dataDir, env: { NERIM_TEST_ENDPOINTS: endpoints } });
  const page = await openShellPage(suite.context, { host });
  await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
  return {
    page, host,
    async close() {
      await page.close();
      await host.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const entry = (domain, path, title, lastVisited, visitCount = 1, favicon = null) => ({
  domain, path, title, favicon, last_visited: lastVisited, visit_count: visitCount,
});

const visible = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)]
  .filter((el) => el.offsetParent !== null).map((el) => el.id || el.className), selector);
const texts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => el.textContent), selector);
const value = async (host, cmd, args) => (await host.invoke(cmd, args)).value;
// What `read` gives once it equals `expected`, or what it gives after some seconds: the page draws
// the host's answers some time after it asked, later on a loaded machine. For a state that differs
// from the one before the step; a step that leaves the state as it was is checked another way.
async function drawn(read, expected, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const seen = await read();
    if (JSON.stringify(seen) === JSON.stringify(expected) || Date.now() > deadline) return seen;
    await new Promise((done) => setTimeout(done, 50));
  }
}

test('a starred page is in the store, in the bookmarks drawer and on the new-tab page', async () => {
  const { page, host, close } = await pageOnHost();
  try {
    await page.evaluate(() => {
      Object.assign(__nerimTest.getActiveTab(), { domain: 'shop.com', title: 'Shop', favicon: 'https://shop.com/i.png', isWelcome: false });
      return __nerimTest.updateBookmarkStar();
    });
    await page.click('#btn-bookmark');
    await page.waitForFunction(() => document.getElementById('btn-bookmark').classList.contains('bookmarked'));
    assert.deepEqual((await value(host, 'get_bookmarks')).map((b) => [b.domain, b.title, b.favicon]),
      [['shop.com', 'Shop', 'https://shop.com/i.png']]);

    await page.keyboard.press('Control+b');
    await page.waitForSelector('#bookmarks-list .place-row');
    assert.deepEqual(await texts(page, '#bookmarks-list .place-title, #bookmarks-list .place-address'), ['Shop', 'shop.com']);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+t');
    await page.waitForSelector('#ntp-bookmarks:not(.hidden) .ntp-tile');
    assert.deepEqual(await texts(page, '#ntp-bookmarks .ntp-tile-label'), ['Shop']);

    // Unstarring from the drawer's removal mark.
    await page.evaluate(() => {
      __nerimTest.switchTab(__nerimTest.tabs[0].id);
      document.getElementById('bookmarks-list').replaceChildren();
    });
    await page.keyboard.press('Control+b');
    await page.click('#bookmarks-list .place-remove');
    await page.waitForFunction(() => !document.getElementById('btn-bookmark').classList.contains('bookmarked'));
    assert.deepEqual(await value(host, 'get_bookmarks'), []);
    assert.deepEqual(await texts(page, '#bookmarks-empty'), ['No bookmarks yet']);
    assert.equal(await page.evaluate(() => document.getElementById('bookmarks-empty').classList.contains('hidden')), false);
  } finally {
    await close();
  }
});

test('the new-tab page: nothing stored shows the logo and the tagline only', async () => {
  const { page, close } = await pageOnHost();
  try {
    await page.waitForFunction(() => window.__nerimHost.calls.some((c) => c.cmd === 'get_frequent_visited'));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
    assert.deepEqual(await visible(page, '#welcome img, #welcome p, #welcome section'), ['welcome-logo', 'ntp-tagline']);
    assert.deepEqual(await page.evaluate(() => {
      const logo = document.querySelector('#welcome .welcome-logo');
      return [logo.getAttribute('src'), logo.alt, logo.getBoundingClientRect().width];
    }), ['nerim-logo-text.svg', 'NERIM', 160]);
    assert.deepEqual(await texts(page, '.ntp-tagline'),
      ['A browser for the ordinary web, the decentralised web and the web of AI agents.']);
  } finally {
    await close();
  }
});

test('the new-tab page: eight of ten bookmarks, frequent tiles and recent rows with their removals', async () => {
  const now = Date.now();
  const bookmarks = Array.from({ length: 10 }, (_, i) => ({
    domain: `b${i}.eth`, title: i === 3 ? '' : `Bookmark ${i}`, favicon: null, created_at: now - 1000 + i }));
  const { page, host, close } = await pageOnHost({
    'bookmarks.json': { bookmarks },
    'history.json': {
      entries: [
        entry('often.com', '/', 'Often', now - 1000, 5, 'http://bafyicon.ipfs.localhost:1/favicon.ico'),
        entry('often.com', '/docs', 'Often docs', now - 2000, 2),
        entry('other.com', '/', 'Other', now - 3 * DAY, 1),
      ],
    },
  });
  const frequent = async () => (await value(host, 'get_frequent_visited')).map((f) => [f.domain, f.visit_count]);
  const recent = () => texts(page, '#ntp-recent .place-address');
  const reloaded = async (click) => {
    await page.evaluate(() => { window.__nerimHost.calls.length = 0; });
    await click();
    await page.waitForFunction(() => window.__nerimHost.calls.some((c) => c.cmd === 'get_frequent_visited'));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
  };
  try {
    await page.waitForSelector('#ntp-recent:not(.hidden) .place-row');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
    const tiles = ['Bookmark 0', 'Bookmark 1', 'Bookmark 2', 'b3.eth', 'Bookmark 4', 'Bookmark 5', 'Bookmark 6', 'Bookmark 7'];
    assert.deepEqual(await drawn(() => texts(page, '#ntp-bookmarks .ntp-tile-label'), tiles), tiles);
    assert.deepEqual(await texts(page, '.ntp-heading'), ['Bookmarks', 'Frequently Visited', 'Recent']);
    assert.deepEqual(await drawn(() => texts(page, '#ntp-frequent .ntp-tile-label'), ['Often', 'Other']), ['Often', 'Other']);
    assert.deepEqual(await drawn(recent, ['often.com', 'often.com', 'other.com']), ['often.com', 'often.com', 'other.com']);
    // The icon does not load here; the address it was asked at is what counts.
    const port = await page.evaluate(() => {
      window.__icons = [];
      document.addEventListener('error', (e) => { if (e.target instanceof HTMLImageElement) window.__icons.push(e.target.src); }, true);
      __nerimTest.loadNewTabPage();
      return __nerimTest.gatewayPort;
    });
    await page.waitForFunction(() => window.__icons.length > 0);
    assert.deepEqual(await page.evaluate(() => [...new Set(window.__icons)]), [`http://bafyicon.ipfs.localhost:${port}/favicon.ico`],
      'a stored loopback-gateway icon is drawn with the current port');

    // Rows open the domain with the path unless it is "/".
    await page.click('#ntp-recent .place-row:nth-child(2)');
    await page.waitForFunction(() => window.__nerimHost.calls.some((c) => c.cmd === 'navigate_to_domain'));
    await page.evaluate(() => __nerimTest.createTab(undefined, true));
    await page.click('#ntp-recent .place-row:nth-child(1)');
    await page.waitForFunction(() => window.__nerimHost.calls.filter((c) => c.cmd === 'navigate_to_domain').length === 2);
    assert.deepEqual(await argsOfCalls(page, 'navigate_to_domain'),
      [{ domain: 'often.com', path: '/docs' }, { domain: 'often.com', path: '/' }]);
    await page.evaluate(() => __nerimTest.createTab(undefined, true));

    // Hiding a recent visit keeps its count for the frequent tile.
    await page.waitForSelector('#ntp-recent:not(.hidden) .place-row');
    await reloaded(() => page.click('#ntp-recent .place-row:nth-child(1) .place-remove'));
    assert.deepEqual(await drawn(recent, ['often.com', 'other.com']), ['often.com', 'other.com']);
    assert.deepEqual(await frequent(), [['often.com', 7], ['other.com', 1]]);
    assert.deepEqual(await drawn(() => texts(page, '#ntp-frequent .ntp-tile-label'), ['Often docs', 'Other']), ['Often docs', 'Other'],
      'the tile takes its title from the domain’s newest entry left');

    // Removing a frequent tile removes the domain's recent rows too.
    // The mark shows on hover.
    await page.hover('#ntp-frequent .ntp-tile:nth-child(1)');
    await reloaded(() => page.click('#ntp-frequent .ntp-tile:nth-child(1) .place-remove'));
    assert.deepEqual(await drawn(recent, ['other.com']), ['other.com']);
    assert.deepEqual(await frequent(), [['other.com', 1]]);
    assert.deepEqual(await argsOfCalls(page, 'navigate_to_domain'), [], 'a removal mark never opens its tile or row');
  } finally {
    await close();
  }
});

test('history search goes through the store\u2019s Unicode lower-casing; Clear empties the drawer and the new-tab page', async () => {
  const now = Date.now();
  const { page, host, close } = await pageOnHost({
    'history.json': {
      entries: [
        entry('myth.eth', '/', '\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3', now - 1000),
        entry('city.com', '/tr', '\u0130STANBUL', now - 2000),
      ],
    },
  });
  try {
    await page.keyboard.press('Control+h');
    await page.waitForSelector('#history-list .place-row');
    // The drawer draws a search's answer once it has come: wait for that answer, not for a time.
    await page.evaluate(() => {
      window.__answered = new Set();
      document.addEventListener('nerim:answer', (e) => window.__answered.add(JSON.parse(e.detail).id));
    });
    const cases = [
      ['\u03a3\u03a5\u03a6\u039f\u03a3', ['myth.eth']],   // final sigma on both sides
      ['\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2', ['myth.eth']],
      ['i\u0307stanbul', ['city.com/tr']],
      ['MYTH', ['myth.eth']],
      ['sisyphus', []],
    ];
    for (const [query, found] of cases) {
      await page.fill('#history-search', query);
      await page.waitForFunction((q) => window.__nerimHost.calls.some((c) => c.cmd === 'search_history' && c.args.query === q
        && window.__answered.has(c.id)), query);
      await page.evaluate(() => new Promise((done) => setTimeout(done, 150)));
      assert.deepEqual(await texts(page, '#history-list .place-address'), found, query);
      if (!found.length) assert.deepEqual(await texts(page, '#history-empty'), ['No matches found']);
    }

    await page.fill('#history-search', '');
    await page.waitForSelector('#history-list .place-row');
    await page.waitForSelector('#ntp-recent:not(.hidden)');
    await page.click('#btn-clear-history');
    await page.waitForFunction(() => !document.getElementById('history-empty').classList.contains('hidden'));
    await page.waitForSelector('#ntp-recent.hidden', { state: 'attached' });
    assert.deepEqual([await texts(page, '#history-empty'), await value(host, 'get_history', {})], [['No history yet'], []]);
    assert.deepEqual(await visible(page, '#welcome section'), []);
  } finally {
    await close();
  }
});

test('over a web page: find reaches the page escaped, the find bar pushes it down, the suggestion list hides it', async () => {
  const { page, host, close } = await pageOnHost({
    'bookmarks.json': { bookmarks: [{ domain: 'shop.com', title: 'Shop', favicon: null, created_at: 1 }] },
  });
  try {
    const tabId = await page.evaluate(async () => {
      const tab = __nerimTest.getActiveTab();
      await __nerimTest.invoke('create_content_webview', { tabId: tab.id });
      Object.assign(tab, { domain: 'shop.com', displayMode: 'webview', hasWebview: true, directUrl: 'https://shop.com/', isWelcome: false });
      __nerimTest.switchTab(tab.id);
      return tab.id;
    });
    const calls = async () => (await host.webviews()).find((v) => v.label === `content-${tabId}`).calls;
    // The placements so far, from the (count - 1)th on, once there are `count`.
    const placed = async (count) => {
      for (let i = 0; i < 100; i += 1) {
        const now = (await calls()).filter((c) => c.startsWith('set_'));
        if (now.length >= count) return now.slice(count - 2);
        await new Promise((done) => setTimeout(done, 50));
      }
      throw new Error(`the webview was not placed again: ${JSON.stringify(await calls())}`);
    };
    assert.deepEqual(await placed(2), ['set_position 0,76', 'set_size 1024x692']);

    await page.keyboard.press('Control+f');
    const band = await page.evaluate(() => Math.ceil(document.getElementById('find-bar').getBoundingClientRect().bottom + 8 - 76));
    assert.ok(band > 30 && band < 80, `band ${band}`);
    assert.deepEqual(await placed(4), [`set_position 0,${76 + band}`, `set_size 1024x${692 - band}`]);

    await page.fill('#find-input', 'say "hi" \\ there');
    await page.press('#find-input', 'Enter');
    for (let i = 0; i < 100 && !(await calls()).some((c) => c.startsWith('evaluate_script')); i += 1) {
      await new Promise((done) => setTimeout(done, 50));
    }
    assert.deepEqual((await calls()).filter((c) => c.startsWith('evaluate_script')),
      ['evaluate_script window.__nerimFind && window.__nerimFind("say \\"hi\\" \\\\ there", true)']);
    assert.equal(await page.evaluate(() => document.getElementById('find-count').textContent), '');

    await page.keyboard.press('Escape');
    assert.deepEqual(await placed(6), ['set_position 0,76', 'set_size 1024x692']);

    // The suggestion list would lie under the page: the page goes while the list shows.
    await page.click('#url-bar');
    await page.fill('#url-bar', 'sho');
    await page.waitForSelector('#autocomplete-dropdown:not(.hidden)');
    const hidden = await placed(7);
    assert.match(hidden.at(-1), /^set_position -\d+,-\d+$/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#autocomplete-dropdown.hidden', { state: 'attached' });
    assert.deepEqual(await placed(9), ['set_position 0,76', 'set_size 1024x692']);
  } finally {
    await close();
  }
});
