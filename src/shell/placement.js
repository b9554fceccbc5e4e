// Placing the active tab's content webview over the content area, beside the drawer lane and
// below the open find bar and tab menu: a webview paints over anything on the content area. Owns
// `lastContentBounds` (reported by the diagnostics copy) and `lastSyncedBounds`.

import { invoke } from './bridge.js';
import { openPanelWidth } from './drawers.js';
import { byId, contentArea } from './elements.js';
import { follow } from './events.js';
import { getActiveTab, showsWebview } from './tabs.js';

export let lastContentBounds = null;
export let lastSyncedBounds = null;

const tabBar = byId('tab-bar');
const toolbar = byId('toolbar');
const findBar = byId('find-bar');
const tabMenu = byId('tab-context-menu');
// Room left between such a layer and the page below it.
const LAYER_GAP = 8;

export function getContentAreaBounds() {
  const r = contentArea.getBoundingClientRect();
  const x = Number.isFinite(r.x) && r.x >= 0 ? r.x : 0;
  const y = Number.isFinite(r.y) && r.y > 0 ? r.y : tabBar.offsetHeight + toolbar.offsetHeight;
  const width = Number.isFinite(r.width) && r.width > 0 ? r.width : Math.max(0, window.innerWidth - x);
  const height = Number.isFinite(r.height) && r.height > 0 ? r.height : Math.max(0, window.innerHeight - y);
  lastContentBounds = { x, y, width, height };
  return { ...lastContentBounds };
}

// The band an open layer takes off the top of the content area.
function bandUnder(layer, contentTop) {
  if (layer.classList.contains('hidden')) return 0;
  return Math.max(0, Math.ceil(layer.getBoundingClientRect().bottom + LAYER_GAP - contentTop));
}

// The layers lying over the top of the content area: the open find bar, and the tab menu, which
// opens at the pointer on the tabs and reaches down into the page.
function topBand(contentTop) {
  return Math.max(bandUnder(findBar, contentTop), bandUnder(tabMenu, contentTop));
}

// The content area less the drawer lane on the right and the band of the layers on top.
export function contentWebviewBounds() {
  const bounds = getContentAreaBounds();
  const lane = openPanelWidth();
  if (lane > 0) bounds.width = Math.max(0, bounds.width - lane);
  const band = Math.min(topBand(bounds.y), bounds.height);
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
  // The Markdown view keeps its bar of buttons below the find bar (markdown.css).
  contentArea.style.setProperty('--find-bar-band', `${bandUnder(findBar, contentArea.getBoundingClientRect().top)}px`);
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

// Every opening and closing of a drawer re-places the webview beside the lane.
export function wirePlacement() {
  follow('panels-changed', syncWebviewForPanels);
}
