// Navigation in the shell page, in headless Chromium with a fake back end and a fake clock for
// the loading blur: how typed text becomes a command, the three ways an answer is shown, late
// answers of older navigations, the error view with every title and hint, offline, reload, the
// confirm dialog, and the events of content webviews.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage, argsOfCalls, backEndCalls, contentFrameShowing } from './shell-page-harness.mjs';

let context;
before(async () => {
  context = await launchBrowser();
  // Time runs as usual; tests jump over the 800 ms blur with runFor.
  await context.clock.install();
});
after(async () => { await context?.close(); });

const BLUR_IN_MS = 800;
const CID0 = 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG';
const CID1 = 'bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi';

// Answers of a content page shown in the sandboxed frame, named after what was asked.
const blobAnswers = {
  navigate_to_domain: ({ domain }) => ({ body: `<p>${domain}</p>`, content_type: 'text/html', favicon: null, title: null,
    direct_url: null, agent: null, system: 'ens', content_system: 'ipfs' }),
  fetch_direct: ({ cid }) => ({ body: `<p>${cid}</p>`, content_type: 'text/html', favicon: null, title: null,
    direct_url: null, agent: null, system: null, content_system: 'ipfs' }),
};

// Answers that the test gives itself: each call waits in window.__pending under its domain (or cid).
const heldAnswers = {
  navigate_to_domain: (args) => new Promise((resolve, reject) => {
    (window.__pending ??= {})[args.domain] = { resolve, reject };
  }),
  create_content_webview: () => new Promise((resolve) => { window.__createWebview = resolve; }),
};

const startedPage = (handlers = {}) => startedShellPage(context, handlers);
const callsOf = argsOfCalls;

async function clearCalls(page) {
  await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });
}

// Starts a navigation of the active tab, lets the blur run out and waits for it to settle.
async function go(page, text) {
  await page.evaluate((text) => { window.__nav = __nerimTest.navigate(text); }, text);
  await settle(page);
}

async function settle(page) {
  await page.clock.runFor(BLUR_IN_MS);
  await page.evaluate(() => window.__nav);
}

const shown = (page) => page.evaluate(() => {
  const tab = __nerimTest.getActiveTab();
  const visible = (id) => !document.getElementById(id).classList.contains('hidden');
  const text = (sel) => document.querySelector(sel)?.textContent ?? null;
  return {
    domain: tab.domain, path: tab.path, title: tab.title, favicon: tab.favicon, displayMode: tab.displayMode,
    urlBar: document.getElementById('url-bar').value,
    badge: visible('resolver-badge') ? [text('#resolver-badge'), document.getElementById('resolver-badge').title] : null,
    error: visible('error-overlay') ? {
      title: text('#error-overlay h2'), message: text('#error-overlay .error-message'),
      hint: text('#error-overlay .error-hint'), detail: text('#error-overlay .error-detail'),
      retry: text('#error-overlay .error-retry-btn'),
    } : null,
    welcome: visible('welcome'), agent: visible('agent-view'),
    frame: document.getElementById('content-frame')?.getAttribute('sandbox') ?? null,
    blurred: document.getElementById('content-area').classList.contains('resolving'),
  };
});

