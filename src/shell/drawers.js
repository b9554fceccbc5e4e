// The right-edge drawers (menu, bookmarks, history, agents) and the lane they take from the
// content webview. Opening a drawer hides the other unpinned ones; a pinned agent drawer stays
// under a transient drawer, which then takes its width, so the lane keeps its width. Every
// change re-places the content webview and sends "panels-changed" on the document.

import { loadBookmarksPanel } from './bookmarks.js';
import { byId } from './elements.js';
import { historySearchText, loadHistoryPanel } from './history-drawer.js';
import { clearMenuStatus } from './menu.js';
import { syncWebviewForPanels } from './placement.js';

// Every right-edge drawer: whatever opens as a drawer is here, so that the lane, outside
// presses and Escape cover it.
export const PANELS = ['menu-panel', 'bookmarks-panel', 'history-panel', 'agent-panel'].map(byId);
export const [menuPanel, bookmarksPanel, historyPanel, agentPanel] = PANELS;

const DRAWER_WIDTH = 320;

export function isPanelVisible(panel) {
  return Boolean(panel) && !panel.classList.contains('hidden');
}

export function isPinned(panel) {
  return Boolean(panel) && panel.classList.contains('pinned');
}

export function anyPanelOpen() {
  return PANELS.some(isPanelVisible);
}

// The width the content webview gives up: the widest open drawer.
export function openPanelWidth() {
  let widest = 0;
  for (const panel of PANELS) {
    if (isPanelVisible(panel)) widest = Math.max(widest, panel.getBoundingClientRect().width || DRAWER_WIDTH);
  }
  return widest;
}

export function notifyPanelsChanged() {
  document.dispatchEvent(new CustomEvent('panels-changed'));
}

function drawersChanged() {
  clearMenuStatus();
  syncWebviewForPanels();
  notifyPanelsChanged();
}

function hideUnpinned(panels) {
  for (const panel of panels) {
    if (!isPinned(panel)) panel.classList.add('hidden');
  }
}

export function showPanel(panel) {
  clearMenuStatus();
  hideUnpinned(PANELS.filter((other) => other !== panel));
  panel.classList.remove('hidden');
  if (panel === bookmarksPanel) loadBookmarksPanel();
  else if (panel === historyPanel) loadHistoryPanel(historySearchText());
  syncWebviewForPanels();
  notifyPanelsChanged();
}

export function closePanel(panel) {
  panel.classList.add('hidden');
  drawersChanged();
}

export function togglePanel(panel) {
  if (isPanelVisible(panel)) closePanel(panel);
  else showPanel(panel);
}

export function closeAllPanels() {
  hideUnpinned(PANELS);
  drawersChanged();
}

// The drawers that lie over the agent lane: Escape closes these before anything further in.
export function transientDrawerOpen() {
  return PANELS.some((panel) => panel !== agentPanel && isPanelVisible(panel));
}

export function closeTransientDrawers() {
  hideUnpinned(PANELS.filter((panel) => panel !== agentPanel));
  drawersChanged();
}

// A press anywhere outside the drawers and the buttons that open them closes the unpinned
// drawers. Tab-bar and toolbar controls stop their presses before they get here, and presses
// inside a content webview never reach the page.
export function wireDrawers() {
  document.addEventListener('mousedown', (e) => {
    if (!(e.target instanceof Element)) return;
    if (e.target.closest('#btn-menu, #agent-strip, #btn-agents, .dropdown-panel')) return;
    if (PANELS.some((panel) => isPanelVisible(panel) && !isPinned(panel))) closeAllPanels();
  });
}
