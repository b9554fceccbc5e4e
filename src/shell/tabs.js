// The tab records, their order, which one is active and the tabs closed lately. Owns the page
// state `tabs`, `activeTabId` and `closedTabs`, and announces every change of it (events.js):
// what a tab shows on the screen is the views' business, which follow these announcements.

import { invoke } from './bridge.js';
import { announce } from './events.js';

const CLOSED_TABS_KEPT = 10;

export const tabs = [];
export let activeTabId = null;
let nextTabId = 1;
export const closedTabs = [];

export function createTab(title, activate) {
  const tab = {
    id: nextTabId++,
    title: title || 'New Tab',
    domain: null,
    path: '/',
    blobUrl: null,
    favicon: null,
    isWelcome: true,
    displayMode: 'blob',
    directUrl: null,
    hasWebview: false,
    httpOrigin: null,
    agentManifest: null,
    mdSource: null,
    mdFileName: null,
    mdFilePath: null,
    mdMode: 'preview',
    resolvedVia: null,
    contentSystem: null,
    navHistory: [],
    navIndex: -1,
    navGen: 0,
    navError: null,
  };
  tabs.push(tab);
  tabsChanged();
  if (activate !== false) switchTab(tab.id);
  return tab;
}

export function tabById(id) {
  return tabs.find((tab) => tab.id === id) || null;
}

export function getActiveTab() {
  return tabById(activeTabId);
}

export function isActive(tab) {
  return tab.id === activeTabId && tabs.includes(tab);
}

// What the URL bar shows and navigation takes for a domain and its path.
export function addressOf(domain, path) {
  return domain + (path && path !== '/' ? path : '');
}

export function showsWebview(tab) {
  return tab.displayMode === 'webview' && tab.hasWebview;
}

function hasContent(tab) {
  return Boolean(tab.blobUrl || tab.hasWebview || tab.agentManifest);
}

export function tabsChanged() {
  announce('tabs-changed');
}

// Activates the tab, however the user reached it (a click, a key, the closing of the tab before
// it). A tab restored from the saved session resolves when it is first shown; answers whether
// that started.
export function switchTab(id) {
  const tab = tabById(id);
  if (!tab) return false;
  const previous = getActiveTab();
  activeTabId = tab.id;
  if (previous === tab) announceActiveTab(tab, 'show');
  else announce('active-tab-changed', { tabId: tab.id, reason: 'switch', previousTabId: previous?.id ?? null });
  if (!isRestoredUnloaded(tab)) return false;
  announce('restored-tab-shown', { tabId: tab.id });
  return true;
}

// A tab the session brought back has its name, but no navigation of it has begun yet.
function isRestoredUnloaded(tab) {
  return Boolean(tab.domain) && tab.navGen === 0 && !hasContent(tab);
}

export function announceActiveTab(tab, reason) {
  announce('active-tab-changed', { tabId: tab.id, reason });
}

export function closeTab(id) {
  const index = tabs.findIndex((tab) => tab.id === id);
  if (index < 0) return;
  const tab = tabs[index];
  if (tab.domain) {
    closedTabs.push({ domain: tab.domain, path: tab.path || '/' });
    if (closedTabs.length > CLOSED_TABS_KEPT) closedTabs.shift();
  }
  releaseBlob(tab);
  if (tab.hasWebview) destroyContentWebview(tab);
  tabs.splice(index, 1);
  const wasActive = tab.id === activeTabId;
  if (wasActive) activeTabId = null;
  if (tabs.length === 0) createTab(undefined, true);
  else if (wasActive) switchTab(tabs[Math.min(index, tabs.length - 1)].id);
  else tabsChanged();
  announce('tab-closed', { tabId: tab.id });
}

// Moves the tab to stand before the tab `beforeId` (or last, when there is none such); answers
// whether the tab was there to move.
export function moveTab(id, beforeId) {
  const from = tabs.findIndex((tab) => tab.id === id);
  if (from < 0) return false;
  const [tab] = tabs.splice(from, 1);
  const at = tabs.findIndex((other) => other.id === beforeId);
  tabs.splice(at < 0 ? tabs.length : at, 0, tab);
  return true;
}

export function releaseBlob(tab) {
  if (tab.blobUrl) URL.revokeObjectURL(tab.blobUrl);
  tab.blobUrl = null;
}

export function destroyContentWebview(tab) {
  tab.hasWebview = false;
  invoke('destroy_content_webview', { tabId: tab.id }).catch((err) => console.warn('destroy_content_webview', err));
}
