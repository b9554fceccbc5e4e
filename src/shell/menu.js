// The menu drawer: its button, the Bookmarks and History items, and the support actions with
// their status line. The status line sits inside the drawer because a content webview paints
// over anything placed on the content area.

import { invoke } from './bridge.js';
import { bookmarksPanel, historyPanel, menuPanel, togglePanel } from './drawers.js';
import { byId } from './elements.js';
import { lastContentBounds } from './placement.js';
import { getActiveTab } from './tabs.js';

const menuStatus = byId('menu-status');

function setMenuStatus(text) {
  menuStatus.textContent = text;
  menuStatus.classList.remove('hidden');
}

export function clearMenuStatus() {
  menuStatus.textContent = '';
  menuStatus.classList.add('hidden');
}

function failureText(err) {
  return err && typeof err === 'object' && err.message != null ? String(err.message) : String(err);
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

// The browser's copy command on a selected, invisible text area; answers whether it copied.
export function legacyCopy(text) {
  const focused = document.activeElement;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  if (focused instanceof HTMLElement) focused.focus();
  return copied;
}

async function copyToClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return legacyCopy(text);
  }
}

export async function copyDiagnostics() {
  setMenuStatus('Collecting diagnostics\u2026');
  let report;
  try {
    report = await invoke('collect_diagnostics', { clientInfo: clientInfo() });
  } catch (err) {
    setMenuStatus(`Failed to collect diagnostics: ${failureText(err)}`);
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
    setMenuStatus(`Could not open logs folder: ${failureText(err)}`);
  }
}

const menuActions = {
  bookmarks: () => togglePanel(bookmarksPanel),
  history: () => togglePanel(historyPanel),
  diagnostics: copyDiagnostics,
  logs: openLogsFolder,
};

export function wireMenu() {
  byId('btn-menu').addEventListener('click', () => togglePanel(menuPanel));
  menuPanel.addEventListener('click', (e) => {
    const item = e.target.closest('[data-menu]');
    if (item) menuActions[item.dataset.menu]?.();
  });
}
