// The Markdown viewer and editor in headless Chromium with a fake back end: which tab a file
// opens in, the viewing mode and zoom carried over, editing and saving (also of CR LF files, a
// byte-order mark and late answers), the question before an unsaved draft is closed, the
// sanitised article with its heading ids, links and pictures, files that try to reach the page's
// own elements, take its styles or navigate the page, and documents the preview cannot show
// quickly (parsed in a worker, measured before the sanitiser sees them, else shown as source).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage, argsOfCalls, backEndCalls } from './shell-page-harness.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

// The fake back end reads `window.__files` (path -> text); a path it does not hold is refused
// with the back end's text. A save resolves at once unless `window.__holdSaves` is set, then it
// waits for `window.__releaseSave(error?)`.
// Pictures are answered from `window.__images` (source -> data URL), else refused.
const handlers = {
  read_markdown_file: ({ path }) => {
    if (!(path in (window.__files ?? {}))) throw `Cannot open file \u201c${path}\u201d: it does not exist`;
    return { path, file_name: path.split('/').pop(), content: window.__files[path] };
  },
  write_markdown_file: ({ path, content }) => {
    if (window.__saveError) throw window.__saveError;
    const commit = () => { window.__files[path] = content; };
    if (!window.__holdSaves) return commit();
    return new Promise((resolve, reject) => {
      window.__releaseSave = (error) => (error ? reject(error) : resolve(commit()));
    });
  },
  read_markdown_image: ({ source }) => {
    const url = (window.__images ?? {})[source];
    if (!url) throw 'Only images in the document\u2019s folder are shown';
    return url;
  },
};

async function pageWith(files) {
  const page = await startedShellPage(context, handlers);
  await page.evaluate((files) => { window.__files = files; }, files);
  return page;
}

// The preview is made in a worker; the article says it is busy until it is drawn.
const previewDrawn = (page) => page.waitForFunction(() => !document.querySelector('#markdown-view article').hasAttribute('aria-busy'));

async function open(page, path) {
  await page.evaluate((path) => __nerimTest.openMarkdownTab(path), path);
  await previewDrawn(page);
}

const view = (page) => page.evaluate(() => {
  // The page's own regions, whatever ids the file brings along.
  const region = (id) => document.querySelector(`#content-area > #${id}`);
  const shown = (id) => !region(id).classList.contains('hidden');
  const tab = __nerimTest.getActiveTab();
  return {
    tabs: __nerimTest.tabs.length,
    title: tab.title,
    mode: tab.mdMode,
    editing: Boolean(tab.mdEditing),
    dirty: Boolean(tab.mdDirty),
    name: region('markdown-view').querySelector('.md-file-name').textContent,
    url: document.getElementById('url-bar').value,
    markdown: shown('markdown-view'),
    welcome: shown('welcome'),
    error: shown('error-overlay') ? region('error-overlay').querySelector('h2').textContent : null,
    saveDisabled: region('markdown-view').querySelector('button.md-btn-primary').disabled,
  };
});

async function articleHtml(page) {
  await previewDrawn(page);
  return page.evaluate(() => document.querySelector('#markdown-view article').innerHTML.trim());
}

async function typeAndDelete(page, text) {
  await page.focus('#markdown-view textarea');
  await page.keyboard.press('End');
  await page.keyboard.type(text);
  for (const _ of text) await page.keyboard.press('Backspace');
}

test('a file opens in the blank active tab, else in a new tab, in the mode last chosen', async () => {
  const page = await pageWith({ '/d/a.md': '# A', '/d/b.md': '# B', '/d/c.md': '# C' });
  await open(page, '/d/a.md');
  let v = await view(page);
  assert.deepEqual([v.tabs, v.title, v.url, v.markdown, v.welcome, v.mode], [1, 'a.md', 'a.md', true, false, 'preview']);
  assert.equal(await articleHtml(page), '<h1 id="user-content-a">A</h1>');

  await page.click('#markdown-view .md-switch');
  assert.equal(await page.evaluate(() => [__nerimTest.lastMarkdownMode, document.querySelector('#markdown-view pre').textContent].join()), 'raw,# A');
  await open(page, '/d/b.md');
  v = await view(page);
  assert.deepEqual([v.tabs, v.title, v.mode], [2, 'b.md', 'raw'], 'a Markdown tab is never reused');

  await page.evaluate(() => __nerimTest.createTab(undefined, true));
  await open(page, '/d/c.md');
  v = await view(page);
  assert.deepEqual([v.tabs, v.title, v.mode], [3, 'c.md', 'raw'], 'the blank tab took the file');
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((t) => [t.title, t.domain, t.displayMode])),
    [['a.md', null, 'markdown'], ['b.md', null, 'markdown'], ['c.md', null, 'markdown']]);

  await open(page, '/d/missing.md');
  v = await view(page);
  assert.deepEqual([v.tabs, v.markdown, v.error], [3, false, 'Cannot Open File']);
  assert.equal(await page.evaluate(() => document.querySelector('#error-overlay .error-message').textContent),
    'Cannot open file \u201c/d/missing.md\u201d: it does not exist');
  await page.close();
});

