// The names the page's classic scripts (the agent scripts) and the page tests reach as globals,
// published in this one place. Page state is published as read-only getters, so a reader
// always sees the owning module's current value.
import { saveWindowState } from './app-window.js';
import { goBack, goForward, pushNavHistory, updateNavButtons } from './back-forward.js';
import { loadBookmarksPanel, updateBookmarkStar } from './bookmarks.js';
import { invoke, listen } from './bridge.js';
import { showConfirm } from './confirm.js';
import { sameSiteAllowingWww } from './content-events.js';
import { contentFrame, loadContent, removeBlobFrame, showBlobFrame } from './display.js';
import {
  PANELS, anyPanelOpen, closeAllPanels, closePanel, isPanelVisible, isPinned, notifyPanelsChanged, openPanelWidth,
  showPanel, togglePanel,
} from './drawers.js';
import { escapeHtml, failContentFetch, failNavigation, hideError, isErrorShown, showError } from './error-view.js';
import {
  closeFindBar, doFind, injectFindHelper, navigateFromContentLink, tabContentRoot, toggleFindBar,
} from './find.js';
import { dateGroup, loadHistoryPanel, relativeTime } from './history-drawer.js';
import { gatewayPort, liveFaviconSrc } from './icons.js';
import { copyDiagnostics, legacyCopy, openLogsFolder } from './menu.js';
import {
  DEFAULT_AGENT_ICON, beginNavigation, hideInterstitial, interstitialReady, isCurrentNavigation, navigate,
  showInterstitial, updateResolverBadge,
} from './navigation.js';
import { loadNewTabPage } from './new-tab.js';
import {
  contentWebviewBounds, getContentAreaBounds, hideContentWebview, lastContentBounds, lastSyncedBounds,
  showContentWebview, syncWebviewForPanels,
} from './placement.js';
import {
  MARKDOWN_EXT_RE, MD_ZOOM_MAX, MD_ZOOM_MIN, enterMarkdownEdit, exitMarkdownEdit, lastMarkdownMode, markdownZoom,
  openMarkdownTab, renderMarkdownToSafeHtml, renderMarkdownView, saveMarkdown, setMarkdownZoom, toggleMarkdownMode,
} from './markdown.js';
import { saveSession, sessionRestored } from './session.js';
import { acSelectedIdx, hideAutocomplete } from './suggestions.js';
import { renderTabs } from './tab-strip.js';
import { activeTabId, closeTab, closedTabs, createTab, getActiveTab, switchTab, tabById, tabs } from './tabs.js';

const functions = {
  invoke, listen,
  // tabs and the session
  createTab, closeTab, switchTab, getActiveTab, tabById, renderTabs,
  pushNavHistory, updateNavButtons, goBack, goForward,
  getContentAreaBounds, contentWebviewBounds, syncWebviewForPanels, showContentWebview, hideContentWebview,
  saveSession, liveFaviconSrc,
  // navigation and content display
  navigate, beginNavigation, isCurrentNavigation, loadContent, failNavigation, failContentFetch,
  showError, hideError, isErrorShown, showInterstitial, hideInterstitial, showConfirm, updateResolverBadge, escapeHtml,
  showBlobFrame, removeBlobFrame, sameSiteAllowingWww,
  // drawers, menu, bookmarks, history, window, suggestions
  showPanel, closePanel, togglePanel, closeAllPanels, isPanelVisible, isPinned, anyPanelOpen, openPanelWidth,
  notifyPanelsChanged, updateBookmarkStar, loadBookmarksPanel, loadHistoryPanel, relativeTime, dateGroup,
  copyDiagnostics, openLogsFolder, legacyCopy, saveWindowState, hideAutocomplete,
  // new-tab page and find
  loadNewTabPage,
  toggleFindBar, closeFindBar, doFind, injectFindHelper, tabContentRoot, navigateFromContentLink,
};

const markdownFunctions = {
  renderMarkdownToSafeHtml, openMarkdownTab, renderMarkdownView, toggleMarkdownMode, setMarkdownZoom,
  enterMarkdownEdit, exitMarkdownEdit, saveMarkdown,
};

const constants = { PANELS, DEFAULT_AGENT_ICON };
const markdownConstants = { MARKDOWN_EXT_RE, MD_ZOOM_MIN, MD_ZOOM_MAX };

const state = {
  tabs: () => tabs,
  activeTabId: () => activeTabId,
  closedTabs: () => closedTabs,
  lastContentBounds: () => lastContentBounds,
  lastSyncedBounds: () => lastSyncedBounds,
  sessionRestored: () => sessionRestored,
  gatewayPort: () => gatewayPort,
  contentFrame: () => contentFrame,
  interstitialReady: () => interstitialReady,
  acSelectedIdx: () => acSelectedIdx,
  lastMarkdownMode: () => lastMarkdownMode,
  markdownZoom: () => markdownZoom,
};

export function publishGlobals() {
  for (const [name, value] of Object.entries({ ...functions, ...constants, ...markdownFunctions, ...markdownConstants })) {
    Object.defineProperty(globalThis, name, { value, enumerable: true });
  }
  for (const [name, get] of Object.entries(state)) {
    Object.defineProperty(globalThis, name, { get, enumerable: true });
  }
}
