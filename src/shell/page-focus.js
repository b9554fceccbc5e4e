// Where the keyboard focus goes once the user has moved to a tab or opened a page from the URL
// bar: the tab's web page, or the URL bar of a tab with nothing in it.

import { invoke } from './bridge.js';
import { urlBar } from './elements.js';
import { navigate } from './navigation.js';
import { getActiveTab, isActive, showsWebview } from './tabs.js';

export function focusUrlBar() {
  urlBar.focus();
  urlBar.select();
}

// A tab reached by keyboard takes the next keys where a user expects them: its web page, or
// the URL bar of a tab with nothing in it. The sandboxed frame never takes them: keys inside it
// would not reach the page's shortcuts.
export function focusActiveTab() {
  const tab = getActiveTab();
  if (!tab) return;
  if (showsWebview(tab)) {
    invoke('focus_content_webview', { tabId: tab.id }).catch((err) => console.warn('focus_content_webview', err));
  } else if (!tab.domain && tab.displayMode !== 'markdown') {
    focusUrlBar();
  } else if (document.activeElement === urlBar) {
    urlBar.blur();
  }
}

// Navigates to what the URL bar holds. Once the page shows, the keys typed next belong to it and
// no longer edit its address, unless the user has put the focus somewhere else meanwhile.
export async function navigateFromUrlBar(text) {
  const tab = getActiveTab();
  const shown = await navigate(text);
  if (shown && tab && isActive(tab) && document.activeElement === urlBar) focusActiveTab();
}
