// The window's saved placement: saved 500 ms after the last move or resize (at once when the
// window closes), restored once when the page loads.

import { appWindow, invoke } from './bridge.js';

const SAVE_DELAY_MS = 500;
// A maximised window is saved with the window's default size, which un-maximising returns to.
const MAXIMIZED_STATE = { x: 0, y: 0, width: 1024, height: 768, maximized: true };

let windowSaveTimer = null;
let placementRestored = false;

export function saveWindowState() {
  clearTimeout(windowSaveTimer);
  windowSaveTimer = setTimeout(writeWindowStateNow, SAVE_DELAY_MS);
}

// A minimised window reports a parking position far off-screen: nothing is saved then. Before
// the saved placement has been applied, the window's place is not the user's: nothing either.
export async function writeWindowStateNow() {
  clearTimeout(windowSaveTimer);
  windowSaveTimer = null;
  if (!placementRestored) return;
  try {
    if (await appWindow.is_minimized()) return;
    let state = MAXIMIZED_STATE;
    if (!await appWindow.is_maximized()) {
      const [position, size] = await Promise.all([appWindow.outer_position(), appWindow.outer_size()]);
      state = { x: position.x, y: position.y, width: size.width, height: size.height, maximized: false };
    }
    await invoke('save_window_state', { state });
  } catch (err) {
    console.error('[window-state] save error:', err);
  }
}

export async function restoreWindowState() {
  try {
    const state = await invoke('get_window_state');
    if (state?.maximized) {
      await appWindow.maximize();
    } else if (state && state.width > 0 && state.height > 0) {
      await appWindow.set_position({ x: state.x, y: state.y });
      await appWindow.set_size({ width: state.width, height: state.height });
    }
  } catch (err) {
    console.error('[window-state] restore error:', err);
  }
  placementRestored = true;
  try {
    await invoke('ensure_window_visible');
  } catch (err) {
    console.error('[window-state] visibility check:', err);
  }
}
