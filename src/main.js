// The shell page: the tab strip and the saved session, navigation of what the user types and
// the display of what it resolves to, and the window's own title bar.
//
// Later page scripts share this global scope: they use `tabs`, `getActiveTab`, `createTab`,
// `navigate`, `PANELS`, `syncWebviewForPanels`, `invoke` and `listen`, and this script calls
// their functions only when they are present.
'use strict';

const nerim = window.__NERIM__;

function invoke(cmd, args) {
  return nerim.invoke(cmd, args);
}

function listen(event, handler) {
  return nerim.listen(event, handler);
}

const byId = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// Constants

const TAB_DRAG_THRESHOLD = 5;
const TAB_GAP = 1;
const DRAWER_WIDTH = 320;
const SAVE_DELAY_MS = 500;
const CLOSED_TABS_KEPT = 10;
const BLUR_IN_MS = 800;
const APP_MARK = 'nerim-mark.png';

// The back end forces a naming system for these prefixes; the page keeps them in the tab's domain.
const SCHEME_PREFIX_RE = /^(dns|ens|ud|hns|fn|kiv):\/\//i;
const CID_V0_RE = /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/;
const CID_V1_RE = /^bafy[a-z2-7]{55,}$/;

const SYSTEM_NAMES = {
  dns: 'DNS', ens: 'ENS', ud: 'Unstoppable Domains', hns: 'Handshake', freename: 'Freename', kiv: 'the KIV Registry',
};
const RESOLVER_LABELS = { dns: 'DNS', ens: 'ENS', ud: 'UD', hns: 'HNS', freename: 'FN', kiv: 'KIV' };

const DEFAULT_AGENT_ICON = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="14" fill="#7c6bbd"/></svg>');

// Every right-edge drawer; the content webview gives up the width of the widest open one.
const PANELS = ['menu-panel', 'bookmarks-panel', 'history-panel', 'agent-panel'].map(byId);

const contentArea = byId('content-area');
const tabStrip = byId('tabs');
const urlBar = byId('url-bar');
const btnBack = byId('btn-back');
const btnForward = byId('btn-forward');
const btnReload = byId('btn-reload');
const welcomeView = byId('welcome');
const agentView = byId('agent-view');
const markdownView = byId('markdown-view');
const errorView = byId('error-overlay');
const resolverBadge = byId('resolver-badge');
const tabMenu = byId('tab-context-menu');

// ---------------------------------------------------------------------------------------------
// Page state

const tabs = [];
let activeTabId = null;
let nextTabId = 1;
const closedTabs = [];
let tabMenuTabId = null;
let tabDrag = null;
let lastContentBounds = null;
let lastSyncedBounds = null;
let sessionSaveTimer = null;
let sessionRestored = false;
let gatewayPort = null;
let contentFrame = null;
let interstitialReady = Promise.resolve();

// ---------------------------------------------------------------------------------------------
// Hooks into page scripts and features that may not be loaded

function refreshBookmarkStar() {
  if (typeof updateBookmarkStar === 'function') updateBookmarkStar();
}

function renderAgentUI(tab) {
  if (typeof AgentCard !== 'undefined' && typeof AgentCard?.render === 'function') AgentCard.render(tab);
}

function withFindHelper(html) {
  return typeof injectFindHelper === 'function' ? injectFindHelper(html) : html;
}

function reloadNewTabPage() {
  if (typeof loadNewTabPage === 'function') loadNewTabPage();
}

// ---------------------------------------------------------------------------------------------
// Tabs

function createTab(title, activate) {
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

function tabById(id) {
  return tabs.find((tab) => tab.id === id) || null;
}

function getActiveTab() {
  return tabById(activeTabId);
}

function isActive(tab) {
  return tab.id === activeTabId && tabs.includes(tab);
}

// What the URL bar shows and navigation takes for a domain and its path.
function addressOf(domain, path) {
  return domain + (path && path !== '/' ? path : '');
}

function showsWebview(tab) {
  return tab.displayMode === 'webview' && tab.hasWebview;
}

function hasContent(tab) {
  return Boolean(tab.blobUrl || tab.hasWebview || tab.agentManifest);
}

function switchTab(id) {
  const tab = tabById(id);
  if (!tab) return;
  const previous = getActiveTab();
  if (previous && previous !== tab && showsWebview(previous)) hideContentWebview(previous.id);
  activeTabId = tab.id;
  if (tab.displayMode === 'markdown') urlBar.value = tab.mdFileName || '';
  else urlBar.value = tab.domain ? addressOf(tab.domain, tab.path) : '';
  showTabView(tab);
  renderTabs();
  refreshBookmarkStar();
  updateNavButtons();
  updateResolverBadge();
  announceActiveTab(tab, previous === tab ? 'show' : 'switch');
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
    reloadNewTabPage();
    const failed = tab.navError;
    if (failed) showError(failed.title, failed.message, failed.hint, failed.detail, { navigation: true });
  }
}

