// The real program under Xvfb, for the whole-program tests: starting it over data directories
// of its own, finding its window, a window manager, the page's title bar, and screenshots.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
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
// collected as it comes. The runtime directory is its own too, so that the single-instance
// guard never hands the launch over to a program some other test started.
export function startApp({ home = mkdtempSync(join(tmpdir(), 'nerim-app-')), env = {} } = {}) {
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
  const child = spawn(binary, [], { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, home, output: '', exit: null };
  child.stdout.on('data', (d) => { app.output += d; });
  child.stderr.on('data', (d) => { app.output += d; });
  app.exited = new Promise((done) => child.on('exit', (code, signal) => { app.exit = { code, signal }; done(); }));
  return app;
}

// Waits until the program has ended, at most `timeoutMs`; the timer does not keep the test
// process alive once the program has gone.
export const ended = (app, timeoutMs = 15000) =>
  Promise.race([app.exited, sleep(timeoutMs, undefined, { ref: false })]);

export function startWindowManager() {
  return spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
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
