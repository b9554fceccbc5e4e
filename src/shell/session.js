// The saved session: the tabs written after every change and when the window closes, and
// brought back at start-up. Owns `sessionRestored`.

import { writeWindowStateNow } from './app-window.js';
import { invoke } from './bridge.js';
import { createTab, switchTab, tabs } from './tabs.js';

const SAVE_DELAY_MS = 500;

let sessionSaveTimer = null;
export let sessionRestored = false;

export function saveSession() {
  clearTimeout(sessionSaveTimer);
  sessionSaveTimer = setTimeout(writeSessionNow, SAVE_DELAY_MS);
}

function sessionTabs() {
  return tabs.filter((tab) => tab.domain).map((tab) => ({
    domain: tab.domain,
    path: tab.path || '/',
    title: tab.title || tab.domain,
  }));
}

// Before the saved tabs are back, the strip is not the user's session: saving it would wipe it.
function writeSessionNow() {
  clearTimeout(sessionSaveTimer);
  sessionSaveTimer = null;
  if (!sessionRestored) return Promise.resolve();
  return invoke('save_session', { tabs: sessionTabs() }).catch((err) => console.warn('save_session', err));
}

// The back end calls this when the window is asked to close, and waits (bounded) before it
// destroys the window, so the last changes of the session reach the store.
export function wireSession() {
  window.__nerimFlushBeforeClose = async () => {
    await Promise.allSettled([writeSessionNow(), writeWindowStateNow()]);
  };
  window.addEventListener('pagehide', () => { writeSessionNow(); });
}

export async function restoreSession() {
  let saved = [];
  try {
    saved = await invoke('get_session');
  } catch (err) {
    console.warn('get_session', err);
  }
  const entries = Array.isArray(saved) ? saved.filter((entry) => typeof entry?.domain === 'string' && entry.domain) : [];
  sessionRestored = true;
  if (entries.length === 0) {
    createTab(undefined, true);
    return;
  }
  const restored = entries.map((entry) => {
    const tab = createTab(entry.title || entry.domain, false);
    tab.domain = entry.domain;
    tab.path = entry.path || '/';
    return tab;
  });
  switchTab(restored[0].id);
}
