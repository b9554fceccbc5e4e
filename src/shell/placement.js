// Placing the active tab's content webview over the content area, beside the drawer lane.
// Owns `lastContentBounds` (reported by the diagnostics copy) and `lastSyncedBounds`.

import { invoke } from './bridge.js';
import { openPanelWidth } from './drawers.js';
import { byId, contentArea } from './elements.js';
import { findBarBand } from './find.js';
import { getActiveTab, showsWebview } from './tabs.js';

export let lastContentBounds = null;
export let lastSyncedBounds = null;

const tabBar = byId('tab-bar');
const toolbar = byId('toolbar');

export function getContentAreaBounds() {
  const r = contentArea.getBoundingClientRect();
  const x = Number.isFinite(r.x) && r.x >= 0 ? r.x : 0;
  const y = Number.isFinite(r.y) && r.y > 0 ? r.y : tabBar.offsetHeight + toolbar.offsetHeight;
  const width = Number.isFinite(r.width) && r.width > 0 ? r.width : Math.max(0, window.innerWidth - x);
  const height = Number.isFinite(r.height) && r.height > 0 ? r.height : Math.max(0, window.innerHeight - y);
  lastContentBounds = { x, y, width, height };
  return { ...lastContentBounds };
}

// The content area less the drawer lane on the right and the open find bar's band on top.
export function contentWebviewBounds() {
  const bounds = getContentAreaBounds();
  const lane = openPanelWidth();
  if (lane > 0) bounds.width = Math.max(0, bounds.width - lane);
  const band = Math.min(findBarBand(bounds.y), bounds.height);
  bounds.y += band;
  bounds.height -= band;
  return bounds;
}

function boundsKey(tabId, b) {
  return [tabId, b.x, b.y, b.width, b.height].join(',');
}

export function syncWebviewForPanels() {
  const lane = openPanelWidth();
  contentArea.style.setProperty('--open-panel-width', `${lane}px`);
  document.body.style.setProperty('--open-panel-width', `${lane}px`);
  contentArea.classList.toggle('panel-open', lane > 0);
  const tab = getActiveTab();
  // A hidden webview stays hidden: resizing it would lay it over the error view.
  if (!tab || !showsWebview(tab) || lastSyncedBounds === null) return Promise.resolve();
  const bounds = contentWebviewBounds();
  const key = boundsKey(tab.id, bounds);
  if (key === lastSyncedBounds) return Promise.resolve();
  lastSyncedBounds = key;
  return invoke('resize_content_webview', { tabId: tab.id, ...bounds })
    .catch((err) => console.warn('resize_content_webview', err));
}

export function showContentWebview(tabId) {
  const bounds = contentWebviewBounds();
  lastSyncedBounds = boundsKey(tabId, bounds);
  invoke('show_content_webview', { tabId, visible: true, ...bounds })
    .catch((err) => console.warn('show_content_webview', err));
}

export function hideContentWebview(tabId) {
  lastSyncedBounds = null;
  invoke('show_content_webview', { tabId, visible: false, x: 0, y: 0, width: 0, height: 0 })
    .catch((err) => console.warn('show_content_webview', err));
}