test('typed text reaches the back end as the right command, and the tab and URL bar show it', async () => {
  const page = await startedPage(blobAnswers);
  const name = (domain, path) => ['navigate_to_domain', { domain, path }];
  const direct = (protocol, cid, path) => ['fetch_direct', { protocol, cid, path }];
  const cases = [
    // typed, command sent, tab domain and path, URL bar after the answer
    ['example.com', name('example.com', '/'), ['example.com', '/'], 'example.com'],
    ['HTTPS://Example.com/a/b?q=1#f', name('Example.com', '/a/b?q=1#f'), ['Example.com', '/a/b?q=1#f'], 'Example.com/a/b?q=1#f'],
    ['http://vitalik.eth/', name('vitalik.eth', '/'), ['vitalik.eth', '/'], 'vitalik.eth'],
    ['/docs/x', name('/docs/x', '/'), ['/docs/x', '/'], '/docs/x'],
    ['ENS://Vitalik.eth/blog', name('ens://Vitalik.eth', '/blog'), ['ens://Vitalik.eth', '/blog'], 'ens://Vitalik.eth/blog'],
    ['KIV://agent.kiv', name('kiv://agent.kiv', '/'), ['kiv://agent.kiv', '/'], 'kiv://agent.kiv'],
    ['Fn://name.fn/x', name('fn://name.fn', '/x'), ['fn://name.fn', '/x'], 'fn://name.fn/x'],
    [`dns://${CID0}`, name(`dns://${CID0}`, '/'), [`dns://${CID0}`, '/'], `dns://${CID0}`],
    [CID0, direct('ipfs', CID0, '/'), [`ipfs/${CID0}`, ''], `ipfs/${CID0}`],
    [`${CID0}x`, name(`${CID0}x`, '/'), [`${CID0}x`, '/'], `${CID0}x`],
    [`${CID1}/docs/a.html`, direct('ipfs', CID1, '/docs/a.html'), [`ipfs/${CID1}`, ''], `ipfs/${CID1}/docs/a.html`],
    [CID1.slice(0, 58), name(CID1.slice(0, 58), '/'), [CID1.slice(0, 58), '/'], CID1.slice(0, 58)],
    [`ipfs://${CID1}/a`, direct('ipfs', CID1, '/a'), [`ipfs://${CID1}/a`, ''], `ipfs://${CID1}/a`],
    ['ipns/docs.ipfs.tech', direct('ipns', 'docs.ipfs.tech', '/'), ['ipns/docs.ipfs.tech', ''], 'ipns/docs.ipfs.tech'],
    // A pasted user:password@ goes nowhere, whatever the password holds; an "@" in a path stays.
    ['alice:SECRET@vitalik.eth/a', name('vitalik.eth', '/a'), ['vitalik.eth', '/a'], 'vitalik.eth/a'],
    ['alice:SECR?ET4@vitalik.eth', name('vitalik.eth', '/'), ['vitalik.eth', '/'], 'vitalik.eth'],
    ['https://alice:SECR#ET4@vitalik.eth/b', name('vitalik.eth', '/b'), ['vitalik.eth', '/b'], 'vitalik.eth/b'],
    ['ens://alice:SECR/ET4@vitalik.eth/c', name('ens://vitalik.eth', '/c'), ['ens://vitalik.eth', '/c'], 'ens://vitalik.eth/c'],
    ['alice:SE@CR@vitalik.eth/@d', name('vitalik.eth', '/@d'), ['vitalik.eth', '/@d'], 'vitalik.eth/@d'],
    ['medium.com/@alice', name('medium.com', '/@alice'), ['medium.com', '/@alice'], 'medium.com/@alice'],
  ];
  for (const [typed, [cmd, args], [domain, path], urlBar] of cases) {
    await page.evaluate(() => __nerimTest.createTab(undefined, true));
    await clearCalls(page);
    await go(page, typed);
    const sent = (await backEndCalls(page)).filter((c) => c.cmd === 'navigate_to_domain' || c.cmd === 'fetch_direct');
    assert.deepEqual(sent.map((c) => [c.cmd, c.args]), [[cmd, args]], typed);
    const now = await shown(page);
    assert.deepEqual([now.domain, now.path, now.urlBar], [domain, path, urlBar], typed);
    if (cmd === 'fetch_direct') assert.equal(now.title, `${args.cid.slice(0, 12)}...`, typed);
    assert.equal(now.error, null, typed);
  }

  // The URL form trims what was typed and navigates the active tab.
  await clearCalls(page);
  await page.fill('#url-bar', '  Hns://Welcome.nb/x  ');
  await page.press('#url-bar', 'Enter');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'hns://Welcome.nb', path: '/x' }]);
  await page.close();
});

test('an answer is shown in the content webview, as an agent card, or in the sandboxed frame as UTF-8', async () => {
  const page = await startedPage({
    navigate_to_domain: ({ domain }) => ({
      'example.com': { body: '', content_type: 'text/html', favicon: 'https://example.com/favicon.ico', title: 'Example Domain',
        direct_url: 'https://example.com/', agent: null, system: 'dns', content_system: 'http' },
      'agent.kiv': { body: '', content_type: 'application/json', favicon: null, title: 'Helper',
        direct_url: 'https://agent.example/', agent: { version: 3, name: 'Helper', icon: null, endpoints: [] },
        system: 'kiv', content_system: 'agent' },
      'old.eth': { body: '<!doctype html><p>caf\u00e9 \u2013 \u00fc</p>', content_type: 'text/html; charset=windows-1252',
        favicon: null, title: '/ipfs/bafyold/', direct_url: null, agent: null, system: 'ens', content_system: 'ipfs' },
    })[domain],
  });
  const tabId = await page.evaluate(() => {
    window.__loads = [];
    document.addEventListener('active-tab-changed', (e) => window.__loads.push(e.detail));
    return __nerimTest.getActiveTab().id;
  });

  // Looked at as the navigation starts: the clock runs as usual, and on a slow machine the blur
  // may have run out before another look.
  const blurred = await page.evaluate(() => {
    window.__nav = __nerimTest.navigate('example.com');
    return document.getElementById('content-area').classList.contains('resolving');
  });
  assert.equal(blurred, true, 'the content area blurs while the name resolves');
  await settle(page);
  await page.waitForFunction(() => !document.getElementById('content-area').classList.contains('resolving'));
  const webview = (await backEndCalls(page)).filter((c) => c.cmd?.includes('content_webview')).map((c) => [c.cmd, c.args]);
  assert.deepEqual(webview, [
    ['create_content_webview', { tabId }],
    ['navigate_content_webview', { tabId, url: 'https://example.com/' }],
    ['show_content_webview', { tabId, visible: true, x: 0, y: 76, width: 1024, height: 692 }],
  ]);
  let now = await shown(page);
  assert.deepEqual([now.displayMode, now.title, now.favicon, now.welcome, now.badge],
    ['webview', 'Example Domain', 'https://example.com/favicon.ico', false, ['DNS', 'Resolved via dns']]);
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().httpOrigin, __nerimTest.getActiveTab().contentSystem]),
    ['https://example.com', 'http']);
  assert.deepEqual(await page.evaluate(() => window.__loads), [{ tabId, reason: 'load' }]);

  await clearCalls(page);
  await go(page, 'agent.kiv');
  assert.deepEqual(await callsOf(page, 'destroy_content_webview'), [{ tabId }], 'the agent card replaces the webview');
  assert.deepEqual(await callsOf(page, 'navigate_content_webview'), []);
  now = await shown(page);
  assert.deepEqual([now.displayMode, now.agent, now.frame, now.title, now.badge?.[0]], ['agent', true, null, 'Helper', 'KIV']);
  assert.equal(now.favicon, await page.evaluate(() => __nerimTest.DEFAULT_AGENT_ICON));
  assert.match(now.favicon, /^data:image\/svg\+xml,.*circle.*%237c6bbd/);
  const tabIcon = () => page.evaluate(() => document.querySelector('.tab.active .tab-icon')?.getAttribute('src') ?? null);
  assert.equal(await tabIcon(), now.favicon);

  // A failed navigation of the tab shows no icon of the agent (or page) it showed before.
  await go(page, 'missing.eth');
  assert.deepEqual([(await shown(page)).favicon, await tabIcon()], [null, null]);

  await go(page, 'old.eth');
  now = await shown(page);
  assert.deepEqual([now.displayMode, now.agent, now.frame, now.title],
    ['blob', false, 'allow-scripts allow-forms allow-popups allow-modals', 'old.eth'],
    'a directory listing\u2019s title is not taken');
  const frame = await contentFrameShowing(page, await page.evaluate(() => __nerimTest.getActiveTab().blobUrl));
  assert.deepEqual(await frame.evaluate(() => [document.characterSet, document.body.innerText]),
    ['UTF-8', 'caf\u00e9 \u2013 \u00fc']);

  // A newer page in the frame releases the blob of the older one.
  const oldBlob = await page.evaluate(() => __nerimTest.getActiveTab().blobUrl);
  await go(page, 'old.eth');
  assert.equal(await page.evaluate((url) => fetch(url).then(() => 'alive', () => 'revoked'), oldBlob), 'revoked');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#content-frame').length), 1);
  await page.close();
});

