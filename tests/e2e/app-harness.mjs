// The real program under Xvfb, for the whole-program tests: starting it over data directories
// of its own, finding its window, a window manager, the page's title bar, and screenshots; the
// loopback peers of browsing (nerim_test_peers), the page's places on the screen and pixel
// probes of what the screenshots show.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const root = resolve(import.meta.dirname, '../..');
export const binary = process.env.NERIM_BIN ?? join(root, 'build/sanitize/app/nerim');

export const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

export async function until(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// nerim_test_peers: every peer the program needs to browse without the internet (see its
// header for the names it serves). `file` is the endpoint file for NERIM_TEST_ENDPOINTS.
export const peersBinary = process.env.NERIM_TEST_PEERS ?? join(root, 'build/sanitize/app/tests/nerim_test_peers');

export async function startTestPeers() {
  const dir = mkdtempSync(join(tmpdir(), 'nerim-peers-'));
  const file = join(dir, 'endpoints.json');
  const child = spawn(peersBinary, [file], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((done) => child.on('exit', done));
  await until('the peers', () => out.includes('\n'), 20000);
  return {
    file,
    endpoints: JSON.parse(out.split('\n')[0]),
    stop: async () => { child.stdin.end(); await Promise.race([exited, sleep(5000, undefined, { ref: false })]); },
  };
}

// xdotool matches names without regard to case, and the toolkit's hidden leader window is
// called "nerim": keep the mapped window whose name is exactly "NERIM".
export function findWindow() {
  try {
    const ids = x('xdotool', 'search', '--onlyvisible', '--name', '^NERIM$').trim().split('\n');
    return ids.find((id) => id && x('xdotool', 'getwindowname', id).trim() === 'NERIM') ?? null;
  } catch {
    return null;
  }
}

export function geometry(id) {
  const info = x('xwininfo', '-id', id);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

// A home of its own (or the one given, to start again over the same data), its output
// collected as it comes, started with `args` in `cwd` (the test's own by default). The runtime
// directory is its own too, so that the single-instance guard never hands the launch over to a
// program some other test started.
export function startApp({ home = mkdtempSync(join(tmpdir(), 'nerim-app-')), env = {}, args = [], cwd } = {}) {
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const fullEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_RUNTIME_DIR: runtime,
    SPDLOG_LEVEL: 'info,nerim::platform::gtk=debug',
    NO_COLOR: '1',
    ASAN_OPTIONS: 'detect_leaks=0',
    ...env,
  };
  const child = spawn(binary, args, { env: fullEnv, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, home, output: '', exit: null };
  child.stdout.on('data', (d) => { app.output += d; });
  child.stderr.on('data', (d) => { app.output += d; });
  app.exited = new Promise((done) => child.on('exit', (code, signal) => { app.exit = { code, signal }; done(); }));
  return app;
}

// Starts the program (over the same home each time) for a test: a run still going when the test
// ends is killed, and each run's output is kept as <name>-run-<n>.log in `artifacts`.
export function launcherFor(t, { home, env, artifacts, name = 'nerim' }) {
  const runs = [];
  t.after(() => runs.forEach((run, i) => {
    if (!run.exit) run.child.kill('SIGKILL');
    writeFileSync(join(artifacts, `${name}-run-${i + 1}.log`), run.output);
  }));
  return () => {
    const started = startApp({ home, env });
    runs.push(started);
    return started;
  };
}

// Waits until the program has ended, at most `timeoutMs`; the timer does not keep the test
// process alive once the program has gone.
export const ended = (app, timeoutMs = 15000) =>
  Promise.race([app.exited, sleep(timeoutMs, undefined, { ref: false })]);

// A window manager that ends before the test stops it says so, with its output, in the test's log.
export function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  wm.stdout.on('data', (d) => { output += d; });
  wm.stderr.on('data', (d) => { output += d; });
  let stopped = false;
  const kill = wm.kill.bind(wm);
  wm.kill = (signal) => { stopped = true; return kill(signal); };
  wm.on('exit', (code, signal) => {
    if (!stopped) console.error(`openbox ended by itself (${code ?? signal}) on ${process.env.DISPLAY}:\n${output}`);
  });
  return wm;
}

export const wmRunning = () => {
  try {
    return /window id #/.test(x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK'));
  } catch {
    return false;
  }
};

// The window's resize border: the shell page starts this far inside the window.
export const BORDER = 4;

// The page's title bar, in screen coordinates of the window's client area: its buttons sit
// at the right end, the drag area is the rest (right of the first tabs and the new-tab button).
export function titleBar(id) {
  const g = geometry(id);
  const barY = g.y + BORDER + 18;
  const right = g.x + g.width - BORDER;
  return {
    drag: [g.x + Math.round(g.width * 0.6), barY],
    minimize: [right - 46 * 2 - 23, barY],
    maximize: [right - 46 - 23, barY],
    close: [right - 23, barY],
  };
}

export const click = ([px, py]) => x('xdotool', 'mousemove', String(px), String(py), 'click', '1');

// The whole screen, as Xvfb shows it.
export function screenshot(file) {
  x('import', '-window', 'root', file);
  return file;
}

// ---------------------------------------------------------------------------------------------
// Browsing against the loopback peers

// The pages of nerim_test_peers and their background colours.
export const GREEN = [0x00, 0xc8, 0x53];   // shop.com, a web page
export const BLUE = [0x29, 0x62, 0xff];    // site.eth, on IPFS
export const ORANGE = [0xff, 0x6d, 0x00];  // blog.eth, on IPNS
export const PINK = [0xc5, 0x11, 0x62];    // site.x (Unstoppable Domains) and site.kiv, on IPFS
export const CYAN = [0x00, 0xb8, 0xd4];    // shop.token, a Freename name on IPFS
export const PAGE_COLOURS = [GREEN, BLUE, ORANGE, PINK, CYAN];

// The shell page's layout (its style sheet): tab bar, toolbar, tabs of 200 px with a 1 px gap
// after 8 px of padding, then the new-tab button.
export const TAB_BAR = 36;
export const TOOLBAR = 40;

// What a browsing test needs before it starts the program: a window manager, the loopback
// peers, a home of its own and a launcher that keeps each run's output in `artifacts`. `env`
// adds to or replaces the program's environment (a log level, say).
export async function browsingSetUp(t, { artifacts, name, env = {} }) {
  assert.ok(existsSync(binary), `${binary} is not built`);
  assert.ok(existsSync(peersBinary), `${peersBinary} is not built`);
  mkdirSync(artifacts, { recursive: true });
  const wm = startWindowManager();
  t.after(() => wm.kill('SIGTERM'));
  await until('the window manager', wmRunning);
  const peers = await startTestPeers();
  t.after(() => peers.stop());
  const home = mkdtempSync(join(tmpdir(), `nerim-${name}-`));
  return { peers, home, launch: launcherFor(t, { home, env: { NERIM_TEST_ENDPOINTS: peers.file, ...env }, artifacts, name }) };
}

// How long a program just started may take to show its window and its page: the sanitizer
// build starts slowly, slower still beside other suites on a small machine.
export const START_MS = 90000;

// The window of a program just started, once its page has asked for the saved session.
export async function windowOf(app) {
  const id = await until('the NERIM window', findWindow, START_MS);
  await until('the page asking for its session', () => app.output.includes('bridge: command get_session'), START_MS);
  await sleep(800);
  return id;
}

// The page's coordinates on the screen.
export const onScreen = (id, [px, py]) => {
  const g = geometry(id);
  return [g.x + BORDER + px, g.y + BORDER + py];
};

export function typeInUrlBar(id, text) {
  click(onScreen(id, [400, TAB_BAR + TOOLBAR / 2]));
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
  x('xdotool', 'type', '--delay', '15', text);
  x('xdotool', 'key', 'Return');
}

export function newTab(id, tabsBefore) {
  const buttonX = 8 + tabsBefore * 201 + 4 + 14;
  click(onScreen(id, [buttonX, TAB_BAR - 4 - 14]));
}

// One column or row of the screenshot as [position, [r, g, b]] pairs.
export function line(file, { column, row, from, length }) {
  const geometryArg = column !== undefined ? `1x${length}+${column}+${from}` : `${length}x1+${from}+${row}`;
  const text = x('convert', file, '-crop', geometryArg, '+repage', 'txt:-');
  return text.split('\n').flatMap((entry) => {
    const m = entry.match(/^(\d+),(\d+): \((\d+),(\d+),(\d+)/);
    if (!m) return [];
    const along = column !== undefined ? Number(m[2]) : Number(m[1]);
    return [[from + along, [Number(m[3]), Number(m[4]), Number(m[5])]]];
  });
}

export const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);

export function pixel(file, px, py) {
  return line(file, { column: px, from: py, length: 1 })[0][1];
}

// The first and last position of the longest run of `colour` along the line.
export function run(pixels, colour) {
  let best = null;
  let start = null;
  for (const [at, rgb] of pixels) {
    if (near(rgb, colour)) {
      start ??= at;
      if (!best || at - start > best[1] - best[0]) best = [start, at];
    } else {
      start = null;
    }
  }
  return best;
}

// The content area on the screen, from the last bounds the back end applied to a content webview.
export function contentArea(id, output) {
  const bounds = [...output.matchAll(/content webview \d+ bounds (?:sanitized: requested \[[^\]]*\] -> applied )?\[([\d.]+),([\d.]+),([\d.]+),([\d.]+)\]/g)]
    .map((m) => m.slice(1).map(Number))
    .filter(([, , w, h]) => w > 0 && h > 0);
  assert.ok(bounds.length > 0, 'no content webview was placed');
  const [bx, by, bw, bh] = bounds.at(-1);
  const g = geometry(id);
  const left = g.x + BORDER + Math.round(bx);
  const top = g.y + BORDER + Math.round(by);
  return { left, top, right: left + Math.round(bw) - 1, bottom: top + Math.round(bh) - 1 };
}

// The page colour fills exactly the content area: along its middle column and its middle row,
// from edge to edge and not one pixel beyond.
export function assertFills(file, area, colour, what) {
  const cx = Math.round((area.left + area.right) / 2);
  const cy = Math.round((area.top + area.bottom) / 2);
  const column = run(line(file, { column: cx, from: area.top - 20, length: area.bottom - area.top + 21 }), colour);
  const row = run(line(file, { row: cy, from: area.left - 3, length: area.right - area.left + 4 }), colour);
  assert.deepEqual({ top: column?.[0], bottom: column?.[1], left: row?.[0], right: row?.[1] },
    { top: area.top, bottom: area.bottom, left: area.left, right: area.right }, `${what} (${file})`);
}

export async function waitForColour(id, area, colour, what) {
  const cx = Math.round((area.left + area.right) / 2);
  const cy = Math.round((area.top + area.bottom) / 2);
  const file = join(tmpdir(), `nerim-browse-poll-${process.pid}.png`);
  await until(what, () => near(pixel(screenshot(file), cx, cy), colour), 20000);
}

// How different two screenshots are inside the area (pixels that differ by more than `fuzz`).
export function difference(a, b, area, fuzz = '10%') {
  const crop = `${area.right - area.left + 1}x${area.bottom - area.top + 1}+${area.left}+${area.top}`;
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', fuzz, `${a}[${crop}]`, `${b}[${crop}]`, 'null:'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return 0;
  } catch (e) {
    return Number(String(e.stderr).trim().split(/\s/)[0]);
  }
}