function announceActiveTab(tab, reason) {
  document.dispatchEvent(new CustomEvent('active-tab-changed', { detail: { tabId: tab.id, reason } }));
}

function closeTab(id) {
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

function releaseBlob(tab) {
  if (tab.blobUrl) URL.revokeObjectURL(tab.blobUrl);
  tab.blobUrl = null;
}

function destroyContentWebview(tab) {
  tab.hasWebview = false;
  invoke('destroy_content_webview', { tabId: tab.id }).catch((err) => console.warn('destroy_content_webview', err));
}

// ---------------------------------------------------------------------------------------------
// The tab strip

function renderTabs() {
  if (tabDrag?.dragging) return;
  if (tabDrag) forgetTabPress();
  tabStrip.replaceChildren(...tabs.map(tabButton));
}

function tabButton(tab) {
  const button = document.createElement('div');
  button.className = tab.id === activeTabId ? 'tab active' : 'tab';
  button.setAttribute('role', 'tab');
  button.setAttribute('aria-selected', String(tab.id === activeTabId));
  button.setAttribute('data-nerim-no-drag', '');
  button.dataset.tabId = String(tab.id);
  button.title = tab.title;

  const icon = tabIcon(tab);
  if (icon) button.append(icon);
  const title = document.createElement('span');
  title.className = 'tab-title';
  title.textContent = tab.title;
  const close = document.createElement('span');
  close.className = 'tab-close';
  close.title = 'Close Tab';
  close.textContent = '\u2715';
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    closeTab(tab.id);
  });
  button.append(title, close);

  button.addEventListener('mousedown', (e) => {
    e.stopPropagation();
    if (e.button !== 1) return;
    e.preventDefault();
    closeTab(tab.id);
  });
  button.addEventListener('pointerdown', (e) => pressTab(e, button));
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    switchTab(tab.id);
    if (tab.domain && !hasContent(tab)) navigate(addressOf(tab.domain, tab.path));
  });
  button.addEventListener('contextmenu', (e) => openTabMenu(e, tab));
  return button;
}

function tabIcon(tab) {
  if (tab.displayMode === 'markdown') return documentGlyph();
  const src = tab.favicon || (tab.domain ? null : APP_MARK);
  if (!src) return null;
  const img = document.createElement('img');
  img.className = 'tab-icon';
  img.alt = '';
  img.draggable = false;
  img.src = liveFaviconSrc(src);
  img.addEventListener('error', () => { img.style.visibility = 'hidden'; });
  return img;
}

function documentGlyph() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'tab-icon');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M4 1.5h5l3.5 3.5v9.5h-8.5zM9 1.5V5h3.5M6 8.5h4.5M6 11h4.5');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.2');
  path.setAttribute('stroke-linejoin', 'round');
  svg.append(path);
  return svg;
}

// Loopback-gateway addresses carry the gateway's port, which changes at every launch.
function liveFaviconSrc(url) {
  if (gatewayPort == null || !url) return url;
  try {
    const parsed = new URL(url);
    if (!parsed.hostname.endsWith('.ipfs.localhost')) return url;
    parsed.port = String(gatewayPort);
    return parsed.toString();
  } catch {
    return url;
  }
}

// ---------------------------------------------------------------------------------------------
// Dragging a tab to reorder the strip

function pressTab(e, button) {
  if (e.button !== 0 || e.target.closest('.tab-close')) return;
  if (tabDrag) forgetTabPress();
  const buttons = [...tabStrip.children];
  const index = buttons.indexOf(button);
  tabDrag = {
    button,
    buttons,
    tabIds: tabs.map((tab) => tab.id),
    index,
    pointerId: e.pointerId,
    startX: e.clientX,
    width: button.getBoundingClientRect().width,
    gap: TAB_GAP,
    centres: buttons.map((b) => { const r = b.getBoundingClientRect(); return r.left + r.width / 2; }),
    strip: tabStrip.getBoundingClientRect(),
    slot: index,
    dragging: false,
  };
  button.addEventListener('pointermove', onTabPointerMove);
  button.addEventListener('pointerup', onTabPointerUp);
  button.addEventListener('pointercancel', onTabPointerCancel);
}

function forgetTabPress() {
  const { button } = tabDrag;
  button.removeEventListener('pointermove', onTabPointerMove);
  button.removeEventListener('pointerup', onTabPointerUp);
  button.removeEventListener('pointercancel', onTabPointerCancel);
  tabDrag = null;
}

