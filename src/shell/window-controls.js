// The window's own buttons in the title bar, and the placement saved as the window moves.

import { appWindow } from './bridge.js';
import { byId } from './elements.js';
import { saveWindowState } from './window-state.js';

const btnMaximize = byId('btn-maximize');

async function showMaximized() {
  try {
    const maximized = await appWindow.is_maximized();
    btnMaximize.textContent = maximized ? '\u2750' : '\u25FB';
    btnMaximize.title = maximized ? 'Restore' : 'Maximize';
    btnMaximize.setAttribute('aria-label', btnMaximize.title);
  } catch (err) {
    console.warn('is_maximized', err);
  }
}

export function wireWindowControls() {
  byId('btn-minimize').addEventListener('click', () => appWindow.minimize());
  btnMaximize.addEventListener('click', () => appWindow.toggle_maximize());
  byId('btn-close').addEventListener('click', () => appWindow.close());
  appWindow.on_resized(() => {
    showMaximized();
    saveWindowState();
  });
  appWindow.on_moved(saveWindowState);
}
