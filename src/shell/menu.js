// The menu drawer: its button, the Bookmarks and History items, and the support actions with
// their status line. The status line sits inside the drawer because a content webview paints
// over anything placed on the content area.

import { invoke } from './bridge.js';
import { copyToClipboard } from './clipboard.js';
import { bookmarksPanel, historyPanel, menuPanel, togglePanel } from './drawers.js';
import { byId } from './elements.js';
import { follow } from './events.js';
import { lastContentBounds } from './placement.js';
import { getActiveTab } from './tabs.js';
import { messageOf } from './text.js';

const menuStatus = byId('menu-status');

function setMenuStatus(text) {
  menuStatus.textContent = text;
  menuStatus.classList.remove('hidden');
}

function clearMenuStatus() {
  menuStatus.textContent = '';
  menuStatus.classList.add('hidden');
}

function activeTabInfo() {
  const tab = getActiveTab();
  if (!tab) return null;
  return {
    displayMode: tab.displayMode ?? null,
    hasWebview: tab.hasWebview ?? null,
    domain: tab.domain ?? null,
    directUrl: tab.directUrl ?? null,
    system: tab.resolvedVia ?? null,
    contentSystem: tab.contentSystem ?? null,
  };
}

function clientInfo() {
  return {
    devicePixelRatio: window.devicePixelRatio,
    viewport: { innerWidth: window.innerWidth, innerHeight: window.innerHeight },
    screen: {
      width: screen.width, height: screen.height, availWidth: screen.availWidth, availHeight: screen.availHeight,
    },
    userAgent: navigator.userAgent,
    onLine: navigator.onLine,
    lastContentBounds,
    activeTab: activeTabInfo(),
  };
}

export async function copyDiagnostics() {
  setMenuStatus('Collecting diagnostics\u2026');
  let report;
  try {
    report = await invoke('collect_diagnostics', { clientInfo: clientInfo() });
  } catch (err) {
    setMenuStatus(`Failed to collect diagnostics: ${messageOf(err)}`);
    return;
  }
  if (await copyToClipboard(String(report?.markdown ?? ''))) {
    setMenuStatus('\u2713 Copied to clipboard (also saved to the logs folder).');
  } else {
    setMenuStatus('\u2713 Saved to the logs folder. Clipboard was blocked \u2014 use \u201cOpen logs folder\u201d.');
  }
}

export async function openLogsFolder() {
  try {
    await invoke('open_logs_folder');
    setMenuStatus('Opened the logs folder.');
  } catch (err) {
    setMenuStatus(`Could not open logs folder: ${messageOf(err)}`);
  }
}

const menuActions = {
  bookmarks: () => togglePanel(bookmarksPanel),
  history: () => togglePanel(historyPanel),
  diagnostics: copyDiagnostics,
  logs: openLogsFolder,
};

// The status line says what the last action did while its drawer stays as it was.
export function wireMenu() {
  follow('panels-changed', clearMenuStatus);
  byId('btn-menu').addEventListener('click', () => togglePanel(menuPanel));
  menuPanel.addEventListener('click', (e) => {
    const item = e.target.closest('[data-menu]');
    if (item) menuActions[item.dataset.menu]?.();
  });
}
