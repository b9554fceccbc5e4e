// The whole program under Xvfb: one frameless window "NERIM" of 1024 x 768 showing the shell
// page, a resize answered by one "webview-resync", and the page's own close button ending it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  binary, x, until, findWindow, geometry, startApp, startWindowManager, wmRunning, titleBar, click, START_MS,
} from './app-harness.mjs';

const screenshot = join(tmpdir(), `nerim-app-screenshot-${process.pid}.png`);

const count = (text, needle) => text.split(needle).length - 1;

test('the app starts as one frameless NERIM window, resyncs once per resize and closes from its own title bar', async (t) => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  const app = startApp();
  t.after(() => { if (!app.exit) app.child.kill('SIGKILL'); });

  const id = await until('the NERIM window', findWindow, START_MS);
  assert.equal(x('xdotool', 'getwindowname', id).trim(), 'NERIM');

  const props = x('xprop', '-id', id);
  // Motif hints: flags 0x2 (decorations given), decorations 0 (none).
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/);
  assert.match(props, /program specified minimum size: 640 by 480/);
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) =\s+Icon \(128 x 128\)/, 'the window has the application icon');

  const start = geometry(id);
  assert.deepEqual([start.width, start.height], [1024, 768]);

  // The page has loaded and spoken to the back end once it asked for the gateway port.
  await until('the shell page calling the back end', () => app.output.includes('bridge: command gateway_port'), START_MS);
  await sleep(500);
  assert.equal(count(app.output, 'event webview-resync emitted'), 0, 'nothing resyncs before a resize');

  x('xdotool', 'windowsize', id, '900', '700');
  await until('one resync', () => count(app.output, 'event webview-resync emitted') >= 1);
  x('xdotool', 'windowmove', id, '40', '30');
  await sleep(700);
  assert.equal(count(app.output, 'event webview-resync emitted'), 1, 'one resize, one resync; a move none');
  assert.deepEqual([geometry(id).width, geometry(id).height], [900, 700]);

  // A loaded machine may take a while to paint the page again at its new size.
  let colours = 0;
  await until('a painted window', () => {
    x('import', '-window', 'root', screenshot);
    colours = Number(x('identify', '-format', '%k', screenshot));
    return colours > 16;
  }).catch(() => {});
  assert.ok(colours > 16, `the screenshot (${screenshot}) looks blank: ${colours} colours`);

  // The close button sits at the right end of the page's title bar, inside the resize border.
  const now = geometry(id);
  x('xdotool', 'mousemove', String(now.x + now.width - 4 - 23), String(now.y + 4 + 18), 'click', '1');
  await Promise.race([app.exited, sleep(15000)]);
  assert.deepEqual(app.exit, { code: 0, signal: null }, `the app did not end by its close button:\n${app.output}`);
});

test('the app stops with exit code 101 naming the failed step when it cannot open a display', async () => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  const env = { ...process.env, DISPLAY: ':999', WAYLAND_DISPLAY: '', ASAN_OPTIONS: 'detect_leaks=0' };
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((done) => child.on('exit', (c) => done(c)));
  assert.equal(code, 101);
  assert.match(stderr, /start-up failed while building the application window: cannot open the display :999/);
});

test('under a window manager the title bar drags, the border resizes, the buttons maximise, restore and minimise', async (t) => {
  assert.ok(existsSync(binary), `${binary} is not built`);
  const wm = startWindowManager();
  t.after(() => wm.kill('SIGTERM'));
  await until('the window manager', wmRunning);
  const app = startApp();
  t.after(() => { if (!app.exit) app.child.kill('SIGKILL'); });

  const id = await until('the NERIM window', findWindow, START_MS);
  await until('the shell page calling the back end', () => app.output.includes('bridge: command gateway_port'), START_MS);
  await sleep(300);

  const before = geometry(id);
  const [dx, dy] = titleBar(id).drag;
  x('xdotool', 'mousemove', String(dx), String(dy));
  await sleep(200);
  x('xdotool', 'mousedown', '1');
  // The drag starts where the pointer is when the page's call reaches the window: move only after.
  await until('the move drag to start', () => app.output.includes(`window: move drag from ${dx},${dy}`), 10000);
  await sleep(200);
  x('xdotool', 'mousemove', String(dx + 60), String(dy + 40));
  await sleep(150);
  x('xdotool', 'mousemove', String(dx + 120), String(dy + 80));
  await sleep(150);
  x('xdotool', 'mouseup', '1');
  // A loaded machine may show the window at the drag's first step before its last.
  let moved = before;
  await until('the window to follow the drag to its end', () => {
    moved = geometry(id);
    return moved.x === before.x + 120 && moved.y === before.y + 80;
  }, 10000).catch(() => {});
  assert.deepEqual([moved.x - before.x, moved.y - before.y], [120, 80]);
  assert.deepEqual([moved.width, moved.height], [1024, 768]);

  // The thin border around the page is the frameless window's resize edge.
  const edge = [moved.x + 1, moved.y + 300];
  x('xdotool', 'mousemove', String(edge[0]), String(edge[1]));
  await sleep(200);
  x('xdotool', 'mousedown', '1');
  await sleep(200);
  x('xdotool', 'mousemove', String(edge[0] - 50), String(edge[1]));
  await sleep(150);
  x('xdotool', 'mousemove', String(edge[0] - 100), String(edge[1]));
  await sleep(150);
  x('xdotool', 'mouseup', '1');
  await until('the left edge to follow the pointer', () => geometry(id).width === 1124, 5000);
  assert.deepEqual([geometry(id).x, geometry(id).height], [moved.x - 100, 768]);

  click(titleBar(id).maximize);
  await until('the window to fill the screen', () => geometry(id).width === 1280, 5000);
  click(titleBar(id).maximize);
  await until('the window to come back to its size', () => geometry(id).width === 1124, 5000);

  click(titleBar(id).minimize);
  await until('the window to be minimised', () => /window state: Iconic/.test(x('xprop', '-id', id, 'WM_STATE')), 5000);
});
