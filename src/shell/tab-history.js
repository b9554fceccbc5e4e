// Each tab's own back and forward list: the addresses its navigations reached, and where in the
// list the tab stands.

import { addressOf } from './tabs.js';

export function pushNavHistory(tab, domain, path) {
  if (tab.historyMoveRunning) return;
  // A page's own address report repeats the entry its navigation already pushed.
  const current = tab.navHistory[tab.navIndex];
  if (current && addressOf(current.domain, current.path) === addressOf(domain, path)) return;
  tab.navHistory.splice(tab.navIndex + 1);
  tab.navHistory.push({ domain, path });
  tab.navIndex = tab.navHistory.length - 1;
}

export const canGoBack = (tab) => tab.navIndex > 0;
export const canGoForward = (tab) => tab.navIndex < tab.navHistory.length - 1;

// Moves the tab `step` entries back (negative) or forward in its list; answers the entry it now
// stands on, or null when the list ends there.
export function stepInHistory(tab, step) {
  const index = tab.navIndex + step;
  if (index < 0 || index >= tab.navHistory.length) return null;
  tab.navIndex = index;
  return tab.navHistory[index];
}