// The smallest box holding every run of at least `minRun` pixels of `colour` along the rows of
// `area` of the screenshot (screen coordinates), or null when there is none. A long run finds a
// solid shape (a button, an image) among text drawn in the same colour.
export function boxOf(file, colour, area, minRun = 1) {
  const width = area.right - area.left + 1;
  const height = area.bottom - area.top + 1;
  const raw = execFileSync('convert', [file, '-crop', `${width}x${height}+${area.left}+${area.top}`, '+repage', '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 * 1024 * 1024 });
  let box = null;
  const add = (py, from, to) => {
    box = box
      ? { left: Math.min(box.left, from), top: Math.min(box.top, py), right: Math.max(box.right, to), bottom: Math.max(box.bottom, py) }
      : { left: from, top: py, right: to, bottom: py };
  };
  for (let row = 0; row < height; row += 1) {
    let start = null;
    for (let column = 0; column <= width; column += 1) {
      const i = (row * width + column) * 3;
      const inColour = column < width && near([raw[i], raw[i + 1], raw[i + 2]], colour);
      if (inColour) start ??= column;
      else if (start !== null) {
        if (column - start >= minRun) add(area.top + row, area.left + start, area.left + column - 1);
        start = null;
      }
    }
  }
  return box;
}

export const centreOf = (box) => [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
