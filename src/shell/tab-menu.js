// The tab context menu: reload, duplicate, close, close the others.

import { closeTabAsking } from './closing.js';
import { byId } from './elements.js';
import { navigate, reloadByName } from './navigation.js';
import { syncWebviewForPanels } from './placement.js';
import { addressOf, createTab, switchTab, tabById, tabs } from './tabs.js';
import { holdTooltipsIn, releaseTooltipsIn } from './tooltips.js';

// The menu opens at the pointer, over the tabs (their tooltips would cover it) and down into the
// content area, where a web page's webview makes room for it as it does for the find bar.
const tabMenu = byId('tab-context-menu');
const tabStrip = byId('tabs');

let tabMenuTabId = null;

export function openTabMenu(e, tab) {
  e.preventDefault();
  e.stopPropagation();
  tabMenuTabId = tab.id;
  holdTooltipsIn(tabStrip);
  tabMenu.classList.remove('hidden');
  const x = Math.max(0, Math.min(e.clientX, window.innerWidth - tabMenu.offsetWidth));
  const y = Math.max(0, Math.min(e.clientY, window.innerHeight - tabMenu.offsetHeight));
  tabMenu.style.left = `${x}px`;
  tabMenu.style.top = `${y}px`;
  syncWebviewForPanels();
}

export function isTabMenuOpen() {
  return !tabMenu.classList.contains('hidden');
}

export function closeTabMenu() {
  if (!isTabMenuOpen()) return;
  tabMenu.classList.add('hidden');
  tabMenuTabId = null;
  releaseTooltipsIn(tabStrip);
  syncWebviewForPanels();
}

async function runTabMenuAction(action, tab) {
  if (action === 'reload') {
    // A restored tab shown for the first time loads afresh anyway.
    if (!switchTab(tab.id) && tab.domain) reloadByName(tab);
  } else if (action === 'duplicate') {
    if (!tab.domain) return;
    createTab(tab.title, true);
    navigate(addressOf(tab.domain, tab.path));
  } else if (action === 'close') {
    await closeTabAsking(tab.id);
  } else if (action === 'close-others') {
    for (const other of tabs.filter((t) => t !== tab)) await closeTabAsking(other.id);
  }
}

export function wireTabMenu() {
  tabMenu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-action]');
    const tab = tabById(tabMenuTabId);
    if (!item || !tab) return;
    runTabMenuAction(item.dataset.action, tab);
    closeTabMenu();
  });
  // Capture phase: tabs and controls stop their clicks from bubbling.
  document.addEventListener('click', (e) => {
    if (!tabMenu.classList.contains('hidden') && !tabMenu.contains(e.target)) closeTabMenu();
  }, true);
  document.addEventListener('contextmenu', (e) => {
    if (!e.target.closest('.tab, #tab-context-menu')) closeTabMenu();
  });
}