test('a page opened from the URL bar takes the keys typed next, unless it failed or the focus went elsewhere', async () => {
  const page = await startedPage({
    ...heldAnswers,
    get_bookmarks: () => [{ domain: 'web.com', title: 'Web', favicon: null, created_at: 1 }],
    search_history: () => [],
  });
  const web = { body: '', content_type: 'text/html', favicon: null, title: null, direct_url: 'https://web.com/', agent: null,
    system: 'dns', content_system: 'http' };
  const blob = { ...web, body: '<p>ipfs</p>', direct_url: null, system: 'ens', content_system: 'ipfs' };
  const focusOf = () => page.evaluate(() => document.activeElement.id);
  // Enter in the URL bar (or on a suggestion chosen with the arrows); then, before the answer,
  // what the user does meanwhile.
  // The back end gives a web page the focus (focus_content_webview); the other cases stay in the
  // shell page, whose focused element is then checked.
  const cases = [
    // name, answer, meanwhile, focus_content_webview sent, element focused in the shell page after
    ['web.com', { value: web }, null, true, null],
    ['frame.eth', { value: blob }, null, false, ''],
    ['web.com', { value: web }, () => page.evaluate(() => document.activeElement.blur()), false, ''],
    ['gone.eth', { error: { stage: 'resolve', message: 'Domain not found: gone.eth', system: null, content: null } }, null,
      false, 'url-bar'],
    ['suggested', { value: web }, null, true, null],
  ];
  for (const [name, answer, meanwhile, focusesPage, focused] of cases) {
    await page.evaluate(() => __nerimTest.createTab(undefined, true));
    await clearCalls(page);
    if (name === 'suggested') {
      await page.fill('#url-bar', 'we');
      await page.waitForSelector('#autocomplete-dropdown:not(.hidden)');
      await page.press('#url-bar', 'ArrowDown');
    } else {
      await page.fill('#url-bar', name);
    }
    await page.press('#url-bar', 'Enter');
    const domain = name === 'suggested' ? 'web.com' : name;
    await page.waitForFunction((domain) => window.__pending?.[domain], domain);
    if (meanwhile) await meanwhile();
    await page.evaluate(([domain, { value, error }]) => {
      const held = window.__pending[domain];
      delete window.__pending[domain];
      if (error) held.reject(error);
      else held.resolve(value);
    }, [domain, answer]);
    if (answer.value?.direct_url) {
      await page.waitForFunction(() => window.__createWebview);
      await page.evaluate(() => { window.__createWebview(null); window.__createWebview = null; });
    }
    await page.clock.runFor(BLUR_IN_MS);
    await page.waitForFunction(() => !document.getElementById('content-area').classList.contains('resolving'));
    const tabId = await page.evaluate(() => __nerimTest.getActiveTab().id);
    assert.deepEqual(await callsOf(page, 'focus_content_webview'), focusesPage ? [{ tabId }] : [], name);
    if (focused !== null) assert.equal(await focusOf(), focused, name);
  }
  await page.close();
});