test('the open find bar leaves the viewer\u2019s buttons and switch uncovered, and they work', async () => {
  const page = await pageWith({ '/d/a.md': '# A' });
  await page.setViewportSize({ width: 1024, height: 768 });
  await open(page, '/d/a.md');
  // Every control of the viewer's bar that the find bar overlaps, by their boxes.
  const covered = () => page.evaluate(() => {
    const bar = document.getElementById('find-bar').getBoundingClientRect();
    return [...document.querySelectorAll('#markdown-view .md-btn:not(.hidden), #markdown-view .md-switch')].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.left < bar.right && bar.left < r.right && r.top < bar.bottom && bar.top < r.bottom;
    }).map((el) => el.id);
  });
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.getElementById('find-bar').classList.contains('hidden')), false);
  assert.deepEqual(await covered(), []);
  await page.click('#markdown-view .md-switch');
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().mdMode), 'raw');
  await page.click('#markdown-view #md-edit');
  assert.deepEqual(await covered(), []);
  assert.equal((await view(page)).editing, true);

  // Closed, the viewer takes the whole content area again.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('#content-area > #markdown-view').getBoundingClientRect().top), 76);
  await page.close();
});

test('the zoom steps by a tenth between 0.5 and 3, resets to 1 and is the same in every Markdown tab', async () => {
  const page = await pageWith({ '/a.md': 'a', '/b.md': 'b' });
  await open(page, '/a.md');
  const zoom = () => page.evaluate(() => [__nerimTest.markdownZoom,
    document.querySelector('#markdown-view .md-scroll').style.getPropertyValue('--md-zoom'),
    getComputedStyle(document.querySelector('#markdown-view article')).fontSize]);
  for (let i = 0; i < 30; i++) await page.evaluate(() => __nerimTest.setMarkdownZoom(0.1));
  assert.deepEqual(await zoom(), [3, '3', '48px']);
  await page.evaluate(() => __nerimTest.setMarkdownZoom(null));
  for (let i = 0; i < 8; i++) await page.evaluate(() => __nerimTest.setMarkdownZoom(-0.1));
  assert.deepEqual(await zoom(), [0.5, '0.5', '8px']);
  await page.evaluate(() => { __nerimTest.setMarkdownZoom(null); __nerimTest.setMarkdownZoom(0.1); __nerimTest.setMarkdownZoom(0.1); __nerimTest.setMarkdownZoom(0.1); });
  assert.equal((await zoom())[0], 1.3, 'no float drift');

  await open(page, '/b.md');
  await page.click('#markdown-view .md-switch');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#markdown-view pre')).fontSize),
    '16.9px', 'the other tab and the source view share the zoom');
  const box = await page.locator('#markdown-view .md-scroll').boundingBox();
  await page.mouse.move(box.x + 50, box.y + 50);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => __nerimTest.markdownZoom === 1.4);
  await page.close();
});

test('editing: typing and deleting leaves the draft clean, also for CR LF files; Cancel asks only when dirty', async () => {
  const page = await pageWith({ '/crlf.md': '# T\r\n\r\nline one\r\nline two\r\n' });
  await open(page, '/crlf.md');
  await page.click('#markdown-view >> text=Edit');
  let v = await view(page);
  assert.deepEqual([v.editing, v.dirty, v.saveDisabled, v.name], [true, false, true, 'crlf.md']);
  assert.equal(await page.evaluate(() => document.activeElement.tagName + document.activeElement.selectionStart), 'TEXTAREA0');
  assert.equal(await page.evaluate(() => document.getElementById('md-mode-toggle').disabled), true);

  await typeAndDelete(page, 'xy');
  v = await view(page);
  assert.deepEqual([v.dirty, v.saveDisabled, v.name], [false, true, 'crlf.md']);

  await page.keyboard.type('!');
  v = await view(page);
  assert.deepEqual([v.dirty, v.saveDisabled, v.name], [true, false, 'crlf.md \u2022']);

  await page.click('#markdown-view >> text=Cancel');
  assert.equal(await page.evaluate(() => document.getElementById('confirm-title').textContent), 'Discard Changes');
  await page.click('#confirm-cancel');
  assert.equal((await view(page)).editing, true, 'declined: still editing with the draft');
  await page.click('#markdown-view >> text=Cancel');
  await page.click('#confirm-ok');
  v = await view(page);
  assert.deepEqual([v.editing, v.dirty, v.mode], [false, false, 'preview']);

  await page.click('#markdown-view >> text=Edit');
  await page.click('#markdown-view >> text=Cancel');
  assert.equal((await view(page)).editing, false, 'a clean draft leaves without asking');
  await page.close();
});

