// The whole program under Xvfb with Markdown files: `nerim notes.md` in a directory of its own
// shows the file rendered (found again by its whole path) with the elements it brings kept inside
// the article; a document nested 100,000 deep is shown as source under a note while Ctrl+T is
// answered (the times are printed); a second launch from another directory with a relative path
// opens its file in a new tab of the running window; the open find bar leaves the viewer's Edit
// button free; an edit saved with Ctrl+S replaces the file on disk whole; an unsaved draft is
// never dropped without a question: not by Ctrl+W, nor by the window's close button or the window
// manager's close; and launches close together, the first still starting, open every file.
// Screenshots and the program's output are kept in build/artifacts/markdown/. The waits are long:
// a loaded machine takes its time to start a web engine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  BORDER, binary, boxOf, click, ended, findWindow, geometry, line, near, root, screenshot, startApp, startWindowManager, titleBar,
  until, wmRunning, x,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/markdown');

// The shell page's layout: tab bar and toolbar above the content area, where the viewer's own
// bar holds its buttons (28 px high, centred in its 40 px) at the right end. The Edit button is
// looked for 9 px into the bar, above its label.
const CONTENT_TOP = 36 + 40;
const ABOVE_LABEL = 9;
// The open find bar (8 px below the toolbar, 36 px high, 8 px of room below it): the viewer
// starts this far further down, and the find bar's shadow darkens the top of the Edit button,
// which is looked for below its label then.
const FIND_BAR_BAND = 52;
const BELOW_LABEL = 25;
// The confirm dialog's confirming button (--accent), centred in the content area below the
// viewer's bar.
const DIALOG_BUTTON = [0xb0, 0xb0, 0xb0];
// The viewer's bar, 40 px high; below it the page's ground (--bg-primary), the rule under a first
// heading (--border) and the note over a document shown as source (--warning). A drawer is filled
// with --bg-secondary.
const VIEWER_BAR = 40;
const PAGE_GROUND = [0x14, 0x14, 0x14];
const HEADING_RULE = [0x2a, 0x2a, 0x2a];
const NOTE_TEXT = [0xf5, 0x9e, 0x0b];
const DRAWER_FILL = [0x1a, 0x1a, 0x1a];

