// The Markdown viewer against the real back end (the test host) and real files: a file named
// in the start arguments, a byte-order mark and CR LF line breaks kept on disk through an edit
// and a save, the back end's refusals in the error views, pictures beside a file, and dropped
// paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openShellPage, startTestHost } from './shell-page-harness.mjs';

let context;
let dir;
before(async () => {
  context = await launchBrowser();
  dir = mkdtempSync(join(tmpdir(), 'nerim-markdown-'));
});
after(async () => {
  await context?.close();
  rmSync(dir, { recursive: true, force: true });
});

async function startedPage(host) {
  const page = await openShellPage(context, { host });
  await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
  return page;
}

const region = (page, id) => page.locator(`#content-area > #${id}`);
const errorShown = (page) => page.evaluate(() => {
  const view = document.querySelector('#content-area > #error-overlay');
  return view.classList.contains('hidden') ? null
    : [view.querySelector('h2').textContent, view.querySelector('.error-message').textContent];
});

test('a file named at start-up opens; BOM and CR LF survive an edit and a save byte for byte', async () => {
  const bom = join(dir, 'bom.md');
  const crlf = join(dir, 'crlf.md');
  writeFileSync(bom, '\uFEFF# Title\n\nbody\n');
  writeFileSync(crlf, '# Lines\r\n\r\none\r\ntwo\r\n');
  const host = await startTestHost({ args: [bom] });
  try {
    const page = await startedPage(host);
    await page.waitForFunction(() => __nerimTest.getActiveTab().displayMode === 'markdown');
    assert.equal(await region(page, 'markdown-view').locator('article h1').textContent(), 'Title');

    await page.evaluate((path) => __nerimTest.openMarkdownTab(path), crlf);
    const view = region(page, 'markdown-view');
    await view.locator('button', { hasText: 'Edit' }).click();
    await page.keyboard.type('x');
    await page.keyboard.press('Backspace');
    assert.equal(await view.locator('button', { hasText: 'Save' }).isDisabled(), true, 'typed and deleted: clean');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('three\n');
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !__nerimTest.getActiveTab().mdEditing);
    assert.equal(readFileSync(crlf, 'utf8'), '# Lines\r\n\r\none\r\ntwo\r\nthree\r\n');

    // The editor opens with the caret before the first character of the text: what is typed
    // there goes after the byte-order mark, which stays the file's first bytes.
    await page.evaluate(() => __nerimTest.switchTab(__nerimTest.tabs[0].id));
    await view.locator('button', { hasText: 'Edit' }).click();
    await page.keyboard.type('Edited line.\n');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('more\n');
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !__nerimTest.getActiveTab().mdEditing);
    assert.deepEqual(readFileSync(bom), Buffer.from('\uFEFFEdited line.\n# Title\n\nbody\nmore\n'));
    assert.equal(await view.locator('article h1').textContent(), 'Title', 'the heading is still a heading');
    await page.close();
  } finally {
    await host.stop();
  }
});

test('the back end\u2019s refusals show in the error views, and a refused save keeps the draft', async () => {
  const notes = join(dir, 'notes.md');
  writeFileSync(notes, 'kept\n');
  const host = await startTestHost();
  try {
    const page = await startedPage(host);
    await page.evaluate((path) => __nerimTest.openMarkdownTab(path), join(dir, 'missing.md'));
    assert.deepEqual(await errorShown(page),
      ['Cannot Open File', `Cannot open file \u201c${join(dir, 'missing.md')}\u201d: it does not exist`]);
    await page.evaluate((path) => __nerimTest.openMarkdownTab(path), join(dir, 'notes.txt'));
    assert.deepEqual(await errorShown(page), ['Cannot Open File', 'Not a Markdown file (expected .md or .markdown)']);

    await page.evaluate((path) => __nerimTest.openMarkdownTab(path), notes);
    await region(page, 'markdown-view').locator('button', { hasText: 'Edit' }).click();
    await page.evaluate(() => {
      const editor = document.querySelector('#content-area > #markdown-view textarea');
      editor.value = 'x'.repeat(5 * 1024 * 1024 + 1);
      editor.dispatchEvent(new Event('input'));
    });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.querySelector('#content-area > #error-overlay').classList.contains('hidden'));
    assert.deepEqual(await errorShown(page), ['Cannot Save File', 'Document too large to save (5.0 MB; limit is 5 MB)']);
    assert.deepEqual(await page.evaluate(() => [__nerimTest.getActiveTab().mdEditing, __nerimTest.getActiveTab().mdDraft.length]), [true, 5242881]);
    assert.equal(readFileSync(notes, 'utf8'), 'kept\n');
    await page.close();
  } finally {
    await host.stop();
  }
});

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('pictures beside the file show through the back end; nothing else on disk does', async () => {
  const docs = join(dir, 'docs');
  mkdirSync(join(docs, 'img'), { recursive: true });
  writeFileSync(join(docs, 'img', 'my pic.png'), PNG);
  writeFileSync(join(dir, 'outside.png'), PNG);
  writeFileSync(join(docs, 'fake.png'), 'export SECRET=1\n');
  const doc = join(docs, 'pictures.md');
  writeFileSync(doc, '![beside](img/my%20pic.png?raw=true) ![up](../outside.png) ![text](fake.png) ![gone](gone.png)\n');
  const host = await startTestHost();
  try {
    const page = await startedPage(host);
    await page.evaluate((path) => __nerimTest.openMarkdownTab(path), doc);
    await page.waitForFunction(() => document.querySelectorAll('#content-area > #markdown-view article img').length === 4);
    await page.waitForFunction(() => [...document.querySelectorAll('#content-area > #markdown-view article img')]
      .every((img) => (img.src && img.complete) || img.alt.includes('not shown')));
    const images = await page.evaluate(() => [...document.querySelectorAll('#content-area > #markdown-view article img')]
      .map((img) => [img.src.slice(0, 22), img.alt, img.naturalWidth]));
    assert.deepEqual(images, [
      ['data:image/png;base64,', 'beside', 1],
      ['', 'up (not shown: Only images in the document\u2019s folder are shown)', 0],
      ['', 'text (not shown: Not an image (expected PNG, JPEG, GIF, WebP or SVG))', 0],
      ['', 'gone (not shown: Cannot open image \u201cgone.png\u201d: it does not exist)', 0],
    ]);
    await page.close();
  } finally {
    await host.stop();
  }
});

test('three dropped paths open the two Markdown files in the order dropped', async () => {
  writeFileSync(join(dir, 'first.md'), '# First');
  writeFileSync(join(dir, 'other.txt'), 'text');
  writeFileSync(join(dir, 'second.Markdown'), '# Second');
  const host = await startTestHost();
  try {
    const page = await startedPage(host);
    await host.emit('file-drop', [join(dir, 'first.md'), join(dir, 'other.txt'), join(dir, 'second.Markdown')]);
    await page.waitForFunction(() => __nerimTest.tabs.length === 2 && !__nerimTest.tabs[1].isWelcome);
    assert.deepEqual(await page.evaluate(() => __nerimTest.tabs.map((t) => [t.title, t.displayMode])),
      [['first.md', 'markdown'], ['second.Markdown', 'markdown']]);
    await page.close();
  } finally {
    await host.stop();
  }
});