test('an answer that arrives after a newer navigation of the tab changes nothing but the blur', async () => {
  const page = await startedPage(heldAnswers);
  const answer = (domain, value) => page.evaluate(([domain, value]) => window.__pending[domain].resolve(value), [domain, value]);
  const fail = (domain, value) => page.evaluate(([domain, value]) => window.__pending[domain].reject(value), [domain, value]);
  const blob = (title) => ({ body: `<p>${title}</p>`, content_type: 'text/html', favicon: null, title, direct_url: null,
    agent: null, system: 'ens', content_system: 'ipfs' });

  await page.evaluate(() => { window.__slow = __nerimTest.navigate('slow.eth'); window.__slow2 = __nerimTest.navigate('slow2.eth'); });
  await page.evaluate(() => { window.__nav = __nerimTest.navigate('fast.eth'); });
  await answer('fast.eth', blob('Fast'));
  await settle(page);
  await page.waitForFunction(() => !document.getElementById('content-area').classList.contains('resolving'));
  const fast = await shown(page);
  await clearCalls(page);

  await page.evaluate(() => document.getElementById('content-area').classList.add('resolving'));
  await answer('slow.eth', { ...blob('Slow'), direct_url: 'https://slow.example/' });
  await fail('slow2.eth', { stage: 'resolve', message: 'Domain not found: slow2.eth', system: null, content: null });
  await page.clock.runFor(BLUR_IN_MS);
  await page.evaluate(() => Promise.all([window.__slow, window.__slow2]));
  await page.waitForFunction(() => !document.getElementById('content-area').classList.contains('resolving'));
  assert.deepEqual(await shown(page), { ...fast, blurred: false });
  assert.deepEqual((await backEndCalls(page)).map((c) => c.cmd).filter((cmd) => cmd !== 'save_session'), []);
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().navHistory, __nerimTest.getActiveTab().navError]),
    [[{ domain: 'fast.eth', path: '/' }], null]);
  await page.close();
});

test('every failure shows its title, message, hint and detail, and the badge follows the answering system', async () => {
  const page = await startedPage({
    navigate_to_domain: () => { throw window.__failWith; },
    fetch_direct: () => { throw window.__failWith; },
  });
  const gateway = 'The content gateway may be down or slow. Try again in a moment.';
  const site = 'The web site may be down or slow. Try again in a moment.';
  const notFound = 'Nothing was found at this address: the content may have been removed, or the name may point at the wrong place.';
  const certificate = 'The server\u2019s security certificate was not accepted, so nothing was loaded from it. The address may be wrong, or the connection may be intercepted.';
  const network = 'The server holding the content could not be reached. Check your connection and try again.';
  const malformed = 'This is not a well-formed web address, so nothing was asked of the site. Check the address for mistakes.';
  const ipns = 'IPNS records expire unless their owner republishes them, so this one may have no current record. Try again later, or ask the owner to republish it.';
  const missing = 'This domain may not exist or has no content configured.';
  const fetchFailure = (message, system, content) => ({ stage: 'fetch', message, system, content });
  const resolveFailure = (message) => ({ stage: 'resolve', message, system: null, content: null });
  const couldNot = 'Couldn\u2019t load the content';
  const cases = [
    // what failed, typed, title, message, hint, detail, badge
    [fetchFailure('bad', null, 'https://a.example/'), 'x.eth', couldNot,
      'x.eth resolved through its naming system to https://a.example/, but the content couldn\u2019t be loaded.', site, 'bad', null],
    // The hint follows the kind of failure the fetch's text tells, whatever the addresses in it say.
    ...[
      ['HTTP status client error (404 Not Found) for url (https://gateway.example/ipfs/x)', `ipfs://${CID1}`, notFound],
      ['https://gateway.example returned HTTP 410', `ipfs://${CID1}`, notFound],
      ['https://gateway.example returned HTTP 404', 'ipns://k51abc', ipns],
      ['error sending request for url (https://shop.com/): SSL: no alternative certificate subject name matches target host name \'shop.com\'',
        'https://shop.com/', certificate],
      ['error sending request for url (https://gw.example/ipfs/x): Failed to connect to gw.example port 443 after 3 ms: Couldn\'t connect to server',
        `ipfs://${CID1}`, network],
      ['error sending request for url (https://notfound.example/): Could not resolve host: notfound.example', 'https://notfound.example/', network],
      ['HTTP status server error (502 Bad Gateway) for url (https://shop.com/)', 'https://shop.com/', site],
      // An address that is not well formed was never sent: no hint about the network or the site.
      ['error sending request for url (https://shop.com/echo?q=a b): URL using bad/illegal format or missing URL',
        'https://shop.com', malformed],
      ['https://a b.example/ is not a valid web address: invalid domain character', 'https://a b.example', malformed],
      ['https://timeout.example returned HTTP 504', `ipfs://${CID1}`, gateway],
      ['all IPFS gateways failed', `ipfs://${CID1}`, gateway],
    ].map(([detail, content, hint]) => [fetchFailure(detail, 'dns', content), 'x.eth', couldNot,
      `x.eth resolved through DNS to ${content}, but the content couldn\u2019t be loaded.`, hint, detail, 'DNS']),
    [fetchFailure('gateway timeout', 'ens', 'ipns://k51abc'), 'x.eth', couldNot,
      'x.eth resolved through ENS to ipns://k51abc, but the content couldn\u2019t be loaded.', ipns, 'gateway timeout', 'ENS'],
    [fetchFailure('HTTP 502', 'kiv', `ipfs://${CID1}`), 'x.eth', couldNot,
      `x.eth resolved through the KIV Registry to ipfs://${CID1}, but the content couldn\u2019t be loaded.`, gateway, 'HTTP 502', 'KIV'],
    [fetchFailure('bad', 'zzz', null), 'x.eth', couldNot,
      'x.eth resolved through zzz to its content, but the content couldn\u2019t be loaded.', gateway, 'bad', null],
    [fetchFailure('bad', 'ud', null), 'x.eth', couldNot,
      'x.eth resolved through Unstoppable Domains to its content, but the content couldn\u2019t be loaded.', gateway, 'bad', 'UD'],
    // A resolution failure after a page that resolved clears the badge.
    [resolveFailure('Domain not found: x.eth'), 'x.eth', 'Resolution Failed', 'Domain not found: x.eth', missing, null, null],
    [resolveFailure('No content hash set for domain: x.eth'), 'x.eth', 'Resolution Failed',
      'No content hash set for domain: x.eth', missing, null, null],
    [resolveFailure('Resolution failed: no resolver set'), 'x.eth', 'Resolution Failed',
      'Resolution failed: no resolver set', missing, null, null],
    [resolveFailure('Resolution failed: request Timed Out'), 'x.eth', 'Resolution Failed',
      'Resolution failed: request Timed Out', 'The request took too long. The resolver or gateway may be slow.', null, null],
    [resolveFailure('Resolution failed: could not connect'), 'x.eth', 'Resolution Failed',
      'Resolution failed: could not connect', 'Could not reach the resolver or content gateway.', null, null],
    [resolveFailure('Resolution failed: malformed answer'), 'x.eth', 'Resolution Failed',
      'Resolution failed: malformed answer', null, null, null],
    ['invalid args `path` for command `navigate_to_domain`', 'x.eth', 'Resolution Failed',
      'invalid args `path` for command `navigate_to_domain`', null, null, null],
    ['IPFS content not found', CID0, 'Fetch Failed', 'IPFS content not found', missing, null, null],
  ];
  for (const [failure, typed, title, message, hint, detail, badge] of cases) {
    await page.evaluate((failure) => { window.__failWith = failure; }, failure);
    await go(page, typed);
    const now = await shown(page);
    assert.deepEqual(now.error, { title, message, hint, detail, retry: 'Retry' }, `${title}: ${message}`);
    assert.equal(now.badge?.[0] ?? null, badge, message);
    assert.equal(now.blurred, false);
    assert.deepEqual(await page.evaluate(() => __nerimTest.getActiveTab().navError),
      { title, message, hint: title === couldNot ? hint : null, detail }, 'the failure is kept with the tab');
  }

  // Shown again when the user comes back to the tab.
  await page.evaluate(() => { const failed = __nerimTest.getActiveTab(); __nerimTest.createTab(undefined, true); __nerimTest.switchTab(failed.id); });
  assert.equal((await shown(page)).error?.title, 'Fetch Failed');
  await page.close();
});