test('saving: the text saved keeps CR LF, Ctrl+S saves also unchanged, a failed save keeps the draft', async () => {
  const page = await pageWith({ '/crlf.md': '\uFEFF# T\r\nold\r\n', '/lf.md': 'a\n' });
  await open(page, '/crlf.md');
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('new\n');
  await page.click('#markdown-view >> text=Save');
  assert.equal(await page.evaluate(() => window.__files['/crlf.md']), '\uFEFF# T\r\nold\r\nnew\r\n');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().mdSource, __nerimTest.getActiveTab().mdEditing]),
    ['\uFEFF# T\r\nold\r\nnew\r\n', false]);

  await open(page, '/lf.md');
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.press('Control+s');
  assert.deepEqual(await argsOfCalls(page, 'write_markdown_file'), [
    { path: '/crlf.md', content: '\uFEFF# T\r\nold\r\nnew\r\n' }, { path: '/lf.md', content: 'a\n' }]);
  assert.equal((await view(page)).editing, false);

  await page.evaluate(() => { window.__saveError = 'Cannot save file: Permission denied (os error 13)'; });
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.type('draft ');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => !document.getElementById('error-overlay').classList.contains('hidden'));
  const v = await view(page);
  assert.deepEqual([v.error, v.editing, v.dirty], ['Cannot Save File', true, true]);
  assert.equal(await page.evaluate(() => [__nerimTest.getActiveTab().mdDraft, document.querySelector('#error-overlay .error-message').textContent].join('|')),
    'draft a\n|Cannot save file: Permission denied (os error 13)');
  await page.close();
});

test('a byte-order mark stays out of the editor and goes back in front of the saved text', async () => {
  const page = await pageWith({ '/bom.md': '\uFEFF# Project\n\nText.\n' });
  await open(page, '/bom.md');
  await page.click('#markdown-view >> text=Edit');
  assert.equal(await page.evaluate(() => document.querySelector('#markdown-view textarea').value), '# Project\n\nText.\n');
  await typeAndDelete(page, 'z');
  assert.equal((await view(page)).dirty, false, 'the mark alone makes no difference');
  await page.keyboard.press('Control+Home');
  await page.keyboard.type('Edited line. ');
  await page.keyboard.press('Control+s');
  assert.equal(await page.evaluate(() => window.__files['/bom.md']), '\uFEFFEdited line. # Project\n\nText.\n');
  assert.equal(await articleHtml(page), '<p>Edited line. # Project</p>\n<p>Text.</p>');
  await page.close();
});

// The dialog's three answers, as a user gives them.
const answer = {
  save: (page) => page.click('#confirm-ok'),
  discard: (page) => page.click('#confirm-other'),
  cancel: (page) => page.keyboard.press('Escape'),
};
const asked = (page) => page.evaluate(() => (document.getElementById('confirm-modal').classList.contains('hidden') ? null
  : [...document.querySelectorAll('#confirm-modal h2, #confirm-modal p, #confirm-modal button:not(.hidden)')].map((el) => el.textContent)));

async function draftIn(page, path) {
  await open(page, path);
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.type('draft ');
}

test('closing a tab with an unsaved draft asks Save, Discard or Cancel, whichever way the tab closes', async () => {
  const page = await pageWith({ '/a.md': 'a\n', '/b.md': 'b\n' });
  const question = ['Save Changes?', 'b.md has edits that are not saved yet.', 'Discard', 'Cancel', 'Save'];
  await draftIn(page, '/a.md');
  await draftIn(page, '/b.md');
  const ways = {
    'Ctrl+W': () => page.keyboard.press('Control+w'),
    'its close mark': () => page.click('.tab.active .tab-close'),
    'a middle press': () => page.click('.tab.active', { button: 'middle' }),
    'the tab menu': async () => {
      await page.click('.tab.active', { button: 'right' });
      await page.click('#tab-context-menu [data-action="close"]');
    },
  };
  for (const [way, close] of Object.entries(ways)) {
    await close();
    assert.deepEqual(await asked(page), question, way);
    await answer.cancel(page);
    assert.deepEqual(await page.evaluate(() => [__nerimTest.tabs.length, __nerimTest.getActiveTab().mdDraft]), [2, 'draft b\n'], `${way}: cancelled`);
  }

  await page.keyboard.press('Control+w');
  await answer.discard(page);
  await page.waitForFunction(() => __nerimTest.tabs.length === 1);
  assert.deepEqual(await page.evaluate(() => [window.__files['/b.md'], __nerimTest.getActiveTab().title]), ['b\n', 'a.md']);

  await page.evaluate(() => __nerimTest.createTab(undefined, true));
  await page.click('.tab >> nth=1', { button: 'right' });
  await page.click('#tab-context-menu [data-action="close-others"]');
  assert.deepEqual(await asked(page), question.map((t) => t.replace('b.md', 'a.md')), 'the other tab is shown and asked about');
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().title), 'a.md');
  await answer.save(page);
  await page.waitForFunction(() => __nerimTest.tabs.length === 1);
  assert.deepEqual(await page.evaluate(() => [window.__files['/a.md'], __nerimTest.getActiveTab().title]), ['draft a\n', 'New Tab']);

  await open(page, '/a.md');
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.press('Control+w');
  assert.equal(await asked(page), null, 'a draft like the file closes without a question');
  await page.waitForFunction(() => __nerimTest.tabs.length === 1 && __nerimTest.getActiveTab().displayMode !== 'markdown');
  await page.close();
});

