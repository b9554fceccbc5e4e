// The reload button: a Markdown file from disk, a web page by itself, a name resolved afresh.

import { invoke } from './bridge.js';
import { reloadMarkdownFile } from './markdown.js';
import { reloadByName } from './navigation.js';
import { getActiveTab, showsWebview } from './tabs.js';

export async function reloadActiveTab() {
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
