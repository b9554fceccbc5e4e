// Closing tabs and the window with an unsaved Markdown draft in them: every way of closing a tab
// (its close mark, Ctrl+W, the tab menu) and the window's close come here, and a draft is never
// dropped without a question.

import { appWindow } from './bridge.js';
import { showChoice } from './confirm.js';
import { hasUnsavedDraft, leaveEditing, saveMarkdown } from './markdown.js';
import { closeTab, isActive, switchTab, tabById, tabs } from './tabs.js';

// One question at a time: a second close while one is asked waits for nothing and closes nothing.
let askingAboutDraft = false;

// Asks what becomes of the tab's unsaved draft, with the tab in front so the user sees what the
// question is about. Answers whether the tab may go: saved, or discarded.
async function settleDraft(tab) {
  if (!hasUnsavedDraft(tab)) return true;
  if (askingAboutDraft) return false;
  askingAboutDraft = true;
  try {
    if (!isActive(tab)) switchTab(tab.id);
    const choice = await showChoice({
      title: 'Save Changes?',
      message: `${tab.mdFileName || 'This file'} has edits that are not saved yet.`,
      confirmLabel: 'Save', otherLabel: 'Discard', cancelLabel: 'Cancel',
    });
    if (choice === 'confirm') return isActive(tab) && await saveMarkdown();
    if (choice === 'other') leaveEditing(tab);
    return choice === 'other';
  } finally {
    askingAboutDraft = false;
  }
}

export async function closeTabAsking(id) {
  const tab = tabById(id);
  if (tab && await settleDraft(tab)) closeTab(id);
}

// Asked by the window before it closes: with unsaved drafts it stays, the question is asked
// draft by draft, and once every draft is saved or discarded the window is closed again.
function mayCloseWindow() {
  const drafts = tabs.filter(hasUnsavedDraft);
  if (drafts.length === 0) return true;
  if (!askingAboutDraft) settleThenCloseWindow(drafts);
  return false;
}

async function settleThenCloseWindow(drafts) {
  for (const tab of drafts) {
    if (!await settleDraft(tab)) return;
  }
  appWindow.close();
}

// The window asks before it closes (and saves the session after this answers true).
export function wireClosing() {
  window.__nerimMayClose = mayCloseWindow;
}
