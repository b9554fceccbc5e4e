// Opens the shell page in headless Chromium with a fake back end or with the real one.
//
// The page-side half of the real bridge (taken from the platform layer's source, so the page
// runs against the same `window.__NERIM__` and title-bar drag rule as in the app) talks to a
// back-end half through the bridge's DOM events. Two back-end halves:
// - fake (default): per-test command handlers answer `invoke`, window operations are recorded,
//   and `emit` delivers events to `listen`. The page is served from src/ on a made-up origin;
//   every other request is refused, so no page test reaches the network.
// - test host (`host` option): the page is served by `nerim_test_host`, which runs the app's
//   real state, set-up and command table on the fake platform with stores in a data directory;
//   calls go to its dispatcher and its events reach `listen`. Requests other than to the host
//   and to loopback addresses are refused.
// The page publishes nothing of its own: a test reaches its modules through the test seam set up
// here, `window.__nerimTest` (see openTestSeam).
import { readFileSync, readdirSync, mkdtempSync, existsSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const root = resolve(import.meta.dirname, '../..');
const pageDir = join(root, 'src');
const origin = 'http://nerim.test';

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json',
};

// The bridge's page script, as the app injects it.
function bridgePageScript() {
  const source = readFileSync(join(root, 'app/src/platform/gtk/bridge.cpp'), 'utf8');
  const found = source.match(/PAGE_SCRIPT = R"JS\(([\s\S]*?)\)JS";/);
  if (!found) throw new Error('the bridge page script was not found in bridge.cpp');
  return found[1];
}

// Runs in the page before its scripts: the back-end half of the bridge.
function fakeBackEnd(handlerSources) {
  const handlers = Object.fromEntries(
    Object.entries(handlerSources).map(([name, src]) => [name, new Function(`return (${src})`)()]));
  const fake = {
    calls: [],
    handlers,
    emit(event, payload) {
      document.dispatchEvent(new CustomEvent('nerim:event', { detail: JSON.stringify({ event, payload }) }));
    },
  };
  window.__fakeBackEnd = fake;
  document.addEventListener('nerim:call', async (e) => {
    const message = JSON.parse(e.detail);
    fake.calls.push(message);
    const name = message.kind === 'window' ? `window.${message.verb}` : message.cmd;
    let ok = true;
    let value = null;
    try {
      const handler = fake.handlers[name];
      value = handler ? await handler(message.args) : null;
    } catch (err) {
      ok = false;
      value = err instanceof Error ? err.message : err;
    }
    const answer = { id: message.id, ok, value: value === undefined ? null : value };
    document.dispatchEvent(new CustomEvent('nerim:answer', { detail: JSON.stringify(answer) }));
  });
}

export const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// A browser for one test file; close it in `after`.
export async function launchBrowser() {
  if (!existsSync('/usr/bin/chromium')) throw new Error('/usr/bin/chromium is missing: run scripts/setup');
  const profile = mkdtempSync(join(tmpdir(), 'nerim-chromium-'));
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: chromiumArgs,
    headless: true,
    viewport: { width: 1024, height: 768 },
  });
}

// Opens the shell page in a fresh tab of `context`. `handlers` maps command names (and
// "window.<verb>") to functions run in the page with the call's arguments. With `host` (a
// running TestHost, or the options of startTestHost for a new one) the page runs against the
// test host instead; the host is then `page.nerimHost`.
export async function openShellPage(context, { handlers = {}, host } = {}) {
  if (host) return openOnTestHost(context, host instanceof TestHost ? host : await startTestHost(host));
  const page = await context.newPage();
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort('blockedbyclient');
    const file = join(pageDir, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file.startsWith(pageDir) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    return route.fulfill({ status: 200, contentType: types[extname(file)] ?? 'application/octet-stream',
      body: readFileSync(file) });
  });
  const sources = Object.fromEntries(Object.entries(handlers).map(([name, fn]) => [name, fn.toString()]));
  await page.addInitScript({ content: `(${fakeBackEnd.toString()})(${JSON.stringify(sources)});` });
  await page.addInitScript({ content: bridgePageScript() });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.readyState === 'complete');
  await openTestSeam(page);
  return page;
}