function onTabPointerMove(e) {
  const drag = tabDrag;
  if (!drag || e.pointerId !== drag.pointerId) return;
  const dx = e.clientX - drag.startX;
  if (!drag.dragging) {
    // The release happened outside the tab: this press is over.
    if (!(e.buttons & 1)) return forgetTabPress();
    if (Math.abs(dx) < TAB_DRAG_THRESHOLD) return;
    drag.dragging = true;
    drag.button.setPointerCapture(drag.pointerId);
    tabStrip.classList.add('tabs-reordering');
    drag.button.classList.add('dragging');
  }
  moveLiftedTab(drag, dx);
}

function moveLiftedTab(drag, dx) {
  const ownCentre = drag.centres[drag.index];
  const startLeft = ownCentre - drag.width / 2;
  const lowest = drag.strip.left - startLeft;
  const highest = drag.strip.right - drag.width - startLeft;
  const offset = Math.max(lowest, Math.min(dx, highest));
  drag.button.style.transform = `translateX(${offset}px)`;
  const centre = ownCentre + offset;
  const slot = drag.centres.filter((c, i) => i !== drag.index && c < centre).length;
  if (slot === drag.slot) return;
  drag.slot = slot;
  const step = drag.width + drag.gap;
  drag.buttons.forEach((other, i) => {
    if (i === drag.index) return;
    let shift = 0;
    if (slot > drag.index && i > drag.index && i <= slot) shift = -step;
    else if (slot < drag.index && i >= slot && i < drag.index) shift = step;
    other.style.transform = shift ? `translateX(${shift}px)` : '';
  });
}

function onTabPointerUp(e) {
  if (!tabDrag || e.pointerId !== tabDrag.pointerId) return;
  if (tabDrag.dragging) finishTabDrag(tabDrag.slot);
  else forgetTabPress();
}

function onTabPointerCancel(e) {
  if (!tabDrag || e.pointerId !== tabDrag.pointerId) return;
  if (tabDrag.dragging) finishTabDrag(tabDrag.index);
  else forgetTabPress();
}

function finishTabDrag(slot) {
  const drag = tabDrag;
  forgetTabPress();
  try {
    drag.button.releasePointerCapture(drag.pointerId);
  } catch {
    // The capture already ended with the pointer.
  }
  tabStrip.classList.remove('tabs-reordering');
  drag.button.classList.remove('dragging');
  for (const button of drag.buttons) button.style.transform = '';
  swallowNextClick();
  const moved = slot !== drag.index && moveTabToSlot(drag, slot);
  renderTabs();
  if (moved) saveSession();
}

// The drop slot counts the other tabs as they stood when the drag began.
function moveTabToSlot(drag, slot) {
  const id = drag.tabIds[drag.index];
  const from = tabs.findIndex((tab) => tab.id === id);
  if (from < 0) return false;
  const [tab] = tabs.splice(from, 1);
  const beforeId = drag.tabIds.filter((other) => other !== id)[slot];
  const at = tabs.findIndex((other) => other.id === beforeId);
  tabs.splice(at < 0 ? tabs.length : at, 0, tab);
  return true;
}

// The release of a drag may produce one click, which must not activate the tab under it. When
// none comes, the next turn of the event loop or the next press ends the wait, whichever is
// first: the browser may run a press before a timer.
function swallowNextClick() {
  const swallow = (e) => {
    e.stopPropagation();
    e.preventDefault();
    stop();
  };
  const stop = () => {
    window.removeEventListener('click', swallow, true);
    window.removeEventListener('pointerdown', stop, true);
  };
  window.addEventListener('click', swallow, true);
  window.addEventListener('pointerdown', stop, true);
  setTimeout(stop, 0);
}

// Escape puts a dragged tab back before any other key handling sees the key.
window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !tabDrag?.dragging) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  finishTabDrag(tabDrag.index);
}, true);

// ---------------------------------------------------------------------------------------------
// The tab context menu

function openTabMenu(e, tab) {
  e.preventDefault();
  e.stopPropagation();
  tabMenuTabId = tab.id;
  tabMenu.classList.remove('hidden');
  const x = Math.max(0, Math.min(e.clientX, window.innerWidth - tabMenu.offsetWidth));
  const y = Math.max(0, Math.min(e.clientY, window.innerHeight - tabMenu.offsetHeight));
  tabMenu.style.left = `${x}px`;
  tabMenu.style.top = `${y}px`;
}

function closeTabMenu() {
  tabMenu.classList.add('hidden');
  tabMenuTabId = null;
}

function runTabMenuAction(action, tab) {
  if (action === 'reload') {
    switchTab(tab.id);
    if (tab.domain) reloadByName(tab);
  } else if (action === 'duplicate') {
    if (!tab.domain) return;
    createTab(tab.title, true);
    navigate(addressOf(tab.domain, tab.path));
  } else if (action === 'close') {
    closeTab(tab.id);
  } else if (action === 'close-others') {
    for (const other of tabs.filter((t) => t !== tab)) closeTab(other.id);
  }
}

