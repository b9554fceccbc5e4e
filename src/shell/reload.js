// The reload button: a Markdown file from disk, a web page by itself, a name resolved afresh.

import { invoke } from './bridge.js';
import { showConfirm } from './confirm.js';
import { showError } from './error-view.js';
import { navigate } from './navigation.js';
import { addressOf, getActiveTab, isActive, showsWebview } from './tabs.js';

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

export async function reloadByName(tab) {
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