// Every module of the page, as its path under src/.
const pageModules = ['shell', 'agent'].flatMap((dir) => readdirSync(join(pageDir, dir))
  .filter((file) => file.endsWith('.js')).map((file) => `${dir}/${file}`));

// The test seam: the exports of every module of the page, gathered into one object of the page,
// `window.__nerimTest`, each a live binding of the module the page itself runs (a module is loaded
// once per address). A name that two modules export would be ambiguous and is refused.
async function openTestSeam(page) {
  await page.evaluate(async (paths) => {
    const seam = {};
    for (const path of paths) {
      const module = await import(new URL(path, document.baseURI).href);
      for (const name of Object.keys(module)) {
        if (name in seam) throw new Error(`the test seam would have two of ${name} (${path})`);
        Object.defineProperty(seam, name, { get: () => module[name], enumerable: true });
      }
    }
    window.__nerimTest = seam;
  }, pageModules);
}

// The calls the page made so far: { kind, cmd | verb, args }.
export function backEndCalls(page) {
  return page.evaluate(() => (window.__fakeBackEnd ?? window.__nerimHost).calls.map(({ id, ...call }) => call));
}

// The shell page after its start-up, with a gateway port and an empty saved session unless the
// handlers say otherwise.
export async function startedShellPage(context, handlers = {}) {
  const page = await openShellPage(context, {
    handlers: { gateway_port: () => 41234, get_session: () => [], ...handlers },
  });
  await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
  return page;
}

// The arguments of every call of one command so far.
export async function argsOfCalls(page, cmd) {
  return (await backEndCalls(page)).filter((c) => c.kind === 'invoke' && c.cmd === cmd).map((c) => c.args);
}

// The shell's sandboxed content frame once the document it shows is the one at `url` (by default
// the frame element's current src) and has loaded. Right after the shell sets the frame's src the
// frame still holds its previous document (or about:blank), whose load state a loaded machine can
// report for a while, so this asks the document itself where it came from, until it answers `url`.
export async function contentFrameShowing(page, url, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const handle = await page.$('#content-frame');
    const want = url ?? await handle?.evaluate((el) => el.src).catch(() => null);
    const frame = await handle?.contentFrame();
    await handle?.dispose();
    // A document going away mid-question fails it; the next round asks the new one.
    const seen = frame ? await frame.evaluate(() => [location.href, document.readyState]).catch((e) => [e.message]) : null;
    if (want && seen?.[0] === want && seen[1] === 'complete') return frame;
    if (Date.now() > deadline) throw new Error(`the content frame did not show ${want}: it shows ${JSON.stringify(seen)}`);
    await new Promise((done) => setTimeout(done, 25));
  }
}