test('Retry navigates to the tab\u2019s domain and path, and is left out without a domain', async () => {
  const page = await startedPage({ navigate_to_domain: () => { throw 'Domain not found: docs.eth'; } });
  await page.evaluate(() => __nerimTest.showError('Resolution Failed', 'Domain not found', null, null));
  assert.equal((await shown(page)).error.retry, null, 'a blank tab has nothing to retry');

  await go(page, 'docs.eth/guide/intro');
  assert.equal((await shown(page)).error.retry, 'Retry');
  await clearCalls(page);
  await page.click('#error-overlay .error-retry-btn');
  await page.clock.runFor(BLUR_IN_MS);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'docs.eth', path: '/guide/intro' }]);
  await page.close();
});

test('offline, a failed navigation reads Offline without detail, but a file that cannot be reloaded keeps its own error', async () => {
  const page = await startedPage({
    navigate_to_domain: () => { throw { stage: 'fetch', message: 'gateway timeout', system: 'ens', content: 'ipfs://x' }; },
    read_markdown_file: () => { throw 'Not a Markdown file: /tmp/notes.txt'; },
  });
  await context.setOffline(true);
  try {
    assert.equal(await page.evaluate(() => navigator.onLine), false);
    await go(page, 'x.eth');
    assert.deepEqual((await shown(page)).error, {
      title: 'Offline', message: 'Unable to reach resolver or content gateway.',
      hint: 'Check your internet connection and try again.', detail: null, retry: 'Retry',
    });

    await page.evaluate(() => {
      const tab = __nerimTest.createTab('notes.md', true);
      Object.assign(tab, { displayMode: 'markdown', mdFilePath: '/tmp/notes.txt', mdFileName: 'notes.md' });
      __nerimTest.switchTab(tab.id);
    });
    await page.click('#btn-reload');
    await page.waitForFunction(() => !document.getElementById('error-overlay').classList.contains('hidden'));
    const error = (await shown(page)).error;
    assert.deepEqual([error.title, error.message], ['Cannot Reload File', 'Not a Markdown file: /tmp/notes.txt']);
  } finally {
    await context.setOffline(false);
  }
  await page.close();
});

test('reload resolves a name or IPFS tab afresh from its exact domain, and reloads a web page in its webview', async () => {
  const page = await startedPage({
    ...blobAnswers,
    navigate_to_domain: ({ domain }) => ({ body: '', content_type: 'text/html', favicon: null, title: null,
      direct_url: domain === 'example.com' ? 'https://www.example.com/start' : null, agent: null, system: 'dns',
      content_system: 'http' }),
  });
  const cases = [
    ['ENS://Nick.eth/blog', [['clear_domain_cache', { domain: 'ens://Nick.eth' }],
      ['navigate_to_domain', { domain: 'ens://Nick.eth', path: '/blog' }]]],
    [CID0, [['clear_domain_cache', { domain: `ipfs/${CID0}` }], ['fetch_direct', { protocol: 'ipfs', cid: CID0, path: '/' }]]],
    ['example.com', [['navigate_content_webview', { tabId: null, url: 'https://www.example.com/start' }]]],
  ];
  for (const [typed, expected] of cases) {
    const tabId = await page.evaluate(() => __nerimTest.createTab(undefined, true).id);
    await go(page, typed);
    await clearCalls(page);
    await page.click('#btn-reload');
    await page.clock.runFor(BLUR_IN_MS);
    await page.waitForFunction((n) => window.__fakeBackEnd.calls.filter((c) => c.kind === 'invoke').length >= n, expected.length);
    const sent = (await backEndCalls(page))
      .filter((c) => c.kind === 'invoke' && c.cmd !== 'show_content_webview' && c.cmd !== 'save_session')
      .map((c) => [c.cmd, c.args]);
    if (expected[0][1].tabId === null) expected[0][1].tabId = tabId;
    assert.deepEqual(sent.slice(0, expected.length), expected, typed);
    assert.ok(!sent.some(([cmd]) => cmd === 'clear_domain_cache') || expected[0][0] === 'clear_domain_cache', typed);
  }
  await page.close();
});

