// Events of content webviews: new-window requests, address changes, the titles of the pages
// they finish loading, and Back, Forward and Reload chosen from a page's own menu.

import { goBack, goForward, pushNavHistory, updateNavButtons } from './back-forward.js';
import { listen } from './bridge.js';
import { contentArea, urlBar } from './elements.js';
import { navigate } from './navigation.js';
import { syncWebviewForPanels } from './placement.js';
import { reloadActiveTab } from './reload.js';
import { saveSession } from './session.js';
import { renderTabs } from './tab-strip.js';
import { addressOf, createTab, isActive, showsWebview, tabById } from './tabs.js';

function openUrlInNewTab(url) {
  if (!url) return;
  createTab(undefined, true);
  navigate(String(url));
}

export function sameSiteAllowingWww(navOrigin, resolvedOrigin) {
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
export function contentRootOf(domain) {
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

// The tab takes the title of the page its content webview shows, also after a link inside the
// page; a page without a title leaves the tab's title as it was.
function onContentPageLoaded(payload) {
  const title = payload?.title;
  if (typeof title !== 'string' || title === '') return;
  const tab = tabById(payload.tab_id);
  if (!tab || !showsWebview(tab) || tab.title === title) return;
  tab.title = title;
  renderTabs();
  saveSession();
}

// A page's menu shows only over the active tab's page; the tab's history is the shell's, so
// that what the page shows and what its URL bar says move together.
const HISTORY_COMMANDS = new Map([['back', goBack], ['forward', goForward], ['reload', reloadActiveTab]]);

function onHistoryCommand(payload) {
  const tab = tabById(payload?.tab_id);
  const run = HISTORY_COMMANDS.get(payload?.command);
  if (tab && run && isActive(tab)) run();
}

export function wireContentEvents() {
  listen('open-url', ({ payload }) => openUrlInNewTab(payload));
  listen('content-url-changed', ({ payload }) => onContentUrlChanged(payload));
  listen('content-page-loaded', ({ payload }) => onContentPageLoaded(payload));
  listen('content-history-command', ({ payload }) => onHistoryCommand(payload));
  listen('webview-resync', () => { syncWebviewForPanels(); });
  new ResizeObserver(() => { syncWebviewForPanels(); }).observe(contentArea);
}