test('closing the window with unsaved drafts keeps it open, asks draft by draft, then closes it', async () => {
  const page = await pageWith({ '/a.md': 'a\n', '/b.md': 'b\n', '/c.md': 'c\n' });
  await draftIn(page, '/a.md');
  await draftIn(page, '/b.md');
  await open(page, '/c.md');
  const windowCloses = async () => (await backEndCalls(page)).filter((c) => c.kind === 'window' && c.verb === 'close').length;

  assert.equal(await page.evaluate(() => window.__nerimMayClose()), false);
  assert.deepEqual((await asked(page))?.slice(0, 2), ['Save Changes?', 'a.md has edits that are not saved yet.']);
  assert.equal(await page.evaluate(() => window.__nerimMayClose()), false, 'a second close while asking asks nothing more');
  await answer.cancel(page);
  assert.equal(await asked(page), null, 'Cancel: no question about the next draft');
  assert.equal(await windowCloses(), 0);

  await page.evaluate(() => { window.__saveError = 'Cannot save file \u201c/a.md\u201d: permission denied'; });
  assert.equal(await page.evaluate(() => window.__nerimMayClose()), false);
  await answer.save(page);
  await page.waitForFunction(() => !document.getElementById('error-overlay').classList.contains('hidden'));
  assert.equal(await asked(page), null, 'a failed save stops the closing');
  assert.equal(await windowCloses(), 0);

  await page.evaluate(() => { window.__saveError = null; });
  assert.equal(await page.evaluate(() => window.__nerimMayClose()), false);
  await answer.save(page);
  await page.waitForFunction(() => document.querySelector('#confirm-modal h2').textContent === 'Save Changes?'
    && document.querySelector('#confirm-modal p').textContent.startsWith('b.md'));
  await answer.discard(page);
  await page.waitForFunction(() => window.__fakeBackEnd.calls.some((c) => c.kind === 'window' && c.verb === 'close'));
  assert.deepEqual(await page.evaluate(() => [window.__files['/a.md'], window.__files['/b.md'], window.__nerimMayClose()]),
    ['draft a\n', 'b\n', true], 'the window may close now');
  await page.close();
});

test('a save that ends after a tab switch changes its own tab only', async () => {
  const page = await pageWith({ '/one.md': '# One', '/two.md': '# Two' });
  await open(page, '/one.md');
  await open(page, '/two.md');
  const [one, two] = await page.evaluate(() => __nerimTest.tabs.map((t) => t.id));
  await page.evaluate((id) => __nerimTest.switchTab(id), one);
  await page.click('#markdown-view >> text=Edit');
  await page.keyboard.type('saved ');
  await page.evaluate(() => { window.__holdSaves = true; });
  await page.click('#markdown-view >> text=Save');
  await page.evaluate((id) => __nerimTest.switchTab(id), two);
  await page.evaluate(() => window.__releaseSave());
  await page.waitForFunction(() => !__nerimTest.tabs[0].mdEditing);
  assert.equal(await articleHtml(page), '<h1 id="user-content-two">Two</h1>', 'the visible tab still shows its own file');
  assert.equal((await view(page)).editing, false);
  await page.evaluate((id) => __nerimTest.switchTab(id), one);
  assert.equal(await articleHtml(page), '<p>saved # One</p>');
  await page.close();
});

test('rendering: GitHub flavour without line breaks, style removed, target and rel kept, a BOM heading, a parser that throws', async () => {
  const source = '\uFEFF# Title\none\ntwo\n\n- [x] done\n\n~~gone~~ <style>body{display:none}</style>'
    + '<p style="color:red">styled</p> <a href="https://a.test/" target="_blank" rel="noopener">t</a>\n\n| a |\n|---|\n| 1 |\n';
  const page = await pageWith({ '/r.md': source });
  await open(page, '/r.md');
  const html = await articleHtml(page);
  assert.match(html, /^<h1 id="user-content-title">Title<\/h1>\n<p>one\ntwo<\/p>/, 'the byte-order mark does not spoil the heading');
  assert.match(html, /<input (checked="" disabled=""|disabled="" checked="") type="checkbox">/);
  assert.match(html, /<del>gone<\/del>/);
  assert.match(html, /<a href="https:\/\/a.test\/" target="_blank" rel="noopener">t<\/a>/);
  assert.match(html, /<table>/);
  assert.doesNotMatch(html, /<style|style=/);
  assert.match(html, /<p>styled<\/p>/);
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().mdSource.charCodeAt(0)), 0xfeff, 'the source keeps the mark');

  await page.close();

  const failing = await pageWith({ '/r.md': source });
  await failing.route('**/vendor/marked.min.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: 'var marked = { use() {}, parse() { throw new Error("boom"); } };' }));
  await open(failing, '/r.md');
  assert.equal(await articleHtml(failing), '<p>Unable to render this document.</p>');
  await failing.click('#markdown-view .md-switch');
  assert.equal(await failing.evaluate(() => document.querySelector('#markdown-view pre').textContent), source);
  await failing.close();
});