test('the confirm dialog answers by button, key and backdrop, and leaves nothing behind', async () => {
  const page = await startedPage();
  const ask = (labels = {}) => page.evaluate((labels) => {
    window.__answer = __nerimTest.showConfirm({ title: 'Discard Changes', message: 'Reloading <b>replaces</b> edits.', ...labels });
  }, labels);
  const answer = () => page.evaluate(() => window.__answer);
  const cases = [
    ['OK button', () => page.click('#confirm-ok'), true],
    ['Cancel button', () => page.click('#confirm-cancel'), false],
    ['Enter', () => page.keyboard.press('Enter'), true],
    ['Escape', () => page.keyboard.press('Escape'), false],
    ['backdrop', () => page.mouse.click(20, 300), false],
  ];
  for (const [how, act, expected] of cases) {
    await ask();
    const dialog = await page.evaluate(() => ({
      shown: !document.getElementById('confirm-modal').classList.contains('hidden'),
      texts: ['confirm-title', 'confirm-message', 'confirm-ok', 'confirm-cancel'].map((id) => document.getElementById(id).textContent),
      focus: document.activeElement.id,
    }));
    assert.deepEqual(dialog, { shown: true, focus: 'confirm-ok',
      texts: ['Discard Changes', 'Reloading <b>replaces</b> edits.', 'OK', 'Cancel'] }, how);
    await act();
    assert.equal(await answer(), expected, how);
    assert.equal(await page.evaluate(() => document.getElementById('confirm-modal').classList.contains('hidden')), true, how);
  }
  await ask({ confirmLabel: 'Discard & Reload', cancelLabel: 'Keep' });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('confirm-ok').textContent,
    document.getElementById('confirm-cancel').textContent]), ['Discard & Reload', 'Keep']);
  await page.click('#confirm-cancel');
  // Settled dialogs keep no listeners: Enter now reaches the page again.
  await page.evaluate(() => { window.__enter = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enter++; }); });
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__enter), 1);
  await page.close();
});

test('same site allowing www: equal origins, or the same scheme, port and host once one leading www. is dropped', async () => {
  const page = await startedPage();
  const cases = [
    ['https://example.com', 'https://example.com', true],
    ['https://www.example.com', 'https://example.com', true],
    ['https://example.com', 'https://WWW.example.com', true],
    ['https://www.www.example.com', 'https://example.com', false],
    ['http://www.example.com', 'https://example.com', false],
    ['https://www.example.com:8443', 'https://example.com', false],
    ['https://www.example.com:8443', 'https://example.com:8443', true],
    ['https://docs.example.com', 'https://example.com', false],
    ['null', 'https://example.com', false],
  ];
  const answers = await page.evaluate((cases) => cases.map(([a, b]) => __nerimTest.sameSiteAllowingWww(a, b)), cases);
  assert.deepEqual(answers, cases.map(([, , expected]) => expected));
  await page.close();
});

test('address changes of a content webview: same site keeps the name, another site shows the address, a background tab leaves the URL bar alone', async () => {
  const page = await startedPage({
    fetch_direct: ({ cid, path }) => ({ body: '', content_type: 'text/html', favicon: null, title: null,
      direct_url: `http://${cid}.ipfs.localhost:41234${path}`, agent: null, system: null, content_system: 'ipfs' }),
    navigate_to_domain: ({ domain }) => ({ body: '', content_type: 'text/html', favicon: null, title: null,
      direct_url: `https://${domain}/`, agent: null, system: 'dns', content_system: 'http' }),
  });
  const changed = (tabId, url) => page.evaluate(([tabId, url]) => window.__fakeBackEnd.emit('content-url-changed', { tab_id: tabId, url }), [tabId, url]);
  const state = () => page.evaluate(() => ({ urlBar: document.getElementById('url-bar').value, path: __nerimTest.getActiveTab().path,
    history: __nerimTest.getActiveTab().navHistory.map((e) => e.domain + e.path), directUrl: __nerimTest.getActiveTab().directUrl }));

  const background = await page.evaluate(() => __nerimTest.getActiveTab().id);
  await go(page, 'other.org');
  const active = await page.evaluate(() => __nerimTest.createTab(undefined, true).id);
  await go(page, 'example.com');
  await page.evaluate(() => { window.__saves = 0; });

  await changed(active, 'about:blank');
  await changed(active, 'https://example.com/');
  assert.deepEqual(await state(), { urlBar: 'example.com', path: '/', history: ['example.com/'],
    directUrl: 'https://example.com/' }, 'the first load repeats the navigation\u2019s own entry');

  await changed(active, 'https://www.example.com/en/?a=1#top');
  assert.deepEqual(await state(), { urlBar: 'example.com/en/?a=1#top', path: '/en/?a=1#top',
    history: ['example.com/', 'example.com/en/?a=1#top'], directUrl: 'https://www.example.com/en/?a=1#top' });
  assert.equal(await page.evaluate(() => document.getElementById('btn-back').disabled), false);

  await changed(active, 'https://elsewhere.net/x');
  assert.deepEqual(await state(), { urlBar: 'https://elsewhere.net/x', path: '/en/?a=1#top',
    history: ['example.com/', 'example.com/en/?a=1#top'], directUrl: 'https://elsewhere.net/x' });

  await changed(background, 'https://tracker.example/elsewhere');
  assert.equal((await state()).urlBar, 'https://elsewhere.net/x', 'a background tab never writes the URL bar');
  await changed(background, 'https://other.org/page');
  assert.equal((await state()).urlBar, 'https://elsewhere.net/x');
  assert.deepEqual(await page.evaluate((id) => [__nerimTest.tabById(id).path, __nerimTest.tabById(id).directUrl], background),
    ['/page', 'https://other.org/page']);

  // A direct IPFS address with a path keeps its content root as the domain once its page reports in.
  const ipfsTab = await page.evaluate(() => __nerimTest.createTab(undefined, true).id);
  await go(page, `ipfs/${CID1}/docs/`);
  const gateway = `http://${CID1}.ipfs.localhost:41234`;
  await changed(ipfsTab, `${gateway}/docs/`);
  assert.deepEqual(await state(), { urlBar: `ipfs/${CID1}/docs/`, path: '/docs/', history: [`ipfs/${CID1}/docs/`],
    directUrl: `${gateway}/docs/` });
  await changed(ipfsTab, `${gateway}/docs/b.html`);
  assert.deepEqual(await state(), { urlBar: `ipfs/${CID1}/docs/b.html`, path: '/docs/b.html',
    history: [`ipfs/${CID1}/docs/`, `ipfs/${CID1}/docs/b.html`], directUrl: `${gateway}/docs/b.html` });
  await page.close();
});