function wireTabMenu() {
  tabMenu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-action]');
    const tab = tabById(tabMenuTabId);
    if (!item || !tab) return;
    runTabMenuAction(item.dataset.action, tab);
    closeTabMenu();
  });
  // Capture phase: tabs and controls stop their clicks from bubbling.
  document.addEventListener('click', (e) => {
    if (!tabMenu.classList.contains('hidden') && !tabMenu.contains(e.target)) closeTabMenu();
  }, true);
  document.addEventListener('contextmenu', (e) => {
    if (!e.target.closest('.tab, #tab-context-menu')) closeTabMenu();
  });
}

// ---------------------------------------------------------------------------------------------
// Back and forward, per tab

function pushNavHistory(tab, domain, path) {
  if (tab.historyMoveRunning) return;
  // A page's own address report repeats the entry its navigation already pushed.
  const current = tab.navHistory[tab.navIndex];
  if (current && addressOf(current.domain, current.path) === addressOf(domain, path)) return;
  tab.navHistory.splice(tab.navIndex + 1);
  tab.navHistory.push({ domain, path });
  tab.navIndex = tab.navHistory.length - 1;
}

function updateNavButtons() {
  const tab = getActiveTab();
  btnBack.disabled = !tab || tab.navIndex <= 0;
  btnForward.disabled = !tab || tab.navIndex >= tab.navHistory.length - 1;
}

function goBack() {
  moveInHistory(-1);
}

function goForward() {
  moveInHistory(1);
}

function moveInHistory(step) {
  const tab = getActiveTab();
  if (!tab) return;
  const index = tab.navIndex + step;
  if (index < 0 || index >= tab.navHistory.length) return;
  tab.navIndex = index;
  const entry = tab.navHistory[index];
  urlBar.value = addressOf(entry.domain, entry.path);
  updateNavButtons();
  tab.historyMoveRunning = true;
  navigate(addressOf(entry.domain, entry.path)).finally(() => { tab.historyMoveRunning = false; });
}

// ---------------------------------------------------------------------------------------------
// Placing the active tab's content webview over the content area, beside the drawer lane

function getContentAreaBounds() {
  const r = contentArea.getBoundingClientRect();
  const x = Number.isFinite(r.x) && r.x >= 0 ? r.x : 0;
  const y = Number.isFinite(r.y) && r.y > 0 ? r.y : byId('tab-bar').offsetHeight + byId('toolbar').offsetHeight;
  const width = Number.isFinite(r.width) && r.width > 0 ? r.width : Math.max(0, window.innerWidth - x);
  const height = Number.isFinite(r.height) && r.height > 0 ? r.height : Math.max(0, window.innerHeight - y);
  lastContentBounds = { x, y, width, height };
  return { ...lastContentBounds };
}

function isPanelVisible(panel) {
  return Boolean(panel) && !panel.classList.contains('hidden');
}

function laneWidth() {
  let widest = 0;
  for (const panel of PANELS) {
    if (isPanelVisible(panel)) widest = Math.max(widest, panel.getBoundingClientRect().width || DRAWER_WIDTH);
  }
  return widest;
}

function contentWebviewBounds() {
  const bounds = getContentAreaBounds();
  const lane = laneWidth();
  if (lane > 0) bounds.width = Math.max(0, bounds.width - lane);
  return bounds;
}

function boundsKey(tabId, b) {
  return [tabId, b.x, b.y, b.width, b.height].join(',');
}

