// The test host in headless Chromium: answers of the real command table, stores that outlive the
// process, the fake platform's records and events reaching a page through the page half of the
// bridge. Most checks use a bare page so that they hold whatever the shell page's own scripts do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openShellPage, startTestHost, TestHost, loopbackEndpoints, root } from './shell-page-harness.mjs';
import { startTestPeers } from './app-harness.mjs';

let context;
let barePage;
before(async () => {
  context = await launchBrowser();
  barePage = mkdtempSync(join(tmpdir(), 'nerim-bare-page-'));
  writeFileSync(join(barePage, 'index.html'), '<!doctype html><title>bare</title>');
});
after(async () => {
  await context?.close();
  rmSync(barePage, { recursive: true, force: true });
});

// Runs a bridge call in the page: { ok, value } as the page's promise settled.
const settle = (page, cmd, args) => page.evaluate(([c, a]) => window.__NERIM__.invoke(c, a).then(
  (value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [cmd, args]);

// Starts recording the payloads of one event in the page.
const record = (page, event) => page.evaluate(async (name) => {
  window.__heard ??= {};
  window.__heard[name] = [];
  await window.__NERIM__.listen(name, (e) => window.__heard[name].push(e.payload));
}, event);
const heard = (page, event, count) => page.waitForFunction(([name, n]) => window.__heard[name].length >= n && window.__heard[name],
  [event, count]).then((handle) => handle.jsonValue());

test('a session saved by the page comes back from a new host over the same data directory, in order', async () => {
  const tabs = [
    { domain: 'vitalik.eth', path: '/', title: 'Vitalik' },
    { domain: 'example.com', path: '/a?b=c', title: 'Example' },
    { domain: 'welcome.nerim', path: '/', title: '' },
  ];
  const host = await startTestHost({ pageDir: barePage });
  try {
    let page = await openShellPage(context, { host });
    assert.deepEqual(await settle(page, 'save_session', { tabs }), { ok: true, value: null });
    await page.close();
    // SIGTERM ends it as cleanly as a closed standard input.
    host.child.kill('SIGTERM');
    assert.deepEqual(await host.exited, { code: 0, signal: null });
    await host.restart();
    page = await openShellPage(context, { host });
    assert.deepEqual(await settle(page, 'get_session', {}), { ok: true, value: tabs });
    await page.close();
  } finally {
    await host.stop();
  }
});

test('argument faults and unknown names reject the page\'s promise with the dispatcher\'s own texts', async () => {
  const page = await openShellPage(context, { host: { pageDir: barePage } });
  try {
    const cases = [
      ['add_bookmark', { title: 'x' },
        'invalid args `domain` for command `add_bookmark`: command add_bookmark missing required key domain'],
      // Asynchronous: rejected from the runtime's task, after the dispatcher returned.
      ['navigate_to_domain', { domain: 'example.com' },
        'invalid args `path` for command `navigate_to_domain`: command navigate_to_domain missing required key path'],
      ['get_history', { limit: -1 }, /^invalid args `limit` for command `get_history`: /],
      ['show_content_webview', { tabId: 2.5, visible: true, x: 0, y: 0, width: 1, height: 1 },
        /^invalid args `tabId` for command `show_content_webview`: /],
      ['Add_bookmark', { domain: 'a', title: 'b' }, 'Command Add_bookmark not found'],
    ];
    for (const [cmd, args, text] of cases) {
      const { ok, value } = await settle(page, cmd, args);
      assert.equal(ok, false, cmd);
      if (text instanceof RegExp) assert.match(value, text, cmd);
      else assert.equal(value, text, cmd);
    }
    // The fault stopped the body: nothing was stored.
    assert.deepEqual(await settle(page, 'get_bookmarks', {}), { ok: true, value: [] });
    const window = await page.evaluate(() => window.__NERIM__.window.set_size({ width: 10.5, height: 5 }).catch((e) => e));
    assert.equal(window, 'invalid args for window operation set_size: width must be a whole number');
  } finally {
    await page.close();
    await page.nerimHost.stop();
  }
});

test('content webview commands from the page reach the fake webview, and its handlers\' events reach listen', async () => {
  const page = await openShellPage(context, { host: { pageDir: barePage } });
  const host = page.nerimHost;
  try {
    await record(page, 'content-url-changed');
    assert.equal((await settle(page, 'create_content_webview', { tabId: 41 })).ok, true);
    const shown = await settle(page, 'show_content_webview', { tabId: 41, visible: true, x: 0, y: 76, width: 1024, height: 600 });
    assert.deepEqual(shown, { ok: true, value: null });
    assert.deepEqual(await settle(page, 'navigate_content_webview', { tabId: 41, url: 'file:///etc/passwd' }),
      { ok: false, value: 'a tab opens only http, https and about:blank addresses, not file:' });

    // The height reaches the bottom of the fake window's 1024 x 768 inner size.
    const [view] = (await host.webviews()).filter((v) => v.label === 'content-41');
    assert.deepEqual(view, {
      label: 'content-41', window: 'main', url: 'about:blank', closed: false,
      position: { x: 0, y: 76 }, size: { width: 1024, height: 692 }, calls: ['set_position 0,76', 'set_size 1024x692'],
    });

    await host.webviewEvent({ label: 'content-41', kind: 'page-load', url: 'https://www.example.com/', phase: 'started' });
    assert.deepEqual(await heard(page, 'content-url-changed', 1), [{ tab_id: 41, url: 'https://www.example.com/' }]);

    assert.equal((await settle(page, 'destroy_content_webview', { tabId: 41 })).ok, true);
    const closed = (await host.webviews()).find((v) => v.label === 'content-41');
    assert.equal(closed.closed, true);
    assert.deepEqual(closed.calls, ['set_position 0,76', 'set_size 1024x692']);

    // Calls made without waiting run in the order made, as they do in the app: each show finds
    // the webview its create made just before.
    const burst = await page.evaluate(() => Promise.all(Array.from({ length: 30 }, (_, i) => [
      window.__NERIM__.invoke('create_content_webview', { tabId: 100 + i }),
      window.__NERIM__.invoke('show_content_webview', { tabId: 100 + i, visible: false, x: 0, y: 0, width: 0, height: 0 }),
    ]).flat().map((call) => call.then(() => 'ok', (value) => value))));
    assert.deepEqual(burst, Array(60).fill('ok'));
  } finally {
    await page.close();
    await host.stop();
  }
});

test('emitted events and window events reach listen, and window verbs reach the main window', async () => {
  const page = await openShellPage(context, { host: { pageDir: barePage } });
  const host = page.nerimHost;
  try {
    await record(page, 'open-url');
    await record(page, 'webview-resync');
    await host.emit('open-url', 'https://a.test/x');
    await host.emit('open-url', 'https://b.test/');
    assert.deepEqual(await heard(page, 'open-url', 2), ['https://a.test/x', 'https://b.test/']);
    // The set-up's own handler of the main window turns a resize into "webview-resync".
    await host.setWindow({ inner: { width: 800, height: 600 }, event: 'Resized' });
    assert.deepEqual(await heard(page, 'webview-resync', 1), [null]);

    await host.setWindow({ maximized: true });
    const answers = await page.evaluate(async () => {
      const win = window.__NERIM__.window;
      await win.toggle_maximize();
      await win.set_position({ x: -20, y: 30 });
      return [await win.is_maximized(), await win.inner_size()];
    });
    assert.deepEqual(answers, [true, { width: 800, height: 600 }]);
    const verbs = await host.windowCalls();
    assert.deepEqual(verbs.slice(verbs.indexOf('toggle_maximize')), ['toggle_maximize', 'set_position -20,30']);
  } finally {
    await page.close();
    await host.stop();
  }
});

test('the shell page is served with the app\'s headers, runs without a policy violation, and nothing outside src/ is served', async () => {
  const page = await openShellPage(context, { host: {} });
  const host = page.nerimHost;
  try {
    const source = readFileSync(join(root, 'app/src/platform/gtk/page_scheme.cpp'), 'utf8');
    const policy = [...source.match(/CONTENT_SECURITY_POLICY =([\s\S]*?);\n/)[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
    const response = await fetch(`${host.url}/index.html`);
    assert.equal(response.headers.get('content-security-policy'), policy);
    assert.equal(response.headers.get('referrer-policy'), 'no-referrer');
    assert.equal(response.headers.get('content-type'), 'text/html; charset=utf-8');

    const port = await settle(page, 'gateway_port', {});
    assert.ok(Number.isInteger(port.value) && port.value > 0, 'the set-up started the loopback gateway');
    assert.deepEqual(await page.evaluate(() => window.__nerimHost.violations), []);

    // Sent raw: fetch would resolve the dots itself.
    const status = await new Promise((done, fail) => {
      request(`${host.url}/%2e%2e/CMakeLists.txt`, (res) => { res.resume(); done(res.statusCode); }).on('error', fail).end();
    });
    assert.equal(status, 404);
  } finally {
    await page.close();
    await host.stop();
  }
});

test('the endpoint file replaces the built-in tables as in the app, and a bad one stops the host', async () => {
  const asked = [];
  const doh = createServer((req, res) => { asked.push(req.url.split('?')[0]); res.writeHead(500).end(); });
  await new Promise((done) => doh.listen(0, '127.0.0.1', done));
  const file = join(barePage, 'endpoints.json');
  writeFileSync(file, JSON.stringify(loopbackEndpoints(`http://127.0.0.1:${doh.address().port}`)));
  const page = await openShellPage(context, { host: { pageDir: barePage, env: { NERIM_TEST_ENDPOINTS: file } } });
  try {
    assert.deepEqual(await settle(page, 'navigate_to_domain', { domain: 'example.com', path: '/' }), {
      ok: false,
      value: { stage: 'resolve', message: 'Resolution failed: DoH HTTP 500 Internal Server Error', system: null, content: null },
    });
    assert.deepEqual(asked, ['/dns-query']);
  } finally {
    await page.close();
    await page.nerimHost.stop();
    doh.close();
  }

  writeFileSync(file, JSON.stringify({ doh: 'http://127.0.0.1:1/' }));
  await assert.rejects(new TestHost({ env: { NERIM_TEST_ENDPOINTS: file } }).start(), /ended \(101\)[\s\S]*unknown key "doh"/);
});

// Where each naming system's endpoints are in the endpoint file.
const SYSTEM_ENDPOINTS = {
  dns: (to) => ({ doh_endpoint: `${to}/dns-query` }),
  kiv: (to) => ({ kiv_rpc_urls: [`${to}/`] }),
  hns: (to) => ({ hns_doh_endpoints: [`${to}/dns-query`], hns_explorer_url: `${to}/name/`, hns_public_doh_endpoint: `${to}/dns-query` }),
  freename: (to) => ({ freename_api: `${to}/fns`, freename_rpc_urls: Array(5).fill(`${to}/`) }),
  ud: (to) => ({ ud_rpc_urls: Array(3).fill(`${to}/`) }),
  ens: (to) => ({ eth_rpc_urls: [`${to}/`] }),
};

// A name of each system that owns its TLD: what it reads while every system is up, and while its
// owner is down or silent (whatever the other systems do).
const OWNED = {
  dns: ['nowhere.com', 'Domain not found: No A/AAAA records for nowhere.com', /^Resolution failed: DoH request: error sending request for url /],
  kiv: ['notreg.kiv', 'Domain not found: notreg.kiv is not registered on the kiv registry',
    /^Resolution failed: resolverOf failed on http:\/\/127\.0\.0\.1:\d+\/: /],
  freename: ['nope.token', 'Domain not found: No on-chain records for Freename domain: nope.token',
    /^Resolution failed: (not every Freename chain answered for nope\.token: FNS contract call failed on Polygon: .+|Freename on-chain lookup timed out for nope\.token); Freename API error: /],
  ud: ['nope.x', 'Domain not found: nope.x on Unstoppable Domains',
    /^Resolution failed: not every Unstoppable Domains chain answered for nope\.x: ProxyReader call failed on Polygon: .+; ProxyReader call failed on Base: .+; ProxyReader call failed on Ethereum: /],
  ens: ['nowhere.eth', 'Domain not found: No resolver set for nowhere.eth', /^Resolution failed: Failed to get resolver: /],
};

// A name no system owns: Handshake and Freename are its candidates, and the first of them that
// failed says why; when both merely have no record, it is not found.
function candidatesOnly(states) {
  if (states.hns) return /^Resolution failed: (All HNS DoH endpoints failed: .+|DoH skipped after a recent failure); chain fallback: HNS chain: /;
  if (states.freename) return /^Resolution failed: (not every Freename chain answered for nothing\.walk: .+|Freename on-chain lookup timed out for nothing\.walk); Freename API error: /;
  return 'Domain not found: nothing.walk';
}

// Each system up, down and silent: one program per row of systems not up.
const OUTAGES = [
  {},
  { dns: 'down', kiv: 'down', ud: 'silent', ens: 'silent' },
  { dns: 'silent', kiv: 'silent', ud: 'down', ens: 'down' },
  { hns: 'down', freename: 'silent' },
  { hns: 'silent', freename: 'down' },
];

const DISPLAY_PREFIXES = /Domain not found: |Resolution failed: |No content hash set for domain: |Unsupported content type: /g;

test('the naming system that owns a name speaks for it, whichever system is down or silent', async () => {
  const peers = await startTestPeers();
  const dir = mkdtempSync(join(tmpdir(), 'nerim-outages-'));
  // Nothing listens on the port a closed server had; the silent one takes requests and never answers.
  const closed = createServer();
  await new Promise((done) => closed.listen(0, '127.0.0.1', done));
  const down = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((done) => closed.close(done));
  const silentPeer = createServer(() => {});
  await new Promise((done) => silentPeer.listen(0, '127.0.0.1', done));
  const silent = `http://127.0.0.1:${silentPeer.address().port}`;

  const errorView = async (page, name) => {
    await page.evaluate((name) => { __nerimTest.hideError(); window.__nav = __nerimTest.navigate(name); }, name);
    await page.evaluate(() => window.__nav);
    await page.waitForFunction(() => !document.getElementById('error-overlay').classList.contains('hidden'));
    return page.evaluate(() => [...document.querySelectorAll('#error-overlay h2, #error-overlay .error-message')]
      .map((e) => e.textContent));
  };
  // Most of a row's time is waiting for silent peers: the rows run side by side.
  const checkRow = async (states, row) => {
    const file = join(dir, `endpoints-${row}.json`);
    // Short limits: a silent peer costs a second per request, not the built-in limits.
    const endpoints = { ...peers.endpoints, naming_time_limit_ms: 1000 };
    for (const [system, state] of Object.entries(states)) Object.assign(endpoints, SYSTEM_ENDPOINTS[system](state === 'down' ? down : silent));
    writeFileSync(file, JSON.stringify(endpoints));
    const expected = Object.entries(OWNED).map(([system, [name, up, out]]) => [name, states[system] ? out : up]);
    expected.push(['nothing.walk', candidatesOnly(states)]);
    if (row === 0) {
      expected.push(['empty.eth', 'No content hash set for domain: empty.eth'],
        ['swarm.eth', 'Unsupported content type: Failed to decode contenthash: Unsupported contenthash codec: 0xe4']);
    }
    const page = await openShellPage(context, { host: { env: { NERIM_TEST_ENDPOINTS: file } } });
    const host = page.nerimHost;
    try {
      await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
      for (const [name, message] of expected) {
        const what = `${name} with ${JSON.stringify(states)}`;
        const [title, shown] = await errorView(page, name);
        assert.equal(title, 'Resolution Failed', what);
        if (message instanceof RegExp) assert.match(shown, message, what);
        else assert.equal(shown, message, what);
        assert.equal(shown.match(DISPLAY_PREFIXES).length, 1, `${what}: one prefix`);
      }
      if (states.hns === 'down') {
        // The agent panel reads kiv's own word through the same registry.
        assert.deepEqual(await host.invoke('resolve_agent_card', { domain: 'nosuch.kiv', force: false }),
          { ok: false, value: 'Domain not found: nosuch.kiv is not registered on the kiv registry' });
        await page.evaluate(() => __nerimTest.agentDrawerReady);
        await page.click('#btn-agents');
        await page.fill('.agent-add-form .agent-input', 'nosuch');
        await page.press('.agent-add-form .agent-input', 'Enter');
        await page.waitForFunction(() => document.querySelector('.agent-add-form .agent-alert')?.textContent === 'No agent found at nosuch.kiv.');
      }
    } finally {
      await page.close();
      await host.stop();
    }
    for (const [name] of expected) {
      assert.match(host.output, new RegExp(`nav: ${name.replace('.', '\\.')} failed at resolve: `), name);
    }
  };
  try {
    const rows = await Promise.allSettled(OUTAGES.map(checkRow));
    for (const row of rows) if (row.status === 'rejected') throw row.reason;
  } finally {
    await peers.stop();
    silentPeer.closeAllConnections();
    silentPeer.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