test('links: "#" scrolls, http(s) opens a new tab, anything else and any area, SVG link or form leaves the page as it is', async () => {
  const source = [
    '<a id="l-hash" href="#far">down</a> <a id="l-http" href="HTTPS://site.test/x">web</a>',
    '<a id="l-js" href="javascript:alert(1)">js</a> <a id="l-rel" href="other.md">rel</a>',
    '<a id="l-app" href="/index.html">app</a>',
    '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" usemap="#m" width="40" height="40"><map name="m">'
      + '<area id="l-area" shape="rect" coords="0,0,40,40" href="/index.html"></map>',
    '<svg width="40" height="40"><a id="l-svg" xlink:href="/index.html"><rect width="40" height="40"/></a></svg>',
    '<form id="l-form" action="/index.html"><button id="l-submit">go</button></form>',
    '\n\n' + 'filler\n\n'.repeat(200) + '<h2 id="far">Far</h2>',
  ].join('\n');
  const page = await pageWith({ '/links.md': source });
  await open(page, '/links.md');
  await page.evaluate(() => { window.__stillHere = true; });
  for (const id of ['l-js', 'l-rel', 'l-app', 'l-area', 'l-svg', 'l-submit']) {
    await page.evaluate((id) => {
      const el = document.getElementById(`user-content-${id}`);
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
      if (el.tagName === 'BUTTON') el.click();
    }, id);
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.evaluate(() => window.__stillHere), true, 'the shell page was not navigated');
  assert.equal(await page.evaluate(() => __nerimTest.tabs.length), 1);

  await page.click('#user-content-l-hash');
  await page.waitForFunction(() => document.querySelector('#markdown-view .md-scroll').scrollTop > 0);

  await page.click('#user-content-l-http');
  await page.waitForFunction(() => __nerimTest.tabs.length === 2);
  assert.equal(await page.evaluate(() => window.__stillHere), true);
  assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().displayMode, __nerimTest.tabs[0].displayMode]), ['blob', 'markdown']);
  const navigations = (await argsOfCalls(page, 'navigate_to_domain')).map((a) => `${a.domain}${a.path}`);
  assert.deepEqual(navigations, ['site.test/x']);
  await page.close();
});

test('ids and names in a file are prefixed and never stand in for the page\u2019s own elements', async () => {
  const source = '<button id="confirm-ok">fake ok</button><textarea id="md-editor">not the editor</textarea>'
    + '<button id="md-save">fake save</button><span id="md-file-name">fake</span><div id="error-overlay"></div>'
    + '<a name="agent-strip">named</a><input name="url-bar"><span id="user-content-kept">already</span>';
  const page = await pageWith({ '/ids.md': source });
  await open(page, '/ids.md');
  const named = await page.evaluate(() => [...document.querySelectorAll('#markdown-view article [id], #markdown-view article [name]')]
    .map((el) => el.id || el.getAttribute('name')));
  assert.deepEqual(named, ['user-content-confirm-ok', 'user-content-md-editor', 'user-content-md-save',
    'user-content-md-file-name', 'user-content-error-overlay', 'user-content-agent-strip', 'user-content-url-bar',
    'user-content-kept']);
  for (const id of ['confirm-ok', 'md-editor', 'md-save', 'md-file-name', 'error-overlay']) {
    assert.equal(await page.evaluate((id) => document.querySelectorAll(`#${id}`).length, id), 1, id);
  }
  assert.equal((await view(page)).name, 'ids.md');
  await page.click('#markdown-view .md-actions >> text=Edit');
  await page.keyboard.type('x');
  await page.click('#markdown-view .md-actions >> text=Cancel');
  await page.click('#confirm-modal button:has-text("Discard Changes")');
  assert.equal((await view(page)).editing, false, 'the dialog\u2019s own OK button answered');
  await page.click('#markdown-view .md-actions >> text=Edit');
  await page.keyboard.type('y');
  await page.click('#markdown-view .md-actions >> text=Save');
  assert.equal(await page.evaluate(() => window.__files['/ids.md']), `y${source}`);
  await page.close();
});