function syncWebviewForPanels() {
  const lane = laneWidth();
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

function showContentWebview(tabId) {
  const bounds = contentWebviewBounds();
  lastSyncedBounds = boundsKey(tabId, bounds);
  invoke('show_content_webview', { tabId, visible: true, ...bounds })
    .catch((err) => console.warn('show_content_webview', err));
}

function hideContentWebview(tabId) {
  lastSyncedBounds = null;
  invoke('show_content_webview', { tabId, visible: false, x: 0, y: 0, width: 0, height: 0 })
    .catch((err) => console.warn('show_content_webview', err));
}

// ---------------------------------------------------------------------------------------------
// The saved session

function saveSession() {
  clearTimeout(sessionSaveTimer);
  sessionSaveTimer = setTimeout(writeSessionNow, SAVE_DELAY_MS);
}

function sessionTabs() {
  return tabs.filter((tab) => tab.domain).map((tab) => ({
    domain: tab.domain,
    path: tab.path || '/',
    title: tab.title || tab.domain,
  }));
}

// Before the saved tabs are back, the strip is not the user's session: saving it would wipe it.
function writeSessionNow() {
  clearTimeout(sessionSaveTimer);
  sessionSaveTimer = null;
  if (!sessionRestored) return Promise.resolve();
  return invoke('save_session', { tabs: sessionTabs() }).catch((err) => console.warn('save_session', err));
}

// The back end calls this when the window is asked to close, and waits (bounded) before it
// destroys the window, so the last changes of the session reach the store.
window.__nerimFlushBeforeClose = async () => {
  const saves = [writeSessionNow()];
  if (typeof saveWindowState === 'function') saves.push(Promise.resolve().then(() => saveWindowState()));
  await Promise.allSettled(saves);
};

window.addEventListener('pagehide', () => { writeSessionNow(); });

async function restoreSession() {
  let saved = [];
  try {
    saved = await invoke('get_session');
  } catch (err) {
    console.warn('get_session', err);
  }
  const entries = Array.isArray(saved) ? saved.filter((entry) => typeof entry?.domain === 'string' && entry.domain) : [];
  sessionRestored = true;
  if (entries.length === 0) {
    createTab(undefined, true);
    return;
  }
  const restored = entries.map((entry) => {
    const tab = createTab(entry.title || entry.domain, false);
    tab.domain = entry.domain;
    tab.path = entry.path || '/';
    return tab;
  });
  const first = restored[0];
  switchTab(first.id);
  navigate(addressOf(first.domain, first.path));
}

// ---------------------------------------------------------------------------------------------
// Navigation

function beginNavigation(tab) {
  tab.navGen += 1;
  tab.navError = null;
  return tab.navGen;
}

function isCurrentNavigation(tab, gen) {
  return tab.navGen === gen && tabs.includes(tab);
}

// Splits typed text into the domain (with its scheme prefix, if any) and the path.
function splitAddress(text) {
  let rest = String(text);
  if (rest.startsWith('ipfs://')) rest = 'ipfs/' + rest.slice('ipfs://'.length);
  else if (rest.startsWith('ipns://')) rest = 'ipns/' + rest.slice('ipns://'.length);
  rest = rest.replace(/^https?:\/\//i, '');
  let prefix = '';
  const scheme = SCHEME_PREFIX_RE.exec(rest);
  if (scheme) {
    prefix = scheme[0].toLowerCase();
    rest = rest.slice(scheme[0].length);
  }
  const slash = rest.indexOf('/');
  const name = slash > 0 ? rest.slice(0, slash) : rest;
  const path = slash > 0 ? rest.slice(slash) : '/';
  return { domain: prefix + name, path };
}

async function navigate(domainOrPath) {
  const tab = getActiveTab() || createTab(undefined, true);
  const gen = beginNavigation(tab);
  const { domain, path } = splitAddress(domainOrPath);
  if (CID_V0_RE.test(domain) || CID_V1_RE.test(domain)) {
    return navigateDirect(tab, gen, {
      protocol: 'ipfs', cid: domain, path,
      tabDomain: 'ipfs/' + domain, shown: addressOf('ipfs/' + domain, path), entry: ['ipfs/' + domain, path],
    });
  }
  if (domain === 'ipfs' || domain === 'ipns') {
    const inner = path.slice(1);
    const slash = inner.indexOf('/');
    const cid = slash < 0 ? inner : inner.slice(0, slash);
    return navigateDirect(tab, gen, {
      protocol: domain, cid, path: slash < 0 ? '/' : inner.slice(slash),
      tabDomain: domainOrPath, shown: domainOrPath, entry: [domainOrPath, ''],
    });
  }
  return navigateName(tab, gen, domain, path);
}

function startLoading(tab) {
  renderTabs();
  showInterstitial();
  if (!isActive(tab)) return;
  hideError();
  btnReload.disabled = false;
}

async function navigateDirect(tab, gen, direct) {
  tab.domain = direct.tabDomain;
  tab.path = '';
  tab.title = direct.cid.slice(0, 12) + '...';
  tab.isWelcome = false;
  startLoading(tab);
  try {
    const result = await invoke('fetch_direct', { protocol: direct.protocol, cid: direct.cid, path: direct.path });
    await interstitialReady;
    if (!isCurrentNavigation(tab, gen)) return hideInterstitial();
    if (isActive(tab)) urlBar.value = direct.shown;
    if (result.title) tab.title = result.title;
    tab.favicon = result.favicon || null;
    // Nothing was resolved by a naming system.
    tab.resolvedVia = null;
    if (!await loadContent(tab, result, gen)) return hideInterstitial();
    pushNavHistory(tab, ...direct.entry);
    finishLoading(tab);
  } catch (err) {
    failNavigation(tab, gen, 'Fetch Failed', err);
  }
}

async function navigateName(tab, gen, domain, path) {
  tab.domain = domain;
  tab.path = path;
  tab.title = domain;
  tab.isWelcome = false;
  startLoading(tab);
  try {
    const result = await invoke('navigate_to_domain', { domain, path });
    await interstitialReady;
    if (!isCurrentNavigation(tab, gen)) return hideInterstitial();
    if (isActive(tab)) urlBar.value = addressOf(domain, path);
    if (result.title && !/^\/ip[fn]s\//.test(result.title)) tab.title = result.title;
    if (result.system) tab.resolvedVia = result.system;
    tab.favicon = faviconOf(result);
    if (!await loadContent(tab, result, gen)) return hideInterstitial();
    pushNavHistory(tab, domain, path);
    finishLoading(tab);
  } catch (err) {
    if (err && typeof err === 'object' && err.stage === 'fetch') return failContentFetch(tab, gen, domain, err);
    if (isCurrentNavigation(tab, gen)) {
      tab.resolvedVia = null;
      if (isActive(tab)) updateResolverBadge();
    }
    return failNavigation(tab, gen, 'Resolution Failed', err);
  }
}

// A page without an icon of its own shows none, not the icon of the tab's previous page.
function faviconOf(result) {
  if (result.agent) return result.agent.icon || DEFAULT_AGENT_ICON;
  return result.favicon || null;
}

function finishLoading(tab) {
  renderTabs();
  hideInterstitial();
  if (isActive(tab)) {
    refreshBookmarkStar();
    updateNavButtons();
    updateResolverBadge();
  }
  saveSession();
}

// Shows a navigation's answer in the tab: an agent card, the tab's content webview, or the
// sandboxed frame. Answers false when the navigation went stale while the webview was made.
async function loadContent(tab, result, gen = tab.navGen) {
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
  renderAgentUI(tab);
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
  const body = contentType.toLowerCase().includes('text/html') ? withFindHelper(result.body ?? '') : (result.body ?? '');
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

function showBlobFrame(blobUrl) {
  if (!contentFrame) {
    contentFrame = document.createElement('iframe');
    contentFrame.id = 'content-frame';
    contentFrame.setAttribute('sandbox', 'allow-scripts allow-forms allow-popups allow-modals');
    contentFrame.allowFullscreen = true;
    contentArea.prepend(contentFrame);
  }
  contentFrame.src = blobUrl;
}

function removeBlobFrame() {
  contentFrame?.remove();
  contentFrame = null;
}

// ---------------------------------------------------------------------------------------------
// Failures and the error view

function failNavigation(tab, gen, title, err, opts = {}) {
  hideInterstitial();
  if (!isCurrentNavigation(tab, gen)) return;
  const message = err && typeof err === 'object' && err.message != null ? err.message : String(err);
  tab.navError = { title, message, hint: opts.hint ?? null, detail: opts.detail ?? null };
  if (isActive(tab)) showError(title, message, tab.navError.hint, tab.navError.detail, { navigation: true });
}

function failContentFetch(tab, gen, domain, err) {
  if (isCurrentNavigation(tab, gen) && err.system) {
    tab.resolvedVia = err.system;
    if (isActive(tab)) updateResolverBadge();
  }
  const via = SYSTEM_NAMES[err.system] || err.system || 'its naming system';
  const content = err.content || 'its content';
  const message = `${domain} resolved through ${via} to ${content}, but the content couldn\u2019t be loaded.`;
  const hint = String(err.content ?? '').startsWith('ipns://')
    ? 'IPNS records expire unless their owner republishes them, so this one may have no current record. Try again later, or ask the owner to republish it.'
    : 'The content gateway may be down or slow. Try again in a moment.';
  failNavigation(tab, gen, 'Couldn\u2019t load the content', message, { hint, detail: err.message });
}

function chosenHint(message) {
  const text = String(message ?? '').toLowerCase();
  const has = (...words) => words.some((w) => text.includes(w));
  if (has('not found', 'no resolver set', 'no content', 'content hash')) {
    return 'This domain may not exist or has no content configured.';
  }
  if (has('timeout', 'timed out')) return 'The request took too long. The resolver or gateway may be slow.';
  if (has('network', 'connect', 'fetch')) return 'Could not reach the resolver or content gateway.';
  return null;
}

// Being offline explains every failed navigation, but not a local file that could not be read:
// `navigation` marks the errors of navigations.
function showError(title, message, explicitHint, detail, { navigation = false } = {}) {
  let hint = explicitHint || chosenHint(message);
  if (navigation && navigator.onLine === false) {
    title = 'Offline';
    message = 'Unable to reach resolver or content gateway.';
    hint = 'Check your internet connection and try again.';
    detail = null;
  }
  const tab = getActiveTab();
  if (tab?.hasWebview) hideContentWebview(tab.id);
  const retryTarget = tab?.domain ? addressOf(tab.domain, tab.path) : null;

  const parts = [paragraphOf('h2', null, title), paragraphOf('p', 'error-message', message)];
  if (hint) parts.push(paragraphOf('p', 'error-hint', hint));
  if (detail && navigator.onLine !== false) parts.push(paragraphOf('p', 'error-detail', detail));
  if (retryTarget) {
    const retry = paragraphOf('button', 'btn error-retry-btn', 'Retry');
    retry.type = 'button';
    retry.addEventListener('click', () => navigate(retryTarget));
    parts.push(retry);
  }
  errorView.replaceChildren(...parts);
  errorView.classList.remove('hidden');
}

function paragraphOf(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.innerHTML = escapeHtml(text);
  return el;
}

function hideError() {
  errorView.classList.add('hidden');
}

function escapeHtml(str) {
  const holder = document.createElement('div');
  holder.textContent = String(str ?? '');
  return holder.innerHTML;
}

// ---------------------------------------------------------------------------------------------
// The loading blur, the resolver badge and the confirm dialog

function showInterstitial() {
  contentArea.classList.add('resolving');
  interstitialReady = new Promise((resolve) => setTimeout(resolve, BLUR_IN_MS));
}

function hideInterstitial() {
  return interstitialReady.then(() => contentArea.classList.remove('resolving'));
}

function updateResolverBadge() {
  const system = getActiveTab()?.resolvedVia;
  const label = system ? RESOLVER_LABELS[system] : null;
  resolverBadge.classList.toggle('hidden', !label);
  resolverBadge.textContent = label || '';
  resolverBadge.title = label ? `Resolved via ${system}` : '';
}

function showConfirm({ title, message, confirmLabel = 'OK', cancelLabel = 'Cancel' }) {
  const modal = byId('confirm-modal');
  const ok = byId('confirm-ok');
  const cancel = byId('confirm-cancel');
  byId('confirm-title').textContent = title ?? '';
  byId('confirm-message').textContent = message ?? '';
  ok.textContent = confirmLabel;
  cancel.textContent = cancelLabel;
  return new Promise((resolve) => {
    const onOk = () => settle(true);
    const onCancel = () => settle(false);
    const onBackdrop = (e) => { if (e.target === modal) settle(false); };
    const onKey = (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      settle(e.key === 'Enter');
    };
    function settle(answer) {
      modal.classList.add('hidden');
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      modal.removeEventListener('click', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      resolve(answer);
    }
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    modal.addEventListener('click', onBackdrop);
    document.addEventListener('keydown', onKey, true);
    modal.classList.remove('hidden');
    ok.focus();
  });
}

// ---------------------------------------------------------------------------------------------
// Reload

async function reloadActiveTab() {
  const tab = getActiveTab();
  if (tab?.displayMode === 'markdown' && tab.mdFilePath) return reloadMarkdownFile(tab);
  if (!tab || !tab.domain) return;
  if (showsWebview(tab) && tab.directUrl) {
    // A web page reloads itself; its name stays resolved.
    invoke('navigate_content_webview', { tabId: tab.id, url: tab.directUrl })
      .catch((err) => console.warn('navigate_content_webview', err));
    return;
  }
  await reloadByName(tab);
}

async function reloadByName(tab) {
  try {
    await invoke('clear_domain_cache', { domain: tab.domain });
  } catch (err) {
    console.warn('clear_domain_cache', err);
  }
  return navigate(addressOf(tab.domain, tab.path));
}

async function reloadMarkdownFile(tab) {
  if (tab.mdEditing && tab.mdDirty) {
    const discard = await showConfirm({
      title: 'Discard Changes',
      message: 'Reloading replaces your unsaved edits with the version on disk.',
      confirmLabel: 'Discard & Reload',
      cancelLabel: 'Cancel',
    });
    if (!discard) return;
  }
  tab.mdEditing = false;
  tab.mdDraft = null;
  tab.mdDirty = false;
  try {
    const file = await invoke('read_markdown_file', { path: tab.mdFilePath });
    tab.mdSource = file.content;
    tab.mdFileName = file.file_name;
    tab.title = file.file_name;
    if (typeof renderMarkdownView === 'function') renderMarkdownView(tab);
  } catch (err) {
    if (isActive(tab)) showError('Cannot Reload File', err && err.message != null ? err.message : String(err));
  }
}

// ---------------------------------------------------------------------------------------------
// Events of content webviews

function openUrlInNewTab(url) {
  if (!url) return;
  createTab(undefined, true);
  navigate(String(url));
}

function sameSiteAllowingWww(navOrigin, resolvedOrigin) {
  if (navOrigin === resolvedOrigin) return true;
  try {
    const a = new URL(navOrigin);
    const b = new URL(resolvedOrigin);
    const bare = (host) => host.replace(/^www\./i, '');
    return a.protocol === b.protocol && a.port === b.port && bare(a.hostname) === bare(b.hostname);
  } catch {
    return false;
  }
}

// Direct IPFS and IPNS tabs keep the content root as their domain once the page moves inside it.
function contentRootOf(domain) {
  const direct = /^(ipfs|ipns)(?:\/|:\/\/)([^/]+)/.exec(domain);
  return direct ? `${direct[1]}/${direct[2]}` : domain;
}

function onContentUrlChanged(payload) {
  const url = payload?.url;
  if (!url || url === 'about:blank') return;
  const tab = tabById(payload.tab_id);
  if (!tab || !showsWebview(tab)) return;
  tab.directUrl = url;
  let parsed = null;
  try {
    parsed = new URL(url);
  } catch {
    // Shown as it came.
  }
  if (parsed && tab.httpOrigin && sameSiteAllowingWww(parsed.origin, tab.httpOrigin)) {
    const path = parsed.pathname + parsed.search + parsed.hash;
    tab.path = path;
    if (tab.domain) {
      tab.domain = contentRootOf(tab.domain);
      pushNavHistory(tab, tab.domain, path);
      if (isActive(tab)) updateNavButtons();
    }
    if (isActive(tab)) urlBar.value = tab.domain ? addressOf(tab.domain, path) : url;
    saveSession();
    return;
  }
  // Only the tab's own address goes into the URL bar, never a background tab's.
  if (isActive(tab)) urlBar.value = url;
}

// ---------------------------------------------------------------------------------------------
// The window's own title bar and the toolbar

function wireWindowControls() {
  byId('btn-minimize').addEventListener('click', () => nerim.window.minimize());
  byId('btn-maximize').addEventListener('click', () => nerim.window.toggle_maximize());
  byId('btn-close').addEventListener('click', () => nerim.window.close());
}

// Pressing a control never reaches the tab bar's drag region nor the page's outside-press check.
function keepPressesOnControls() {
  const controls = document.querySelectorAll(
    '#tab-bar button, #toolbar button, #url-bar, .dropdown-panel, #agent-strip');
  for (const control of controls) {
    control.setAttribute('data-nerim-no-drag', '');
    control.addEventListener('mousedown', (e) => e.stopPropagation());
  }
}

// The engine's developer-tools keys are off; the page asks the back end itself.
function wireKeys() {
  document.addEventListener('keydown', (e) => {
    const devtools = e.key === 'F12' || (e.ctrlKey && e.shiftKey && e.key.toUpperCase() === 'I');
    if (!devtools) return;
    e.preventDefault();
    invoke('toggle_devtools').catch(() => {});
  });
}

function wireToolbar() {
  byId('url-form').addEventListener('submit', (e) => {
    e.preventDefault();
    if (typeof hideAutocomplete === 'function') hideAutocomplete();
    const text = urlBar.value.trim();
    if (text) navigate(text);
  });
  byId('btn-new-tab').addEventListener('click', () => {
    createTab(undefined, true);
    urlBar.focus();
  });
  btnBack.addEventListener('click', goBack);
  btnForward.addEventListener('click', goForward);
  btnReload.addEventListener('click', () => { reloadActiveTab(); });
}

function wireContentEvents() {
  listen('open-url', ({ payload }) => openUrlInNewTab(payload));
  listen('content-url-changed', ({ payload }) => onContentUrlChanged(payload));
  listen('webview-resync', () => { syncWebviewForPanels(); });
  new ResizeObserver(() => { syncWebviewForPanels(); }).observe(contentArea);
}

// ---------------------------------------------------------------------------------------------
// Start-up, once every page script has run its top level

async function learnGatewayPort() {
  try {
    gatewayPort = await invoke('gateway_port');
  } catch (err) {
    console.warn('gateway_port failed', err);
  }
}

async function openPendingMarkdownFile() {
  try {
    const path = await invoke('take_pending_markdown_file');
    if (path && typeof openMarkdownTab === 'function') await openMarkdownTab(path);
  } catch (err) {
    console.warn('take_pending_markdown_file', err);
  }
}

async function startPage() {
  await learnGatewayPort();
  await restoreSession();
  if (typeof refreshAgentStrip === 'function') refreshAgentStrip();
  await openPendingMarkdownFile();
}

if (nerim) {
  wireWindowControls();
  keepPressesOnControls();
  wireKeys();
  wireToolbar();
  wireTabMenu();
  wireContentEvents();
  document.addEventListener('DOMContentLoaded', startPage);
}
