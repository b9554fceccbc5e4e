// Opens the shell page in headless Chromium with a fake back end.
//
// The page-side half of the real bridge (taken from the platform layer's source, so the page
// runs against the same `window.__NERIM__` and title-bar drag rule as in the app) talks to a
// fake back-end half through the bridge's DOM events: per-test command handlers answer
// `invoke`, window operations are recorded, and `emit` delivers events to `listen`.
// The page is served from src/ on a made-up origin; every other request is refused, so no
// page test reaches the network.
import { readFileSync, mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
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
  const found = source.match(/kPageScript = R"JS\(([\s\S]*?)\)JS";/);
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
// "window.<verb>") to functions run in the page with the call's arguments.
export async function openShellPage(context, { handlers = {} } = {}) {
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
  return page;
}

// The calls the page made so far: { kind, cmd | verb, args }.
export function backEndCalls(page) {
  return page.evaluate(() => window.__fakeBackEnd.calls.map(({ id, ...call }) => call));
}