test('classes in a file are prefixed: none takes the page\u2019s styles to cover the viewer\u2019s bar or draw a drawer', async () => {
  const source = '<div class="overlay">cover</div><div class="dropdown-panel">drawer</div>'
    + '<p class="md-article \t hidden user-content-kept">kept</p>\n\n```js\nx\n```\n';
  const page = await pageWith({ '/classes.md': source });
  await open(page, '/classes.md');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#markdown-view article [class]')].map((el) => el.getAttribute('class'))),
    ['user-content-overlay', 'user-content-dropdown-panel', 'user-content-md-article user-content-hidden user-content-kept',
      'user-content-language-js']);
  const covered = await page.evaluate(() => ['md-file-name', 'md-edit', 'md-mode-switch'].filter((id) => {
    const own = document.getElementById(id);
    const box = own.getBoundingClientRect();
    return !own.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  }));
  assert.deepEqual(covered, [], 'the pointer finds the viewer\u2019s own controls');
  const outside = await page.evaluate(() => {
    const article = document.querySelector('#markdown-view article').getBoundingClientRect();
    return [...document.querySelectorAll('#markdown-view article *')].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.left < article.left || box.right > article.right || box.top < article.top || box.bottom > article.bottom;
    }).map((el) => el.textContent);
  });
  assert.deepEqual(outside, [], 'everything the file draws stays inside the article');
  await page.close();
});

// A note, the source in its stead, and the tab still in Preview.
const shownAsSource = (page) => page.evaluate(() => {
  const view = document.querySelector('#content-area > #markdown-view');
  const shown = (el) => !el.classList.contains('hidden');
  return {
    note: shown(view.querySelector('.md-note')) ? view.querySelector('.md-note').textContent : null,
    source: shown(view.querySelector('pre')) ? view.querySelector('pre').textContent.length : null,
    article: shown(view.querySelector('article')),
    mode: __nerimTest.getActiveTab().mdMode,
  };
});

test('a document too long, too deep or with too many elements to preview is shown as source under a one-line note', async () => {
  const cases = [
    ['- '.repeat(100000) + 'x\n', 'Nested too deeply to preview (more than 100 levels); shown as source.'],
    ['> '.repeat(100000) + 'x\n', 'Nested too deeply to preview (more than 100 levels); shown as source.'],
    ['1. '.repeat(51) + 'x\n', 'Nested too deeply to preview (more than 100 levels); shown as source.'],
    ['<div>'.repeat(50000) + 'x', 'Nested too deeply to preview (more than 100 levels); shown as source.'],
    ['<template>' + '<b>'.repeat(101) + '</template>', 'Nested too deeply to preview (more than 100 levels); shown as source.'],
    ['\uFEFF' + 'a'.repeat(500001), 'Too long to preview (500,001 characters; limit is 500,000); shown as source.'],
    ['***\n'.repeat(10001), 'Too many elements to preview (more than 10,000); shown as source.'],
  ];
  const page = await pageWith(Object.fromEntries(cases.map(([source], i) => [`/${i}.md`, source])));
  for (const [i, [source, note]] of cases.entries()) {
    await open(page, `/${i}.md`);
    assert.deepEqual(await shownAsSource(page), { note, source: source.length, article: false, mode: 'preview' }, note);
  }
  await page.click('#markdown-view .md-switch');
  assert.deepEqual(await shownAsSource(page), { note: null, source: cases.at(-1)[0].length, article: false, mode: 'raw' },
    'Raw shows the source without the note');

  // Nesting a document may well have, and one element fewer than the bound, are previewed.
  const within = { '/quotes.md': '> '.repeat(30) + 'deep\n', '/list.md': '- '.repeat(30) + 'deep\n', '/many.md': '***\n'.repeat(10000) };
  await page.evaluate((files) => Object.assign(window.__files, files), within);
  await page.click('#markdown-view .md-switch');
  for (const path of Object.keys(within)) {
    await open(page, path);
    assert.deepEqual(await shownAsSource(page), { note: null, source: null, article: true, mode: 'preview' }, path);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#markdown-view article hr').length), 10000);
  await page.close();
});

test('the measure of a document\u2019s markup is never below the tree the browser\u2019s parser builds, and exact for ordinary markup', async () => {
  const distinct = (tag, n) => Array.from({ length: n }, (_, i) => `<${tag} id=${i}>`).join('');
  // [markup, exact]: ordinary markup, sloppy or not, must not be taken for larger than it is.
  const cases = [
    [`<h1 id="t">T</h1>\n<p>one <em>two</em> <code>x &lt; 1</code></p>\n<ul>\n<li><input type="checkbox" disabled> a</li>\n</ul>\n`
      + '<pre><code class="language-js">x</code></pre>\n<blockquote>\n<p>q</p>\n</blockquote>\n'
      + '<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody><tr>\n<td>1</td>\n</tr>\n</tbody></table>\n'.repeat(20), true],
    ['<p>para'.repeat(200), true],
    ['<ul>' + '<li><p>item'.repeat(200) + '</ul>', true],
    ['<dl>' + '<dt>t<dd>d'.repeat(200) + '</dl>', true],
    ['<table>' + '<tr><td>a<td>b'.repeat(200) + '</table>', true],
    ['<p><b>x</p>'.repeat(200), true],
    ['<svg><title>t</title><desc>d</desc><g><path d="M0 0"/></g></svg>'.repeat(50), true],
    ['<math><mi>x</mi><mo>+</mo><mi>y</mi></math>'.repeat(50), true],
    ['<div><!-- </div> --><textarea></div></textarea><script>if (a<b) "</div>"</script></div>'.repeat(50), true],
    ['<div><p>A <title> that never ends' + '<div>'.repeat(50), true],
    ['<div>'.repeat(300), false],
    ['<div/>'.repeat(300), false],
    ['<svg><p>' + '<x/>'.repeat(300), false],
    ['<svg><font color>' + '<x/>'.repeat(300), false],
    ['<div>' + distinct('b', 20) + '</div>' + '<p>x</p>'.repeat(100), false],
    ['<b><p>x</b>y</p>'.repeat(100), false],
    ['<form><div></form>'.repeat(100), false],
    ['<table><td>'.repeat(100), false],
    ["<div><b title='</div></b>'>".repeat(100), false],
    ['<div><script><!--<script></script></div></script>'.repeat(100), false],
    ['<svg>' + '<g><![CDATA[ > </g> ]]>'.repeat(100), false],
    ['<font><table><th><a></table><button>'.repeat(50), false],
    ['<table><applet><b><tbody></table><path/>'.repeat(50), false],
    ['<link>' + '<frameset>'.repeat(50), false],
    ['<select><svg><mi><iframe><form></form><table><tr><td><tt><table><center>'.repeat(30), false],
    ['<p id=x><noscript><dd>'.repeat(50), false],
    ['<div><rt><li><h2></div><li>'.repeat(50), false],
    ['<template><td>'.repeat(50), false],
  ];
  const page = await pageWith({});
  const measured = await page.evaluate((cases) => cases.map(([html]) => {
    const built = { elements: 0, nesting: 0 };
    const pending = [[new DOMParser().parseFromString(html, 'text/html').body, 0]];
    while (pending.length) {
      const [parent, depth] = pending.pop();
      for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
        built.elements += 1;
        built.nesting = Math.max(built.nesting, depth + 1);
        pending.push([child, depth + 1]);
        if (child.content instanceof DocumentFragment) pending.push([child.content, depth + 1]);
      }
    }
    return { estimate: __nerimTest.markupShape(html, { elements: Infinity, nesting: Infinity }), built };
  }), cases);
  for (const [i, [html, exact]] of cases.entries()) {
    const { estimate, built } = measured[i];
    const what = `${html.slice(0, 60)}: ${JSON.stringify(measured[i])}`;
    assert.ok(estimate.elements >= built.elements && estimate.nesting >= built.nesting, what);
    if (exact) assert.deepEqual(estimate, built, what);
  }
  await page.close();
});

