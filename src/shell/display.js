// What the content area shows for the active tab: the one view a tab shows when it becomes active,
// and a navigation's answer in its tab (an agent card, the tab's content webview, or the sandboxed
// frame holding the body). Owns `contentFrame`.

import { renderAgentCard } from '../agent/card.js';
import { invoke } from './bridge.js';
import { agentView, btnReload, contentArea, markdownView, urlBar, welcomeView } from './elements.js';
import { hideError, showNavigationError } from './error-view.js';
import { follow } from './events.js';
import { injectFindHelper } from './frame-helper.js';
import { renderMarkdownView } from './markdown.js';
import { displayAnswersWith, isCurrentNavigation } from './navigation.js';
import { loadNewTabPage } from './new-tab.js';
import { hideContentWebview, showContentWebview } from './placement.js';
import {
  addressOf, announceActiveTab, destroyContentWebview, isActive, releaseBlob, showsWebview, tabById, tabs,
} from './tabs.js';

export let contentFrame = null;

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
  if (view === 'markdown') renderMarkdownView(tab);
  else if (view === 'agent') renderAgentCard(tab);
  else if (view === 'webview') showContentWebview(tab.id);
  else if (view === 'frame') showBlobFrame(tab.blobUrl);
  else if (view === 'welcome') {
    loadNewTabPage();
    if (tab.navError) showNavigationError(tab);
  }
}

// A tab that becomes active takes the place of the one before: its webview goes, and the URL
// bar and the content area show the new tab.
function showActiveTab({ tabId, reason, previousTabId }) {
  if (reason === 'load') return;
  const tab = tabById(tabId);
  const previous = reason === 'switch' ? tabById(previousTabId) : null;
  if (previous && showsWebview(previous)) hideContentWebview(previous.id);
  if (tab.displayMode === 'markdown') urlBar.value = tab.mdFileName || '';
  else urlBar.value = tab.domain ? addressOf(tab.domain, tab.path) : '';
  showTabView(tab);
}

// Shows a navigation's answer in the tab: an agent card, the tab's content webview, or the
// sandboxed frame. Answers false when the navigation went stale while the webview was made.
export async function loadContent(tab, result, gen = tab.navGen) {
  if (isActive(tab)) welcomeView.classList.add('hidden');
  tab.contentSystem = result.content_system ?? null;
  if (result.agent) showAgentContent(tab, result);
  else if (result.direct_url) {
    if (!await showWebviewContent(tab, result, gen)) return false;
  } else showBlobContent(tab, result);
  if (isActive(tab)) announceActiveTab(tab, 'load');
  return true;
}

function showAgentContent(tab, result) {
  tab.displayMode = 'agent';
  tab.agentManifest = result.agent;
  tab.directUrl = null;
  tab.httpOrigin = null;
  releaseBlob(tab);
  if (tab.hasWebview) destroyContentWebview(tab);
  if (!isActive(tab)) return;
  removeBlobFrame();
  markdownView.classList.add('hidden');
  agentView.classList.remove('hidden');
  renderAgentCard(tab);
}

async function showWebviewContent(tab, result, gen) {
  if (!tab.hasWebview) {
    const creation = joinContentWebviewCreation(tab);
    try {
      await creation.done;
    } finally {
      creation.waiting -= 1;
    }
    if (!isCurrentNavigation(tab, gen)) {
      abandonContentWebview(tab, creation);
      return false;
    }
    tab.hasWebview = true;
  }
  tab.displayMode = 'webview';
  tab.directUrl = result.direct_url;
  tab.agentManifest = null;
  try {
    tab.httpOrigin = new URL(result.direct_url).origin;
  } catch {
    // An address that does not parse keeps the origin the tab had.
  }
  releaseBlob(tab);
  invoke('navigate_content_webview', { tabId: tab.id, url: result.direct_url })
    .catch((err) => console.warn('navigate_content_webview', err));
  if (isActive(tab)) {
    removeBlobFrame();
    agentView.classList.add('hidden');
    markdownView.classList.add('hidden');
    showContentWebview(tab.id);
  }
  return true;
}

// Loads of one tab that overlap share one creation of its webview; `waiting` counts the loads
// that have not yet resumed after it.
function joinContentWebviewCreation(tab) {
  if (!tab.webviewCreation) {
    const creation = { waiting: 0 };
    creation.done = invoke('create_content_webview', { tabId: tab.id })
      .finally(() => { if (tab.webviewCreation === creation) tab.webviewCreation = null; });
    tab.webviewCreation = creation;
  }
  tab.webviewCreation.waiting += 1;
  return tab.webviewCreation;
}

// A navigation that went stale while its webview was being made closes that webview, unless a
// newer load of the open tab uses it or is about to; otherwise a closed tab's page lives on.
function abandonContentWebview(tab, creation) {
  if (tabs.includes(tab) && (tab.hasWebview || creation.waiting > 0)) return;
  destroyContentWebview(tab);
}

function showBlobContent(tab, result) {
  tab.displayMode = 'blob';
  tab.directUrl = null;
  tab.httpOrigin = null;
  tab.agentManifest = null;
  const contentType = String(result.content_type ?? '');
  const body = contentType.toLowerCase().includes('text/html') ? injectFindHelper(result.body ?? '') : (result.body ?? '');
  const blobUrl = URL.createObjectURL(new Blob([body], { type: utf8ContentType(contentType) }));
  releaseBlob(tab);
  tab.blobUrl = blobUrl;
  if (tab.hasWebview) destroyContentWebview(tab);
  if (!isActive(tab)) return;
  agentView.classList.add('hidden');
  markdownView.classList.add('hidden');
  showBlobFrame(blobUrl);
}

// The body arrives as decoded text and the blob stores it as UTF-8, whatever charset the
// server declared.
function utf8ContentType(contentType) {
  const params = contentType.split(';').map((p) => p.trim()).filter((p) => p && !/^charset\s*=/i.test(p));
  return params.length ? `${params.join('; ')}; charset=utf-8` : '';
}

export function showBlobFrame(blobUrl) {
  if (!contentFrame) {
    contentFrame = document.createElement('iframe');
    contentFrame.id = 'content-frame';
    contentFrame.setAttribute('sandbox', 'allow-scripts allow-forms allow-popups allow-modals');
    contentFrame.allowFullscreen = true;
    contentArea.prepend(contentFrame);
  }
  contentFrame.src = blobUrl;
}

export function removeBlobFrame() {
  contentFrame?.remove();
  contentFrame = null;
}

export function wireDisplay() {
  displayAnswersWith(loadContent);
  follow('active-tab-changed', showActiveTab);
}
