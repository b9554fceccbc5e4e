// Moving back and forward in the active tab's own list, by its buttons, keys or page menu.

import { urlBar } from './elements.js';
import { navigate, updateNavButtons } from './navigation.js';
import { stepInHistory } from './tab-history.js';
import { addressOf, getActiveTab } from './tabs.js';

export function goBack() {
  moveInHistory(-1);
}

export function goForward() {
  moveInHistory(1);
}

function moveInHistory(step) {
  const tab = getActiveTab();
  if (!tab) return;
  const entry = stepInHistory(tab, step);
  if (!entry) return;
  urlBar.value = addressOf(entry.domain, entry.path);
  updateNavButtons();
  tab.historyMoveRunning = true;
  navigate(addressOf(entry.domain, entry.path)).finally(() => { tab.historyMoveRunning = false; });
}
