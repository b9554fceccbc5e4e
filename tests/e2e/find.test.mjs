// Find in page and the sandboxed frame's helper, in headless Chromium with a fake back end:
// where the helper goes into a body, searching the frame, a content webview and the shell's own
// views, which link clicks the helper hands to the shell, and which messages the shell takes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage, argsOfCalls, backEndCalls, contentFrameShowing } from './shell-page-harness.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

const callsOf = argsOfCalls;

// A page whose name resolves to `body` (or per name, from window.__bodies) shown in the frame.
const frameAnswers = {
  navigate_to_domain: ({ domain }) => ({
    body: (window.__bodies ?? {})[domain] ?? `<p>${domain}</p>`,
    content_type: (window.__types ?? {})[domain] ?? 'text/html', favicon: null, title: null,
    direct_url: null, agent: null, system: 'ens', content_system: 'ipns',
  }),
  fetch_direct: ({ cid, path }) => ({ body: `<p>${cid}${path}</p>`, content_type: 'text/html', favicon: null, title: null,
    direct_url: null, agent: null, system: null, content_system: 'ipfs' }),
};

// Navigates the active tab to `domain`, whose body is `body`, and answers the frame once it shows
// the new page's document.
async function showInFrame(page, domain, body, type = 'text/html') {
  const before = await page.evaluate(([domain, body, type]) => {
    (window.__bodies ??= {})[domain] = body;
    (window.__types ??= {})[domain] = type;
    const shown = getActiveTab().blobUrl;
    navigate(domain);
    return shown;
  }, [domain, body, type]);
  await page.waitForFunction(([domain, before]) => getActiveTab().domain === domain && contentFrame
    && getActiveTab().blobUrl !== before && contentFrame.src === getActiveTab().blobUrl, [domain, before]);
  return contentFrameShowing(page, await page.evaluate(() => getActiveTab().blobUrl));
}

async function findInBar(page, text, key = 'Enter') {
  await page.keyboard.press('Control+f');
  await page.fill('#find-input', text);
  await page.press('#find-input', key);
}

// What reached the back end, less the session saves that navigations schedule.
const sent = async (page) => (await backEndCalls(page)).filter((c) => c.cmd !== 'save_session');
const count = (page) => page.evaluate(() => document.getElementById('find-count').textContent);

test('the helper goes in front of </body>, else </html>, else at the end, searching case-sensitively', async () => {
  const page = await startedShellPage(context);
  const cases = [
    ['<html><body><p>a</p></body></html>', '<html><body><p>a</p>', '</body></html>'],
    ['<html><p>a</p></html>', '<html><p>a</p>', '</html>'],
    ['<p>a</p>', '<p>a</p>', ''],
    ['<HTML><BODY>a</BODY></HTML>', '<HTML><BODY>a</BODY></HTML>', ''],
    ['<p>a</p></body><p>b</p></body>', '<p>a</p>', '</body><p>b</p></body>'],
  ];
  for (const [html, before, after] of cases) {
    const out = await page.evaluate((html) => injectFindHelper(html), html);
    const script = out.slice(before.length, out.length - after.length);
    assert.equal(out.slice(0, before.length), before, html);
    assert.equal(out.slice(out.length - after.length), after, html);
    assert.match(script, /^<script>\(function frameHelper\(\) \{[\s\S]*\}\)\(\);<\/script>$/, html);
    assert.equal(script.indexOf('</script>'), script.length - '</script>'.length, 'one script element');
  }
  await page.close();
});