// The pixels of one screen row, as [r, g, b] from x = 0.
function screenRow(file, y) {
  const text = x('convert', file, '-crop', `x1+0+${y}`, '+repage', '-depth', '8', 'txt:-');
  return text.split('\n').slice(1).filter(Boolean).map((line) => {
    const found = line.match(/\((\d+),(\d+),(\d+)/);
    return [Number(found[1]), Number(found[2]), Number(found[3])];
  });
}

// The content area below the viewer's bar, on the screen.
function belowViewerBar(id) {
  const g = geometry(id);
  return { left: g.x + BORDER, right: g.x + g.width - BORDER - 1, top: g.y + BORDER + CONTENT_TOP + VIEWER_BAR + 1, bottom: g.y + g.height - BORDER - 1 };
}

// When the program logged a line holding `text` (its last such line), as a time in ms.
function loggedAt(output, text) {
  const line = output.split('\n').findLast((l) => l.includes(text));
  return line ? Date.parse(line.split(' ')[0]) : null;
}

// The Edit button: the right-most stretch of its fill (#242424) in the viewer's bar, left of the
// mode switch, whose track is filled #2e2e2e.
function editButtonCentre(id, file, { below = 0, into = ABOVE_LABEL } = {}) {
  const g = geometry(id);
  const y = g.y + BORDER + CONTENT_TOP + below + into;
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
  // Its own elements of the shell page's classes: one covers the whole viewer, one is a drawer.
  writeFileSync(join(first, 'notes.md'), '# Notes from the command line\n\nSome *rendered* text.\n\n'
    + '<div class="overlay">Covering the viewer</div>\n\n<div class="dropdown-panel">A drawer of its own</div>\n');
  writeFileSync(join(first, 'deep.md'), `${'- '.repeat(100000)}x\n`);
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
  await until('the heading\u2019s rule under the viewer\u2019s bar', () => boxOf(screenshot(opened), HEADING_RULE, belowViewerBar(id), 400), 30000);
  editButtonCentre(id, opened);
  const area = belowViewerBar(id);
  const rightEdge = line(opened, { column: area.right - 100, from: area.top, length: area.bottom - area.top });
  assert.ok(rightEdge.every(([, rgb]) => !near(rgb, DRAWER_FILL)), `no drawer at the right edge (${opened})`);
  assert.ok(rightEdge.some(([, rgb]) => near(rgb, PAGE_GROUND)));

  // Handed over, the document nested 100,000 deep shows as source under its note, and Ctrl+T is
  // answered meanwhile. The times are printed, not held to a bound a slow machine would miss.
  const deep = startApp({ home: app.home, args: ['deep.md'], cwd: first });
  await Promise.race([deep.exited, sleep(60000, undefined, { ref: false })]);
  assert.deepEqual(deep.exit, { code: 0, signal: null }, `the launch hands over and ends:\n${deep.output}`);
  const read = await until('the deep file read', () => loggedAt(app.output, `Opening markdown file: ${join(first, 'deep.md')}`), 60000);
  const asSource = join(artifacts, '01-deep-shown-as-source.png');
  await until('the note over the source', () => boxOf(screenshot(asSource), NOTE_TEXT, belowViewerBar(id)), 30000);
  const shownAfter = Date.now() - read;
  const newTabPages = () => app.output.split('bridge: command get_frequent_visited').length - 1;
  const pagesBefore = newTabPages();
  const pressed = Date.now();
  x('xdotool', 'key', 'ctrl+t');
  await until('the new tab', () => newTabPages() > pagesBefore, 30000);
  const answeredAfter = loggedAt(app.output, 'bridge: command get_frequent_visited') - pressed;
  t.diagnostic(`deep.md shown as source at most ${shownAfter} ms after it was read; Ctrl+T answered in ${answeredAfter} ms`);
  const poll = () => screenshot(join(tmpdir(), `nerim-md-poll-${process.pid}.png`));
  x('xdotool', 'key', 'ctrl+w');
  await until('the deep file again', () => boxOf(poll(), NOTE_TEXT, belowViewerBar(id)), 30000);
  x('xdotool', 'key', 'ctrl+w');
  await until('the first file again', () => boxOf(poll(), HEADING_RULE, belowViewerBar(id), 400), 30000);

  const second = startApp({ home: app.home, args: ['sub/other.md'], cwd: other });
  await Promise.race([second.exited, sleep(60000, undefined, { ref: false })]);
  assert.deepEqual(second.exit, { code: 0, signal: null }, `the second launch hands over and ends:\n${second.output}`);
  await until('the handed-over file', () => app.output.includes(`Opening markdown file: ${otherFile}`), 60000);
  await sleep(1500);
  screenshot(join(artifacts, '02-second-launch.png'));

  // The Edit button once it shows where `place` says (editButtonCentre's options).
  const editButtonShown = (what, file, place) => until(what, () => {
    try {
      return editButtonCentre(id, screenshot(file), place);
    } catch {
      return null;
    }
  }, 20000);

  // The find bar open over the viewer leaves its Edit button free to press.
  x('xdotool', 'key', 'ctrl+f');
  const edit = await editButtonShown('the Edit button below the find bar', join(artifacts, '02b-find-bar-over-viewer.png'),
    { below: FIND_BAR_BAND, into: BELOW_LABEL });
  const reader = openSync(otherFile, 'r');
  x('xdotool', 'mousemove', ...edit.map(String), 'click', '1');
  await sleep(700);
  screenshot(join(artifacts, '03-editing.png'));
  x('xdotool', 'type', '--delay', '40', 'Typed in the editor. ');
  await sleep(300);
  x('xdotool', 'key', 'ctrl+s');
  const saved = 'Typed in the editor. ' + original;
  await until('the saved file', () => readFileSync(otherFile, 'utf8') === saved, 60000);
  await sleep(700);
  screenshot(join(artifacts, '04-saved.png'));
  // Closed, the find bar gives the viewer its place back (the pointer leaves the button, whose
  // fill changes under it).
  x('xdotool', 'key', 'Escape');
  const g = geometry(id);
  x('xdotool', 'mousemove', String(g.x + Math.round(g.width / 2)), String(g.y + Math.round(g.height / 2)));
  await editButtonShown('the viewer back under the toolbar', join(tmpdir(), `nerim-md-bar-${process.pid}.png`));

  const old = Buffer.alloc(256);
  const n = readSync(reader, old, 0, old.length, 0);
  closeSync(reader);
  assert.equal(old.subarray(0, n).toString(), original, 'a reader from before the save still reads the old text whole');
  assert.equal(statSync(otherFile).mode & 0o777, 0o640);
  assert.deepEqual(readdirSync(join(other, 'sub')), ['other.md'], 'no temporary file is left');
  assert.match(app.output, new RegExp(`Saving markdown file: ${otherFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));

  // An unsaved draft and Ctrl+W: the question; Escape keeps the tab and its draft, and the
  // next Ctrl+W asks again; Discard closes the tab and leaves the file as it was.
  const question = (file) => {
    const g = geometry(id);
    const below = { left: g.x + BORDER, right: g.x + g.width - BORDER - 1, top: g.y + BORDER + CONTENT_TOP + 60, bottom: g.y + g.height - BORDER - 1 };
    return boxOf(file, DIALOG_BUTTON, below, 30);
  };
  const asked = (what) => until(what, () => question(poll()), 20000);
  const answered = (what) => until(what, () => !question(poll()), 20000);
  const sessionSaves = () => app.output.split('bridge: command save_session').length - 1;
  const draft = async (text) => {
    // Away from the Edit button first: hovered, it has another fill.
    const g = geometry(id);
    x('xdotool', 'mousemove', String(g.x + Math.round(g.width / 2)), String(g.y + Math.round(g.height / 2)));
    await sleep(300);
    x('xdotool', 'mousemove', ...editButtonCentre(id, poll()).map(String), 'click', '1');
    await sleep(700);
    x('xdotool', 'type', '--delay', '40', text);
    await sleep(300);
  };

  await draft('Draft to drop. ');
  x('xdotool', 'key', 'ctrl+w');
  await asked('the question before the tab closes');
  screenshot(join(artifacts, '05-close-tab-asks.png'));
  const savesBefore = sessionSaves();
  x('xdotool', 'key', 'Escape');
  await answered('the question cancelled');
  x('xdotool', 'key', 'ctrl+w');
  await asked('the question again: the tab and its draft are still there');
  x('xdotool', 'key', 'shift+Tab', 'shift+Tab', 'Return');
  await until('the tab closed', () => sessionSaves() > savesBefore, 20000);
  await answered('the question answered');
  screenshot(join(artifacts, '06-tab-discarded.png'));
  assert.equal(readFileSync(otherFile, 'utf8'), saved, 'a discarded draft leaves the file as it was');

  // An unsaved draft and the window's close: the question, and the window stays on Cancel;
  // closed by the window manager, Save writes the draft and the program ends.
  const notes = join(first, 'notes.md');
  const notesText = readFileSync(notes, 'utf8');
  await draft('Kept on close. ');
  click(titleBar(id).close);
  await asked('the question before the window closes');
  screenshot(join(artifacts, '07-close-window-asks.png'));
  x('xdotool', 'key', 'Escape');
  await answered('the question cancelled');
  await sleep(1000);
  assert.equal(app.exit, null, 'Cancel keeps the window open');
  x('xdotool', 'key', 'alt+F4');
  await asked('the question before the window manager closes the window');
  x('xdotool', 'key', 'Return');
  await ended(app, 30000);
  assert.deepEqual(app.exit, { code: 0, signal: null }, 'the window closed once the draft was saved');
  assert.equal(readFileSync(notes, 'utf8'), `Kept on close. ${notesText}`);
});

// Launches close together, the first still starting when the others come: every file named on
// a command line opens, in the order of the launches. Two start at once (either may become the
// running instance), a third 0.3 s later and a fourth 1 s after that.
test('files of launches close together all open, in the order of the launches', async (t) => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  mkdirSync(artifacts, { recursive: true });
  const wm = startWindowManager();
  t.after(() => wm.kill('SIGTERM'));
  await until('the window manager', wmRunning);
  const dir = mkdtempSync(join(tmpdir(), 'nerim-md-launches-'));
  const names = ['a.md', 'b.md', 'c.md', 'd.md'];
  for (const name of names) writeFileSync(join(dir, name), `# ${name}\n`);

  const home = mkdtempSync(join(tmpdir(), 'nerim-md-launches-home-'));
  const launches = [];
  const launch = (name) => launches.push(startApp({ home, args: [name], cwd: dir }));
  t.after(() => launches.forEach((run, i) => {
    if (!run.exit) run.child.kill('SIGKILL');
    writeFileSync(join(artifacts, `launches-${i + 1}.log`), run.output);
  }));
  launch('a.md');
  launch('b.md');
  await sleep(300);
  launch('c.md');
  await sleep(1000);
  launch('d.md');

  // The files in the order the running instance opened them, and in the order the launches
  // reached it (its own first, then each handed-over one as it came).
  const fileNames = (run, re) => [...run.output.matchAll(re)].map((m) => m[1].split('/').pop());
  const opened = () => launches.flatMap((run) => fileNames(run, /Opening markdown file: (\S+)/g));
  await until('every file opened', () => opened().length >= names.length, 90000);
  await sleep(1000);
  screenshot(join(artifacts, '10-launches-close-together.png'));
  const running = launches.filter((run) => !run.exit);
  assert.equal(running.length, 1, 'one instance runs; the others handed over and ended');
  for (const run of launches.filter((r) => r.exit)) assert.deepEqual(run.exit, { code: 0, signal: null }, run.output);
  const own = names[launches.indexOf(running[0])];
  const arrived = [own, ...fileNames(running[0], /second launch: opening (\S+)/g)];
  assert.deepEqual([...arrived].sort(), names, `each launch reached the running instance once: ${arrived}`);
  assert.deepEqual(opened(), arrived, 'the files open in the order their launches came');

  click(titleBar(await until('the NERIM window', findWindow)).close);
  await ended(running[0]);
  assert.deepEqual(running[0].exit, { code: 0, signal: null });
});