test('the page a content webview finishes loading names its tab, a background one too; a page without a title leaves the name', async () => {
  const page = await startedPage({
    navigate_to_domain: ({ domain }) => ({ body: '<p>frame</p>', content_type: 'text/html', favicon: null, title: 'First page',
      direct_url: domain === 'framed.eth' ? null : `https://${domain}/`, agent: null, system: 'dns', content_system: 'http' }),
  });
  const loaded = (tabId, title) => page.evaluate(([tabId, title]) =>
    window.__fakeBackEnd.emit('content-page-loaded', { tab_id: tabId, url: 'https://example.com/next', title }), [tabId, title]);
  const titles = () => page.evaluate(() => [...document.querySelectorAll('#tabs .tab .tab-title')].map((e) => e.textContent));

  const background = await page.evaluate(() => __nerimTest.getActiveTab().id);
  await go(page, 'example.com');
  const framed = await page.evaluate(() => __nerimTest.createTab(undefined, true).id);
  await go(page, 'framed.eth');
  assert.deepEqual(await titles(), ['First page', 'First page']);

  await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });
  await loaded(background, 'After the link');
  assert.deepEqual(await titles(), ['After the link', 'First page'], 'a background tab takes its page\u2019s title');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'save_session'));
  for (const none of [null, '', undefined]) await loaded(background, none);
  await loaded(framed, 'Not shown in a webview');
  await loaded(9999, 'No such tab');
  assert.deepEqual(await titles(), ['After the link', 'First page']);
  await page.close();
});

test('back and forward survive the address report that a webview sends after the move', async () => {
  const page = await startedPage({
    navigate_to_domain: ({ domain }) => ({ body: '', content_type: 'text/html', favicon: null, title: null,
      direct_url: `https://${domain}/`, agent: null, system: 'dns', content_system: 'http' }),
  });
  const tabId = await page.evaluate(() => __nerimTest.getActiveTab().id);
  const changed = (url) => page.evaluate(([tabId, url]) => window.__fakeBackEnd.emit('content-url-changed', { tab_id: tabId, url }), [tabId, url]);
  const state = () => page.evaluate(() => ({ history: __nerimTest.getActiveTab().navHistory.map((e) => e.domain), index: __nerimTest.getActiveTab().navIndex,
    back: !document.getElementById('btn-back').disabled, forward: !document.getElementById('btn-forward').disabled,
    urlBar: document.getElementById('url-bar').value }));

  await go(page, 'a.com');
  await changed('https://a.com/');
  await go(page, 'b.com');
  await changed('https://b.com/');
  assert.deepEqual(await state(), { history: ['a.com', 'b.com'], index: 1, back: true, forward: false, urlBar: 'b.com' });

  await clearCalls(page);
  await page.click('#btn-back');
  assert.equal((await state()).urlBar, 'a.com');
  await settle(page);
  await page.waitForFunction(() => !__nerimTest.getActiveTab().historyMoveRunning);
  await changed('https://a.com/');
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'a.com', path: '/' }]);
  assert.deepEqual(await state(), { history: ['a.com', 'b.com'], index: 0, back: false, forward: true, urlBar: 'a.com' });

  await page.click('#btn-forward');
  await settle(page);
  await page.waitForFunction(() => !__nerimTest.getActiveTab().historyMoveRunning);
  await changed('https://b.com/');
  assert.deepEqual(await state(), { history: ['a.com', 'b.com'], index: 1, back: true, forward: false, urlBar: 'b.com' });
  await page.close();
});