test('parsing runs beside the page: Ctrl+T is answered meanwhile, and a parse past the time limit leaves the source shown', async () => {
  // Runs of unmatched emphasis marks take marked far longer than the preview's time limit.
  const slow = { '/stars.md': '*a '.repeat(40000), '/underscores.md': '_a '.repeat(40000) };
  const page = await pageWith({ ...slow, '/quick.md': '# Quick' });
  await page.evaluate(() => { __nerimTest.openMarkdownTab('/stars.md'); });
  await page.waitForFunction(() => document.querySelector('#markdown-view article').hasAttribute('aria-busy'));
  assert.equal((await shownAsSource(page)).note, 'Preparing the preview\u2026');
  await page.keyboard.press('Control+t');
  await page.waitForFunction(() => __nerimTest.tabs.length === 2 && __nerimTest.getActiveTab().isWelcome);
  assert.equal(await page.evaluate(() => document.querySelector('#markdown-view article').hasAttribute('aria-busy')), true,
    'the new tab came while the file was still being parsed');

  await page.evaluate(() => { __nerimTest.PREVIEW_LIMITS.millis = 1500; });
  await open(page, '/underscores.md');
  assert.deepEqual(await shownAsSource(page), { note: 'Took too long to preview (more than 1.5 s); shown as source.',
    source: slow['/underscores.md'].length, article: false, mode: 'preview' });

  // The next document is parsed by a worker of its own.
  await open(page, '/quick.md');
  assert.equal(await articleHtml(page), '<h1 id="user-content-quick">Quick</h1>');
  await page.close();
});

