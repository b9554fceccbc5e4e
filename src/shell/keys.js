// The page's keyboard shortcuts: one key-down handler for the whole table, and Escape closing
// the innermost open layer. Keys pressed inside a content webview never reach the page.

import { goBack, goForward } from './back-forward.js';
import { invoke } from './bridge.js';
import {
  bookmarksPanel, closeAllPanels, closeTransientDrawers, historyPanel, togglePanel, transientDrawerOpen,
} from './drawers.js';
import { urlBar } from './elements.js';
import { closeFindBar, isFindBarOpen, toggleFindBar } from './find.js';
import { closeTabAsking } from './markdown.js';
import { navigate } from './navigation.js';
import { closeTabMenu, isTabMenuOpen } from './tab-menu.js';
import { activeTabId, addressOf, closedTabs, createTab, getActiveTab, switchTab, tabs } from './tabs.js';

function focusUrlBar() {
  urlBar.focus();
  urlBar.select();
}

function newTab() {
  createTab(undefined, true);
  urlBar.focus();
}

function reopenClosedTab() {
  const entry = closedTabs.pop();
  createTab(entry.domain, true);
  navigate(addressOf(entry.domain, entry.path));
}

function activateTabAt(index) {
  const tab = tabs[index];
  if (tab) switchTab(tab.id);
}

function activateNeighbour(step) {
  const index = tabs.findIndex((tab) => tab.id === activeTabId);
  activateTabAt((index + step + tabs.length) % tabs.length);
}

function toggleDevtools() {
  invoke('toggle_devtools').catch(() => {});
}

// The confirm dialog, a tab drag, the suggestion list, the find field and the agent drawer's
// fields take Escape first; what is left closes the innermost layer.
function closeInnermostLayer() {
  if (isTabMenuOpen()) closeTabMenu();
  else if (transientDrawerOpen()) closeTransientDrawers();
  else if (isFindBarOpen()) closeFindBar();
  else closeAllPanels();
}

// The Markdown viewer's functions, while a Markdown tab is active.
function markdownZoom(delta) {
  const tab = getActiveTab();
  if (tab?.displayMode !== 'markdown' || typeof setMarkdownZoom !== 'function') return null;
  return () => setMarkdownZoom(delta);
}

function markdownSave() {
  const tab = getActiveTab();
  if (tab?.displayMode !== 'markdown' || !tab.mdEditing || typeof saveMarkdown !== 'function') return null;
  return () => { saveMarkdown(); };
}

// The action of the shortcut the key event makes, or null when it makes none.
function shortcutOf(e) {
  const { key, ctrlKey: ctrl, shiftKey: shift, altKey: alt } = e;
  if (key === 'Escape') return e.defaultPrevented ? null : closeInnermostLayer;
  if (key === 'F12' || (ctrl && shift && (key === 'I' || key === 'i'))) return toggleDevtools;
  if (alt && key === 'ArrowLeft') return goBack;
  if (alt && key === 'ArrowRight') return goForward;
  if (!ctrl) return null;
  if (key === 'Tab' && tabs.length > 1) return () => activateNeighbour(shift ? -1 : 1);
  if (shift && (key === 'T' || key === 't')) return closedTabs.length > 0 ? reopenClosedTab : null;
  if (shift && (key === 'A' || key === 'a') && !alt) {
    return typeof toggleAgentDrawer === 'function' ? () => toggleAgentDrawer() : null;
  }
  if (!shift && !alt && /^[1-8]$/.test(key)) return () => activateTabAt(Number(key) - 1);
  if (!shift && !alt && key === '9') return () => activateTabAt(tabs.length - 1);
  if (!alt && (key === '+' || key === '=')) return markdownZoom(0.1);
  if (!alt && (key === '-' || key === '_')) return markdownZoom(-0.1);
  if (!alt && key === '0') return markdownZoom(null);
  if (!shift && !alt && (key === 's' || key === 'S')) return markdownSave();
  switch (key) {
    case 'l': return focusUrlBar;
    case 't': return newTab;
    case 'w': return activeTabId !== null ? () => closeTabAsking(activeTabId) : null;
    case 'b': return () => togglePanel(bookmarksPanel);
    case 'h': return () => togglePanel(historyPanel);
    case 'f': return toggleFindBar;
    default: return null;
  }
}

export function wireKeys() {
  document.addEventListener('keydown', (e) => {
    const action = shortcutOf(e);
    if (!action) return;
    e.preventDefault();
    action();
  });
}
