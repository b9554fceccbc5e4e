// The names the page's classic scripts (the agent scripts) and the page tests reach as globals,
// published in this one place. Page state is published as read-only getters, so a reader
// always sees the owning module's current value.
import { invoke, listen } from './bridge.js';
import { showConfirm } from './confirm.js';
import { sameSiteAllowingWww } from './content-events.js';
import { contentFrame, loadContent, removeBlobFrame, showBlobFrame } from './display.js';
import { PANELS, isPanelVisible } from './drawers.js';
import { escapeHtml, failContentFetch, failNavigation, hideError, showError } from './error-view.js';
import { gatewayPort, liveFaviconSrc } from './icons.js';
import {
  DEFAULT_AGENT_ICON, beginNavigation, hideInterstitial, interstitialReady, isCurrentNavigation, navigate,
  showInterstitial, updateResolverBadge,
} from './navigation.js';
import {
  contentWebviewBounds, getContentAreaBounds, hideContentWebview, lastContentBounds, lastSyncedBounds,
  showContentWebview, syncWebviewForPanels,
} from './placement.js';
import { goBack, goForward, pushNavHistory, updateNavButtons } from './back-forward.js';
import { saveSession, sessionRestored } from './session.js';
import { renderTabs } from './tab-strip.js';
import { activeTabId, closeTab, closedTabs, createTab, getActiveTab, switchTab, tabById, tabs } from './tabs.js';

const functions = {
  invoke, listen,
  createTab, closeTab, switchTab, getActiveTab, tabById, renderTabs,
  pushNavHistory, updateNavButtons, goBack, goForward,
  getContentAreaBounds, contentWebviewBounds, syncWebviewForPanels, showContentWebview, hideContentWebview,
  saveSession, liveFaviconSrc,
  navigate, beginNavigation, isCurrentNavigation, loadContent, failNavigation, failContentFetch,
  showError, hideError, showInterstitial, hideInterstitial, showConfirm, updateResolverBadge, escapeHtml,
  showBlobFrame, removeBlobFrame, sameSiteAllowingWww,
  isPanelVisible,
};

const constants = { PANELS, DEFAULT_AGENT_ICON };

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
};

export function publishGlobals() {
  for (const [name, value] of Object.entries({ ...functions, ...constants })) {
    Object.defineProperty(globalThis, name, { value, enumerable: true });
  }
  for (const [name, get] of Object.entries(state)) {
    Object.defineProperty(globalThis, name, { get, enumerable: true });
  }
}
