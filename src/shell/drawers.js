// The right-edge drawers and the lane they take from the content webview.

import { byId } from './elements.js';

// Every right-edge drawer; the content webview gives up the width of the widest open one.
export const PANELS = ['menu-panel', 'bookmarks-panel', 'history-panel', 'agent-panel'].map(byId);

const DRAWER_WIDTH = 320;

export function isPanelVisible(panel) {
  return Boolean(panel) && !panel.classList.contains('hidden');
}

export function laneWidth() {
  let widest = 0;
  for (const panel of PANELS) {
    if (isPanelVisible(panel)) widest = Math.max(widest, panel.getBoundingClientRect().width || DRAWER_WIDTH);
  }
  return widest;
}
