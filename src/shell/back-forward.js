// Each tab's own back and forward list and the toolbar's two buttons.

import { btnBack, btnForward, urlBar } from './elements.js';
import { navigate } from './navigation.js';
import { addressOf, getActiveTab } from './tabs.js';

export function pushNavHistory(tab, domain, path) {
  if (tab.historyMoveRunning) return;
  // A page's own address report repeats the entry its navigation already pushed.
  const current = tab.navHistory[tab.navIndex];
  if (current && addressOf(current.domain, current.path) === addressOf(domain, path)) return;
  tab.navHistory.splice(tab.navIndex + 1);
  tab.navHistory.push({ domain, path });
  tab.navIndex = tab.navHistory.length - 1;
}

export function updateNavButtons() {
  const tab = getActiveTab();
  btnBack.disabled = !tab || tab.navIndex <= 0;
  btnForward.disabled = !tab || tab.navIndex >= tab.navHistory.length - 1;
}

export function goBack() {
  moveInHistory(-1);
}

export function goForward() {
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
