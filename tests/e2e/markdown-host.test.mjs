// The Markdown viewer against the real back end (the test host) and real files: a file named
// in the start arguments, a byte-order mark and CR LF line breaks kept on disk through an edit
// and a save, the back end's refusals in the error views, pictures beside a file, dropped paths,
// and saves of a file written in place that the host is killed in the middle of.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// A file with a second hard link is written in place, and the host is killed (-9) 0 to 12 ms after
// it logs the save, fifty times (five hosts at a time, each on a file of its own). Each time the
// document is whole, its old text or its new one, or else the old text is whole in the copy kept
// beside it.
test('a save killed at any moment leaves the document whole, or its old text whole beside it', async () => {
  const oldText = Array.from({ length: 60000 }, (_, i) => `old line ${i} of the document as it was\n`).join('');
  const newText = `# The new first line\n${'new text\n'.repeat(45000)}`;
  const outcomes = { old: 0, new: 0, 'torn, old text beside it': 0 };

  async function killOneSave(here, doc, run) {
    const host = await startTestHost();
    const saving = new Promise((logged) => host.lines.on('line', (line) => {
      if (line.includes(`Saving markdown file: ${doc}`)) logged();
    }));
    host.invoke('write_markdown_file', { path: doc, content: newText }).catch(() => {});
    await saving;
    await new Promise((later) => setTimeout(later, Math.floor(Math.random() * 13)));
    host.child.kill('SIGKILL');
    await host.exited;
    rmSync(host.dataDir, { recursive: true, force: true });

    const text = readFileSync(doc, 'utf8');
    const copies = readdirSync(here).filter((name) => name.startsWith('doc.md.nerim-backup'));
    for (const copy of copies) assert.equal(readFileSync(join(here, copy), 'utf8'), oldText, `${run}: ${copy}`);
    if (text === oldText) outcomes.old += 1;
    else if (text === newText) outcomes.new += 1;
    else {
      assert.deepEqual(copies, ['doc.md.nerim-backup'], `${run}: a torn document (${text.length} bytes) and no copy`);
      outcomes['torn, old text beside it'] += 1;
    }
    // As the user would: the document put back, the copy and what the killed save left removed.
    writeFileSync(doc, oldText);
    for (const name of readdirSync(here)) if (!['doc.md', 'second-name.md'].includes(name)) rmSync(join(here, name));
  }

  await Promise.all(Array.from({ length: 5 }, async (_, lane) => {
    const here = mkdtempSync(join(dir, `killed-${lane}-`));
    const doc = join(here, 'doc.md');
    writeFileSync(doc, oldText);
    linkSync(doc, join(here, 'second-name.md'));
    for (let run = 0; run < 10; run += 1) await killOneSave(here, doc, `lane ${lane}, run ${run}`);
    assert.equal(readFileSync(join(here, 'second-name.md'), 'utf8'), oldText, 'still one file under two names');
  }));
  console.log(`# killed saves: ${JSON.stringify(outcomes)}`);
});

test('a copy that an interrupted save left beside a file is named each time the file opens', async () => {
  const doc = join(dir, 'interrupted.md');
  writeFileSync(doc, '# Half\n');
  writeFileSync(join(dir, 'interrupted.md.nerim-backup'), '# Whole\n');
  const host = await startTestHost();
  try {
    const page = await startedPage(host);
    const modal = page.locator('#confirm-modal');
    for (const open of ['open', 'reload']) {
      if (open === 'open') await page.evaluate((path) => __nerimTest.openMarkdownTab(path), doc);
      else await page.evaluate(() => __nerimTest.reloadMarkdownFile(__nerimTest.getActiveTab()));
      await modal.waitFor({ state: 'visible' });
      assert.equal(await modal.locator('h2').textContent(), 'Interrupted Save', open);
      assert.equal(await modal.locator('p').textContent(), 'A save of \u201cinterrupted.md\u201d was interrupted. '
        + 'Its text from before that save is kept beside it as \u201cinterrupted.md.nerim-backup\u201d. '
        + 'Compare the copy with the document, then delete it.', open);
      assert.deepEqual(await modal.locator('button:visible').allTextContents(), ['OK'], open);
      await modal.locator('button', { hasText: 'OK' }).click();
      await modal.waitFor({ state: 'hidden' });
      assert.equal(await region(page, 'markdown-view').locator('article h1').textContent(), 'Half', open);
    }
    await page.close();
  } finally {
    await host.stop();
  }
});
