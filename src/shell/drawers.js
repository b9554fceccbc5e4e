// The right-edge drawers (menu, bookmarks, history, agents) and the lane they take from the
// content webview. Opening a drawer hides the other unpinned ones; a pinned agent drawer stays
// under a transient drawer, which then takes its width, so the lane keeps its width. Every
// change sends "panels-changed" on the document (the content webview's placement follows it).
// A drawer's contents register what they do when it opens; this module imports none of them.

import { byId } from './elements.js';
import { announce } from './events.js';

// Every right-edge drawer: whatever opens as a drawer is here, so that the lane, outside
// presses and Escape cover it.
export const PANELS = ['menu-panel', 'bookmarks-panel', 'history-panel', 'agent-panel'].map(byId);
export const [menuPanel, bookmarksPanel, historyPanel, agentPanel] = PANELS;

const DRAWER_WIDTH = 320;

const openings = new Map();  // drawer -> what its contents do when it opens

export function onDrawerOpen(panel, load) {
  openings.set(panel, load);
}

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
  announce('panels-changed');
}

function hideUnpinned(panels) {
  for (const panel of panels) {
    if (!isPinned(panel)) panel.classList.add('hidden');
  }
}

export function showPanel(panel) {
  hideUnpinned(PANELS.filter((other) => other !== panel));
  panel.classList.remove('hidden');
  openings.get(panel)?.();
  notifyPanelsChanged();
}

export function closePanel(panel) {
  panel.classList.add('hidden');
  notifyPanelsChanged();
}

export function togglePanel(panel) {
  if (isPanelVisible(panel)) closePanel(panel);
  else showPanel(panel);
}

export function closeAllPanels() {
  hideUnpinned(PANELS);
  notifyPanelsChanged();
}

// The drawers that lie over the agent lane: Escape closes these before anything further in.
export function transientDrawerOpen() {
  return PANELS.some((panel) => panel !== agentPanel && isPanelVisible(panel));
}

export function closeTransientDrawers() {
  hideUnpinned(PANELS.filter((panel) => panel !== agentPanel));
  notifyPanelsChanged();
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