// One HTTP exchange with a loopback peer on a connection of its own, closed after it: { status,
// text }. A kept-alive connection that the peer closes when it has been idle a while can fail
// the next request sent on it, which a slow machine makes likely.
export function loopbackRequest(url, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const headers = body === undefined ? {} : { 'content-type': 'application/json' };
    const request = httpRequest(url, { method, headers, agent: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// The test host: `nerim_test_host` of the sanitizer build that scripts/test makes, or $NERIM_TEST_HOST.
export const testHostBinary = process.env.NERIM_TEST_HOST ?? join(root, 'build/sanitize/app/tests/nerim_test_host');

// The sanitizer build starts slowly, slower still beside other suites on a small machine.
const hostStartMs = 90000;
const hostStopMs = 15000;

// One running nerim_test_host. Its stores live in `dataDir`: kept when the caller named it,
// otherwise made here and removed by stop(). restart() ends the process and starts a new one
// over the same directory (a new port: open the page again). `env` is added to the host's
// environment (NERIM_TEST_ENDPOINTS, SPDLOG_LEVEL, ...), `args` are the app's own arguments and
// `pageDir` replaces src/ as the served page.
export class TestHost {
  constructor({ dataDir, env = {}, args = [], pageDir } = {}) {
    this.ownsDataDir = !dataDir;
    this.dataDir = dataDir ?? mkdtempSync(join(tmpdir(), 'nerim-host-'));
    this.env = env;
    this.args = args;
    this.pageDir = pageDir;
  }

  async start() {
    if (!existsSync(testHostBinary)) throw new Error(`${testHostBinary} is missing: run scripts/build sanitize`);
    const pageArgs = this.pageDir ? ['--page-dir', this.pageDir] : [];
    const child = spawn(testHostBinary, ['--data-dir', this.dataDir, ...pageArgs, '--', ...this.args], {
      env: { ...process.env, NO_COLOR: '1', ...this.env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child = child;
    this.output = '';
    child.stdin.on('error', () => {});  // a host that already ended has closed its end
    child.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
    const lines = createInterface({ input: child.stdout });
    // Every line of the host's standard output (its log), for a test that acts on one.
    this.lines = lines;
    const started = new Promise((ready, fail) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        fail(new Error(`the test host did not start:\n${this.output}`));
      }, hostStartMs);
      lines.on('line', (line) => {
        this.output += `${line}\n`;
        const found = line.match(/^nerim_test_host listening on (http:\/\/127\.0\.0\.1:\d+)$/);
        if (found) { clearTimeout(timer); ready(found[1]); }
      });
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        fail(new Error(`the test host ended (${code ?? signal}) before it was ready:\n${this.output}`));
      });
    });
    try {
      this.url = await started;
    } catch (error) {
      this.child = null;
      if (this.ownsDataDir) rmSync(this.dataDir, { recursive: true, force: true });
      throw error;
    }
    return this;
  }

  // Ends the host by closing its standard input; rejects when it does not end cleanly (a
  // sanitizer report, say), with its output.
  async stop({ keepDataDir = false } = {}) {
    if (!this.child) return;
    const child = this.child;
    this.child = null;
    child.stdin.end();
    const timer = setTimeout(() => child.kill('SIGKILL'), hostStopMs);
    const { code, signal } = await this.exited;
    clearTimeout(timer);
    if (this.ownsDataDir && !keepDataDir) rmSync(this.dataDir, { recursive: true, force: true });
    if (code !== 0) throw new Error(`the test host ended with ${code ?? signal}:\n${this.output}`);
  }

  async restart() {
    await this.stop({ keepDataDir: true });
    return this.start();
  }

  async request(method, path, body) {
    const { status, text } = await loopbackRequest(`${this.url}${path}`, { method, body });
    if (status < 200 || status > 299) throw new Error(`${method} ${path}: ${status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  // Calls a command (or, with kind 'window', a window verb) straight, not through a page:
  // { ok, value } as the back end answered.
  async invoke(cmd, args = {}) {
    const { ok, value } = await this.request('POST', '/__host/invoke', { kind: 'invoke', cmd, args });
    return { ok, value };
  }

  // Emits an event from the platform, as the back end does; it reaches every open page's `listen`.
  emit(event, payload = null) { return this.request('POST', '/__host/emit', { event, payload }); }
  // Every event the back end emitted so far: [{ event, payload }].
  emitted() { return this.request('GET', '/__host/emitted'); }
  // The main window's recorded verbs: ["toggle_maximize", "set_size 800x600", ...].
  windowCalls() { return this.request('GET', '/__host/window'); }
  // Sets what the main window answers ({ minimized, maximized, position: {x, y}, size and inner:
  // {width, height}, scale }) and fires `event` ("Resized", "ScaleChanged", "Moved").
  setWindow(state) { return this.request('POST', '/__host/window', state); }
  // Every content webview so far, in order: { label, window, url, closed, position: {x, y},
  // size: {width, height}, calls: ["set_position 0,76", "navigate https://a.test/", ...] }.
  webviews() { return this.request('GET', '/__host/webviews'); }
  // Runs a content webview's own handler as the engine would: kind "navigation" (answers
  // { allowed }), "page-load" with phase "started" | "finished" (a finished page with its
  // `title`), or "new-window"; `gesture` true when the engine reports the user's own action.
  webviewEvent({ label, kind, url, phase, gesture, title }) {
    return this.request('POST', '/__host/webview-event', { label, kind, url, phase, gesture, title });
  }
}

// The members of an endpoint file with every naming system's endpoints at one loopback origin,
// for tests that need none of them to answer: no name can reach a built-in public endpoint.
export function loopbackEndpoints(origin) {
  return {
    doh_endpoint: `${origin}/dns-query`,
    eth_rpc_urls: [`${origin}/rpc`],
    ud_rpc_urls: Array(3).fill(`${origin}/rpc`),
    ud_profile_api: origin,
    freename_api: `${origin}/fns`,
    freename_rpc_urls: Array(5).fill(`${origin}/rpc`),
    hns_doh_endpoints: [`${origin}/dns-query`],
    hns_explorer_url: `${origin}/name/`,
    hns_public_doh_endpoint: `${origin}/dns-query`,
    hns_nameserver_port: 1,
    kiv_rpc_urls: [`${origin}/rpc`],
    kiv_registry: `0x${'0'.repeat(39)}1`,
    kiv_manifest_gateways: [`${origin}/ipfs/`],
  };
}

export function startTestHost(options = {}) {
  return new TestHost(options).start();
}

// Runs in the page before its scripts: the back-end half of the bridge, talking to the test
// host. Calls are posted in the order the page makes them; their answers and the events come
// back on the page's one event stream, in the order the host's main thread produced them, as
// the app's main loop hands them.
function hostBackEnd() {
  if (window.top !== window) return;
  const post = window.fetch.bind(window);
  const page = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const dispatch = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(detail) }));
  let streaming;
  const host = { page, calls: [], violations: [], ready: new Promise((done) => { streaming = done; }) };
  window.__nerimHost = host;
  // What the app's content security policy refused, as "directive uri".
  document.addEventListener('securitypolicyviolation', (e) => {
    host.violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  // The app receives a page's calls in the order they were made. Requests on parallel
  // connections could overtake one another, so each is sent once the host has queued the one
  // before (its response comes as soon as the call is on the main thread's queue).
  let sent = Promise.resolve();
  document.addEventListener('nerim:call', (e) => {
    const message = JSON.parse(e.detail);
    host.calls.push(message);
    sent = sent.then(() => post('/__host/invoke', {
      method: 'POST', headers: { 'content-type': 'application/json', 'x-nerim-page': page }, body: e.detail,
    })).then(async (response) => {
      if (!response.ok) throw new Error(await response.text());
    }).catch((err) => dispatch('nerim:answer', { id: message.id, ok: false, value: String(err?.message ?? err) }));
  });
  new EventSource(`/__host/events?page=${page}`).onmessage = (e) => {
    const message = JSON.parse(e.data);
    if (message.hello) streaming();
    else if ('answer' in message) dispatch('nerim:answer', { id: message.answer, ok: message.ok, value: message.value });
    else dispatch('nerim:event', { event: message.event, payload: message.payload });
  };
}

const loopbackHosts = new Set(['127.0.0.1', 'localhost']);

// `page.nerimHost` is the host; `window.__nerimHost` in the page holds the calls it made and
// what the content security policy refused (`violations`).
async function openOnTestHost(context, host) {
  const page = await context.newPage();
  page.nerimHost = host;
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const loopback = loopbackHosts.has(url.hostname) || url.hostname.endsWith('.localhost');
    return url.origin === host.url || loopback ? route.continue() : route.abort('blockedbyclient');
  });
  await page.addInitScript({ content: `(${hostBackEnd.toString()})();` });
  await page.addInitScript({ content: bridgePageScript() });
  await page.goto(`${host.url}/index.html`);
  await page.waitForFunction(() => document.readyState === 'complete');
  await page.evaluate(() => window.__nerimHost.ready);
  // Another page than the shell page has no modules of the shell's.
  if (!host.pageDir) await openTestSeam(page);
  return page;
}

// A browser for a suite and a loopback peer that fails every request, started before the suite's
// tests and closed after them: a test host pointed at it finds every naming system and gateway down.
export function browserAndDeadPeerForSuite() {
  const suite = {};
  before(async () => {
    suite.context = await launchBrowser();
    suite.deadPeer = createServer((req, res) => res.writeHead(500).end());
    await new Promise((done) => suite.deadPeer.listen(0, '127.0.0.1', done));
  });
  after(async () => {
    await suite.context?.close();
    suite.deadPeer?.close();
  });
  return suite;
}