test('a webview made for a navigation that went stale is closed, unless a newer load of the tab takes it', async () => {
  const page = await startedPage({
    ...heldAnswers,
    navigate_to_domain: ({ domain }) => ({ body: '<p>blob</p>', content_type: 'text/html', favicon: null, title: null,
      direct_url: domain.endsWith('.com') ? `https://${domain}/` : null, agent: null, system: 'dns', content_system: 'http' }),
  });
  const webviewCalls = async () => (await backEndCalls(page)).filter((c) => /content_webview/.test(c.cmd) && c.cmd !== 'show_content_webview')
    .map((c) => [c.cmd, c.args.url ?? c.args.tabId]);
  const waitForCreate = () => page.waitForFunction(() => Boolean(window.__createWebview));
  const answerCreate = () => page.evaluate(() => { const answer = window.__createWebview; window.__createWebview = null; answer(null); });

  const start = async (text) => {
    await page.evaluate((text) => { window.__nav = __nerimTest.navigate(text); }, text);
    await page.clock.runFor(BLUR_IN_MS);
  };

  // The tab closes while its webview is being made.
  let tabId = await page.evaluate(() => __nerimTest.getActiveTab().id);
  await start('a.com');
  await waitForCreate();
  await page.evaluate((id) => { __nerimTest.createTab(undefined, false); __nerimTest.closeTab(id); }, tabId);
  await answerCreate();
  await page.evaluate(() => window.__nav);
  assert.deepEqual(await webviewCalls(), [['create_content_webview', tabId], ['destroy_content_webview', tabId]]);

  // A newer navigation of the tab shows its page in the frame meanwhile.
  await clearCalls(page);
  tabId = await page.evaluate(() => __nerimTest.getActiveTab().id);
  await start('b.com');
  await waitForCreate();
  await page.evaluate(() => { window.__first = window.__nav; });
  await go(page, 'frame.eth');
  await answerCreate();
  await page.evaluate(() => window.__first);
  assert.deepEqual(await webviewCalls(), [['create_content_webview', tabId], ['destroy_content_webview', tabId]]);
  assert.equal((await shown(page)).displayMode, 'blob');

  // A newer navigation to another web page waits for the same webview and uses it.
  await clearCalls(page);
  await page.evaluate(() => __nerimTest.createTab(undefined, true));
  tabId = await page.evaluate(() => __nerimTest.getActiveTab().id);
  await page.evaluate(() => { window.__first = __nerimTest.navigate('c.com'); });
  await page.clock.runFor(BLUR_IN_MS);
  await waitForCreate();
  await page.evaluate(() => { window.__nav = __nerimTest.navigate('d.com'); });
  await page.clock.runFor(BLUR_IN_MS);
  await answerCreate();
  await page.evaluate(() => Promise.all([window.__first, window.__nav]));
  assert.deepEqual(await webviewCalls(), [['create_content_webview', tabId], ['navigate_content_webview', 'https://d.com/']]);
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().hasWebview, __nerimTest.getActiveTab().displayMode]), [true, 'webview']);
  await page.close();
});

test('a page\u2019s request for a new window opens a tab that navigates to it, and keeps the address when it fails; an empty request is ignored', async () => {
  const page = await startedPage({ navigate_to_domain: () => Promise.reject(new Error('Domain not found: docs.example.org')) });
  await page.evaluate(() => window.__fakeBackEnd.emit('open-url', ''));
  assert.equal(await page.evaluate(() => __nerimTest.tabs.length), 1);
  await page.evaluate(() => window.__fakeBackEnd.emit('open-url', 'https://docs.example.org/guide?x=1'));
  assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.length, __nerimTest.getActiveTab() === __nerimTest.tabs[1], __nerimTest.getActiveTab().domain]),
    [2, true, 'docs.example.org']);
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'docs.example.org', path: '/guide?x=1' }]);
  await page.waitForFunction(() => !document.getElementById('error-overlay').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.getElementById('url-bar').value), 'https://docs.example.org/guide?x=1',
    'the URL bar holds what failed, for editing');
  await page.close();
});

test('Back, Forward and Reload of a web page\u2019s own menu go through its tab\u2019s history', async () => {
  const page = await startedPage({ navigate_to_domain: () => new Promise(() => {}) });
  const tabId = await page.evaluate(() => {
    const tab = __nerimTest.getActiveTab();
    Object.assign(tab, {
      domain: 'b.com', displayMode: 'webview', hasWebview: true, directUrl: 'https://b.com/',
      navHistory: [{ domain: 'a.com', path: '/' }, { domain: 'b.com', path: '/' }], navIndex: 1,
    });
    __nerimTest.createTab(undefined, false);
    return tab.id;
  });
  const menu = (id, command) => page.evaluate(([id, command]) =>
    window.__fakeBackEnd.emit('content-history-command', { tab_id: id, command }), [id, command]);
  await menu(tabId + 1, 'back');
  await menu(tabId, 'sideways');
  await menu(tabId, 'reload');
  await menu(tabId, 'back');
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'navigate_to_domain'));
  assert.deepEqual((await backEndCalls(page)).filter((c) => ['navigate_to_domain', 'navigate_content_webview'].includes(c.cmd))
    .map((c) => [c.cmd, c.args.domain ?? c.args.url]),
  [['navigate_content_webview', 'https://b.com/'], ['navigate_to_domain', 'a.com']],
  'a background tab\u2019s menu and an unknown item do nothing; Reload reloads the page, Back goes to the entry before');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().navIndex, document.getElementById('url-bar').value]), [0, 'a.com']);
  await page.close();
});