test('find searches the frame, a content webview and the shell\u2019s own views; plain text gets no helper', async () => {
  const page = await startedShellPage(context, frameAnswers);

  // The frame: its helper answers, "No matches" when nothing is found.
  const frame = await showInFrame(page, 'blog.eth', '<html><body><p>Hello nerim world</p></body></html>');
  await findInBar(page, 'NERIM');
  await frame.waitForFunction(() => String(window.getSelection()).toLowerCase() === 'nerim');
  assert.equal(await count(page), '');
  await page.fill('#find-input', 'zebra');
  await page.click('#find-next');
  await page.waitForFunction(() => document.getElementById('find-count').textContent === 'No matches');
  await page.waitForFunction(() => document.activeElement.id === 'find-input'); // the focus comes back from the button
  await page.fill('#find-input', 'hel');
  assert.equal(await count(page), '', 'typing only clears the result');

  // Plain text in the frame has no helper: nothing answers, and the result stays empty.
  const plain = await showInFrame(page, 'notes.eth', 'Hello plain <script>x</script>', 'text/plain');
  assert.equal(await plain.evaluate(() => document.scripts.length), 0);
  await page.fill('#find-input', 'zebra');
  await page.press('#find-input', 'Enter');
  await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  assert.equal(await count(page), '');

  // A content webview: the command, and never "No matches".
  await page.evaluate(() => {
    const tab = createTab(undefined, true);
    Object.assign(tab, { domain: 'shop.com', displayMode: 'webview', hasWebview: true, directUrl: 'https://shop.com/', isWelcome: false });
    switchTab(tab.id);
    document.getElementById('find-count').textContent = 'No matches';
  });
  await page.fill('#find-input', 'say "hi" \\ there');
  await page.press('#find-input', 'Shift+Enter');
  const tabId = await page.evaluate(() => getActiveTab().id);
  assert.deepEqual(await callsOf(page, 'find_in_content_webview'), [{ tabId, text: 'say "hi" \\ there', forward: false }]);
  assert.equal(await count(page), '');

  // The shell's own view: the new-tab page.
  await page.evaluate(() => createTab(undefined, true));
  await page.fill('#find-input', 'zebra');
  await page.press('#find-input', 'Enter');
  assert.equal(await count(page), 'No matches');

  await page.press('#find-input', 'Escape');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('find-bar').classList.contains('hidden'),
    document.getElementById('find-input').value, document.getElementById('find-count').textContent]), [true, '', '']);
  await page.close();
});

// Records the shell's own window.open calls instead of opening windows: in the program the
// engine hands them to the back end.
const recordWindowOpens = (page) => page.evaluate(() => {
  window.__opened = [];
  window.open = (url) => { window.__opened.push(url); return null; };
});

// Records, in the frame, whether each click reached the browser unhandled, and then stops it,
// so that no click leaves the test page.
function watchClicks() {
  window.__clicks = [];
  window.addEventListener('click', (e) => {
    const link = e.target.closest('a');
    window.__clicks.push([link?.getAttribute('href') ?? null, e.defaultPrevented]);
    e.preventDefault();
  });
}

const LINKS = `
  <a id="same" href="/docs/a.html?x=1#part">same</a>
  <a id="root" href="/">root</a>
  <a id="cross-cid" href="http://bafyother.ipfs.dweb.link/p/q">other root</a>
  <a id="cross-web" href="https://example.com/x?y=1">web</a>
  <a id="blank" href="/new" target="_blank">blank</a>
  <a id="hash" href="#top">hash</a>
  <a id="mail" href="mailto:me@example.com">mail</a>
  <a id="handled" href="/handled">handled</a>
  <script>document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());</script>`;

test('links of a page from a CID-subdomain gateway go back to the shell; modified, hash and mail links stay native', async () => {
  const page = await startedShellPage(context, frameAnswers);
  const body = `<html><head><base href="http://bafysite.ipfs.dweb.link/sub/"></head><body>${LINKS}</body></html>`;
  const frame = await showInFrame(page, 'site.eth', body);
  await frame.evaluate(watchClicks);
  await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });

  const click = async (id, options) => {
    await frame.click(`#${id}`, options);
    return frame.evaluate(() => window.__clicks.pop());
  };
  for (const [id, options] of [['hash'], ['mail'], ['same', { modifiers: ['Control'] }], ['same', { modifiers: ['Shift'] }],
    ['handled']]) {
    assert.equal((await click(id, options))[1], id === 'handled', `${id} ${JSON.stringify(options ?? {})}`);
  }
  await frame.click('#same', { button: 'middle' });
  assert.deepEqual(await sent(page), [], 'nothing reached the shell');

  assert.deepEqual(await click('cross-web'), ['https://example.com/x?y=1', true]);
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.cmd === 'navigate_to_domain'));
  assert.deepEqual(await callsOf(page, 'navigate_to_domain'), [{ domain: 'example.com', path: '/x?y=1' }]);

  const routed = [
    ['same', 'navigate_to_domain', { domain: 'site.eth', path: '/docs/a.html?x=1' }],
    ['root', 'navigate_to_domain', { domain: 'site.eth', path: '/' }],
    ['cross-cid', 'fetch_direct', { protocol: 'ipfs', cid: 'bafyother', path: '/p/q' }],
  ];
  for (const [id, cmd, args] of routed) {
    const again = await showInFrame(page, 'site.eth', body);
    await again.evaluate(watchClicks);
    await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });
    await again.click(`#${id}`);
    await page.waitForFunction((cmd) => window.__fakeBackEnd.calls.some((c) => c.cmd === cmd), cmd);
    assert.deepEqual(await callsOf(page, cmd), [args], id);
  }

  // target=_blank and window.open of a web address go to the engine as the shell's own
  // window.open, which asks the back end; the page opens no tab by itself.
  await recordWindowOpens(page);
  for (const [open, url] of [[(f) => f.click('#blank'), 'http://bafysite.ipfs.dweb.link/new'],
    [async (f) => assert.equal(await f.evaluate(() => window.open('HTTPS://open.example/x')), null), 'HTTPS://open.example/x']]) {
    const frame = await showInFrame(page, 'site.eth', body);
    await frame.evaluate(watchClicks);
    const tabsBefore = await page.evaluate(() => tabs.length);
    await open(frame);
    await page.waitForFunction((u) => window.__opened.includes(u), url);
    assert.equal(await page.evaluate(() => tabs.length), tabsBefore);
  }
  assert.deepEqual(await page.evaluate(() => window.__opened), ['http://bafysite.ipfs.dweb.link/new', 'HTTPS://open.example/x']);
  await page.close();
});

