// The whole program under Xvfb with Markdown files: `nerim notes.md` in a directory of its own
// shows the file rendered (found again by its whole path), a second launch from another directory with a relative path opens
// its file in a new tab of the running window, and an edit saved with Ctrl+S replaces the file
// on disk whole. Screenshots and the program's output are kept in build/artifacts/markdown/.
// The waits are long: a loaded machine takes its time to start a web engine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  BORDER, binary, findWindow, geometry, root, screenshot, startApp, startWindowManager, until, wmRunning, x,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/markdown');

// The shell page's layout: tab bar and toolbar above the content area, where the viewer's own
// bar holds its buttons (28 px high, centred in its 40 px) at the right end. The Edit button is
// looked for 9 px into the bar, above its label.
const CONTENT_TOP = 36 + 40;
const ABOVE_LABEL = 9;

// The pixels of one screen row, as [r, g, b] from x = 0.
function screenRow(file, y) {
  const text = x('convert', file, '-crop', `x1+0+${y}`, '+repage', '-depth', '8', 'txt:-');
  return text.split('\n').slice(1).filter(Boolean).map((line) => {
    const found = line.match(/\((\d+),(\d+),(\d+)/);
    return [Number(found[1]), Number(found[2]), Number(found[3])];
  });
}

// The Edit button: the right-most stretch of its fill (#242424) in the viewer's bar, left of the
// mode switch, whose track is filled #2e2e2e.
function editButtonCentre(id, file) {
  const g = geometry(id);
  const y = g.y + BORDER + CONTENT_TOP + ABOVE_LABEL;
  const row = screenRow(file, y);
  const isFill = ([r, gr, b]) => r === 0x24 && gr === 0x24 && b === 0x24;
  let end = g.x + g.width - BORDER;
  while (end > g.x && !isFill(row[end])) end -= 1;
  let start = end;
  while (start > g.x && isFill(row[start - 1])) start -= 1;
  assert.ok(end - start > 20, `no Edit button found on row ${y} of ${file}`);
  return [Math.round((start + end) / 2), y];
}

test('a file named on the command line, a second launch and an edit saved with Ctrl+S', async (t) => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  mkdirSync(artifacts, { recursive: true });
  const wm = startWindowManager();
  t.after(() => wm.kill('SIGTERM'));
  await until('the window manager', wmRunning);

  const first = mkdtempSync(join(tmpdir(), 'nerim-md-first-'));
  writeFileSync(join(first, 'notes.md'), '# Notes from the command line\n\nSome *rendered* text.\n');
  const other = mkdtempSync(join(tmpdir(), 'nerim-md-other-'));
  mkdirSync(join(other, 'sub'));
  const otherFile = join(other, 'sub', 'other.md');
  const original = '# Other\n\nFirst version.\n';
  writeFileSync(otherFile, original, { mode: 0o640 });

  const app = startApp({ args: ['notes.md'], cwd: first });
  t.after(() => {
    if (!app.exit) app.child.kill('SIGKILL');
    writeFileSync(join(artifacts, 'nerim.log'), app.output);
  });
  const id = await until('the NERIM window', findWindow, 90000);
  // Made whole at launch: the page may read the file again from anywhere.
  await until('the file from the command line', () => app.output.includes(`Opening markdown file: ${join(first, 'notes.md')}`), 90000);
  const opened = join(artifacts, '01-opened.png');
  await until('the rendered file on the screen', () => Number(x('identify', '-format', '%k', screenshot(opened))) > 16, 60000);
  await sleep(1000);
  screenshot(opened);

  const second = startApp({ home: app.home, args: ['sub/other.md'], cwd: other });
  await Promise.race([second.exited, sleep(60000, undefined, { ref: false })]);
  assert.deepEqual(second.exit, { code: 0, signal: null }, `the second launch hands over and ends:\n${second.output}`);
  await until('the handed-over file', () => app.output.includes(`Opening markdown file: ${otherFile}`), 60000);
  await sleep(1500);
  const handedOver = screenshot(join(artifacts, '02-second-launch.png'));

  const reader = openSync(otherFile, 'r');
  x('xdotool', 'mousemove', ...editButtonCentre(id, handedOver).map(String), 'click', '1');
  await sleep(700);
  screenshot(join(artifacts, '03-editing.png'));
  x('xdotool', 'type', '--delay', '40', 'Typed in the editor. ');
  await sleep(300);
  x('xdotool', 'key', 'ctrl+s');
  const saved = 'Typed in the editor. ' + original;
  await until('the saved file', () => readFileSync(otherFile, 'utf8') === saved, 60000);
  await sleep(700);
  screenshot(join(artifacts, '04-saved.png'));

  const old = Buffer.alloc(256);
  const n = readSync(reader, old, 0, old.length, 0);
  closeSync(reader);
  assert.equal(old.subarray(0, n).toString(), original, 'a reader from before the save still reads the old text whole');
  assert.equal(statSync(otherFile).mode & 0o777, 0o640);
  assert.deepEqual(readdirSync(join(other, 'sub')), ['other.md'], 'no temporary file is left');
  assert.match(app.output, new RegExp(`Saving markdown file: ${otherFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
});