test('headings get GitHub\u2019s ids under the document prefix, and "#" links scroll the article to them', async () => {
  const headings = [
    ['Second Section', 'second-section'],
    ['Hello, World!', 'hello-world'],
    ['Foo_bar-baz  two', 'foo_bar-baz--two'],
    ['Caf\u00e9 \u00dcber \u65e5\u672c', 'caf\u00e9-\u00fcber-\u65e5\u672c'],
    ['1. Intro (v2.0)', '1-intro-v20'],
    ['Emoji \ud83d\ude80 rocket', 'emoji--rocket'],
    ['`code` and *em* [link](https://a.test/)', 'code-and-em-link'],
    ['Dup', 'dup'],
    ['Dup', 'dup-1'],
    ['Dup', 'dup-2'],
  ];
  const source = ['[to second](#second-section) [to cafe](#caf%C3%A9-%C3%BCber-%E6%97%A5%E6%9C%AC) [prefixed](#user-content-dup-2) [top](#)',
    ...headings.map(([text]) => `## ${text}\n\n${'filler\n\n'.repeat(40)}`)].join('\n\n');
  const page = await pageWith({ '/anchors.md': source });
  await open(page, '/anchors.md');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#markdown-view article h2')].map((h) => h.id)),
    headings.map(([, slug]) => `user-content-${slug}`));

  // Where the heading stands in the scroll box once its link was followed.
  const followed = (text, id) => page.evaluate(async ([text, id]) => {
    const link = [...document.querySelectorAll('#markdown-view article a')].find((a) => a.textContent === text);
    link.click();
    const box = document.querySelector('#markdown-view .md-scroll');
    const target = id ? document.getElementById(id) : box.firstElementChild;
    return Math.round(target.getBoundingClientRect().top - box.getBoundingClientRect().top) + 0;
  }, [text, id]);
  assert.equal(await followed('to second', 'user-content-second-section'), 0);
  assert.equal(await followed('to cafe', `user-content-${headings[3][1]}`), 0);
  assert.equal(await followed('prefixed', 'user-content-dup-2'), 0);
  assert.ok(await page.evaluate(() => document.querySelector('#markdown-view .md-scroll').scrollTop) > 0);
  await followed('top', null);
  assert.equal(await page.evaluate(() => document.querySelector('#markdown-view .md-scroll').scrollTop), 0);
  assert.deepEqual(await page.evaluate(() => [location.hash, document.scrollingElement.scrollTop, __nerimTest.tabs.length]), ['', 0, 1],
    'the page itself neither navigated nor scrolled');
  await page.close();
});

test('pictures with relative addresses are asked of the back end, never of the page\u2019s own origin', async () => {
  const gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
  const source = '![beside](img/my%20pic.gif?raw=true#x) ![gone](../up.png) <img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="inline">'
    + ' <img data-local-src="/etc/passwd" alt="forged">';
  const page = await pageWith({ '/d/pictures.md': source });
  await page.evaluate((gif) => { window.__images = { 'img/my pic.gif': gif }; }, gif);
  const fromOrigin = [];
  page.on('request', (request) => { if (/\.(gif|png)$|passwd/.test(new URL(request.url()).pathname)) fromOrigin.push(request.url()); });
  await open(page, '/d/pictures.md');
  await page.waitForFunction(() => document.querySelectorAll('#markdown-view article img[src^="data:"]').length === 2
    && document.querySelector('#markdown-view article img[alt^="gone"]').alt.includes('not shown'));
  assert.deepEqual(await argsOfCalls(page, 'read_markdown_image'), [
    { document: '/d/pictures.md', source: 'img/my pic.gif' }, { document: '/d/pictures.md', source: '../up.png' }]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#markdown-view article img')]
    .map((img) => [img.alt, img.getAttribute('src')?.slice(0, 14) ?? null])), [
    ['beside', 'data:image/gif'],
    ['gone (not shown: Only images in the document\u2019s folder are shown)', null],
    ['inline', 'data:image/gif'],
    ['forged', null],
  ]);
  assert.deepEqual(fromOrigin, []);
  await page.close();
});

test('dropped files and the hand-off event open Markdown files in the order given', async () => {
  const page = await pageWith({ '/a.md': 'a', '/c.MARKDOWN': 'c', '/e.md': 'e' });
  await page.evaluate(() => window.__fakeBackEnd.emit('file-drop', ['/a.md', '/b.txt', '/c.MARKDOWN']));
  await page.waitForFunction(() => __nerimTest.tabs.length === 2);
  await page.evaluate(() => window.__fakeBackEnd.emit('open-markdown-file', '/e.md'));
  await page.waitForFunction(() => __nerimTest.tabs.length === 3);
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((t) => t.title)), ['a.md', 'c.MARKDOWN', 'e.md']);
  assert.deepEqual((await argsOfCalls(page, 'read_markdown_file')).map((a) => a.path), ['/a.md', '/c.MARKDOWN', '/e.md']);
  await page.close();
});

test('the file the page takes at start-up opens before the files handed over after it, whichever answer comes first', async () => {
  const page = await startedShellPage(context, {
    ...handlers,
    // The answer waits until the test lets it go.
    take_pending_markdown_file: () => new Promise((resolve) => { window.__answerTake = () => resolve('/first.md'); }),
    read_markdown_file: async ({ path }) => {
      if (path === '/first.md') await new Promise((resolve) => setTimeout(resolve, 200));
      return { path, file_name: path.slice(1), content: path };
    },
  });
  await page.waitForFunction(() => window.__answerTake);
  // A launch close after the first: its file is announced before the page has its answer.
  await page.evaluate(() => window.__fakeBackEnd.emit('open-markdown-file', '/second.md'));
  await page.evaluate(() => window.__answerTake());
  await page.waitForFunction(() => __nerimTest.tabs.length === 2);
  assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((t) => t.title)), ['first.md', 'second.md']);
  assert.equal(await page.evaluate(() => __nerimTest.getActiveTab().title), 'second.md');
  await page.close();
});