test('a path-style gateway base leaves every link to the frame itself', async () => {
  const page = await startedShellPage(context, frameAnswers);
  for (const base of ['http://127.0.0.1:8080/ipfs/bafysite/', 'https://arweave.net/abc/', 'http://ipfs.example/']) {
    const frame = await showInFrame(page, 'old.eth', `<html><head><base href="${base}"></head><body>${LINKS}</body></html>`);
    await frame.evaluate(watchClicks);
    await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });
    for (const id of ['same', 'root', 'cross-cid', 'cross-web']) {
      await frame.click(`#${id}`);
      assert.equal((await frame.evaluate(() => window.__clicks.pop()))[1], false, `${base} ${id}`);
    }
    assert.deepEqual(await sent(page), [], base);
  }
  await page.close();
});

test('the shell takes messages only from its frame, and hands the engine only web addresses', async () => {
  const page = await startedShellPage(context, frameAnswers);
  const frame = await showInFrame(page, 'site.eth', '<p>content</p>');
  await page.evaluate(() => { window.__fakeBackEnd.calls.length = 0; });
  await recordWindowOpens(page);
  const state = () => page.evaluate(() => [tabs.length, document.getElementById('find-count').textContent]);
  const before = await state();

  for (const url of ['javascript:alert(1)', 'file:///etc/passwd', 'ftp://example.com/', '', 42]) {
    await frame.evaluate((url) => parent.postMessage({ type: 'nerim-open-url', url }, '*'), url);
  }
  await frame.evaluate(() => parent.postMessage({ type: 'nerim-navigate', kind: 'cross', url: 'javascript:alert(1)' }, '*'));
  await frame.evaluate(() => parent.postMessage({ type: 'nerim-navigate', kind: 'other', path: '/x' }, '*'));
  // Another frame of the page (not the content frame) speaks the same protocol.
  await page.evaluate(() => new Promise((done) => {
    const other = document.createElement('iframe');
    other.srcdoc = `<script>
      parent.postMessage({ type: 'nerim-open-url', url: 'https://evil.example/' }, '*');
      parent.postMessage({ type: 'nerim-find-result', found: false }, '*');
      parent.postMessage({ type: 'nerim-navigate', kind: 'same', path: '/steal' }, '*');
    </script>`;
    other.onload = () => setTimeout(done, 100);
    document.body.append(other);
  }));
  await page.evaluate(() => window.postMessage({ type: 'nerim-open-url', url: 'https://self.example/' }, '*'));
  await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
  assert.deepEqual(await state(), before);
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(await page.evaluate(() => window.__opened), []);

  await frame.evaluate(() => parent.postMessage({ type: 'nerim-open-url', url: 'HTTP://ok.example/' }, '*'));
  await page.waitForFunction(() => window.__opened.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__opened), ['HTTP://ok.example/']);
  assert.deepEqual(await state(), before);
  await page.close();
});
