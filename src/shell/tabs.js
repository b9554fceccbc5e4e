// The tab records, their order and which one is active; activating and closing tabs and the
// one view the active tab shows. Owns the page state `tabs`, `activeTabId` and `closedTabs`.

import { updateNavButtons } from './back-forward.js';
import { updateBookmarkStar } from './bookmarks.js';
import { invoke } from './bridge.js';
import { removeBlobFrame, renderAgentUI, showBlobFrame } from './display.js';
import { agentView, btnReload, markdownView, urlBar, welcomeView } from './elements.js';
import { hideError, showError } from './error-view.js';
import { navigate, updateResolverBadge } from './navigation.js';
import { loadNewTabPage } from './new-tab.js';
import { hideContentWebview, showContentWebview } from './placement.js';
import { saveSession } from './session.js';
import { renderTabs } from './tab-strip.js';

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
  renderTabs();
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

// Activates the tab, however the user reached it (a click, a key, the closing of the tab before
// it). A tab restored from the saved session resolves when it is first shown; answers whether
// that started.
export function switchTab(id) {
  const tab = tabById(id);
  if (!tab) return false;
  const previous = getActiveTab();
  if (previous && previous !== tab && showsWebview(previous)) hideContentWebview(previous.id);
  activeTabId = tab.id;
  if (tab.displayMode === 'markdown') urlBar.value = tab.mdFileName || '';
  else urlBar.value = tab.domain ? addressOf(tab.domain, tab.path) : '';
  showTabView(tab);
  renderTabs();
  updateBookmarkStar();
  updateNavButtons();
  updateResolverBadge();
  announceActiveTab(tab, previous === tab ? 'show' : 'switch');
  if (!isRestoredUnloaded(tab)) return false;
  navigate(addressOf(tab.domain, tab.path));
  return true;
}

// A tab the session brought back has its name, but no navigation of it has begun yet.
function isRestoredUnloaded(tab) {
  return Boolean(tab.domain) && tab.navGen === 0 && !hasContent(tab);
}

// The one view a tab shows: its Markdown file, its agent card, its webview, its frame, or the
// new-tab page (with the error of a failed navigation over it).
function tabView(tab) {
  if (tab.displayMode === 'markdown') return 'markdown';
  if (tab.displayMode === 'agent' && tab.agentManifest) return 'agent';
  if (showsWebview(tab)) return 'webview';
  if (tab.blobUrl) return 'frame';
  return 'welcome';
}

function showTabView(tab) {
  const view = tabView(tab);
  welcomeView.classList.toggle('hidden', view !== 'welcome');
  agentView.classList.toggle('hidden', view !== 'agent');
  markdownView.classList.toggle('hidden', view !== 'markdown');
  hideError();
  if (view !== 'frame') removeBlobFrame();
  btnReload.disabled = view === 'welcome' && !tab.domain;
  if (view === 'markdown' && typeof renderMarkdownView === 'function') renderMarkdownView(tab);
  else if (view === 'agent') renderAgentUI(tab);
  else if (view === 'webview') showContentWebview(tab.id);
  else if (view === 'frame') showBlobFrame(tab.blobUrl);
  else if (view === 'welcome') {
    loadNewTabPage();
    const failed = tab.navError;
    if (failed) showError(failed.title, failed.message, failed.hint, failed.detail, { navigation: true });
  }
}

export function announceActiveTab(tab, reason) {
  document.dispatchEvent(new CustomEvent('active-tab-changed', { detail: { tabId: tab.id, reason } }));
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
  else renderTabs();
  // Also when the strip starts afresh: the saved session must not bring the closed tab back.
  saveSession();
}

export function releaseBlob(tab) {
  if (tab.blobUrl) URL.revokeObjectURL(tab.blobUrl);
  tab.blobUrl = null;
}

export function destroyContentWebview(tab) {
  tab.hasWebview = false;
  invoke('destroy_content_webview', { tabId: tab.id }).catch((err) => console.warn('destroy_content_webview', err));
}
