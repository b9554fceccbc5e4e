// The page's keyboard shortcuts: one table, run by the page's key-down handler while the shell
// page has the keyboard focus and by the window for the keys it takes from a web page (the
// table's chords are handed to it at start-up); Escape closes the innermost open layer.

import { toggleAgentDrawer } from '../agent/drawer.js';
import { goBack, goForward } from './back-forward.js';
import { appWindow, invoke, listen } from './bridge.js';
import { closeTabAsking } from './closing.js';
import {
  bookmarksPanel, closeAllPanels, closeTransientDrawers, historyPanel, togglePanel, transientDrawerOpen,
} from './drawers.js';
import { urlBar } from './elements.js';
import { closeFindBar, isFindBarOpen, toggleFindBar } from './find.js';
import { saveMarkdown, setMarkdownZoom as zoom } from './markdown.js';
import { navigate } from './navigation.js';
import { focusActiveTab, focusUrlBar } from './page-focus.js';
import { closeTabMenu, isTabMenuOpen } from './tab-menu.js';
import { activeTabId, addressOf, closedTabs, createTab, getActiveTab, switchTab, tabs } from './tabs.js';

function newTab() {
  createTab(undefined, true);
  urlBar.focus();
}

function reopenClosedTab() {
  const entry = closedTabs.pop();
  createTab(entry.domain, true);
  navigate(addressOf(entry.domain, entry.path));
}

function activateTabAt(index) {
  const tab = tabs[index];
  if (!tab) return;
  switchTab(tab.id);
  focusActiveTab();
}

function activateNeighbour(step) {
  const index = tabs.findIndex((tab) => tab.id === activeTabId);
  activateTabAt((index + step + tabs.length) % tabs.length);
}

async function closeActiveTab() {
  await closeTabAsking(activeTabId);
  focusActiveTab();
}

function moveInHistoryThenFocus(move) {
  move();
  focusActiveTab();
}

function toggleDevtools() {
  invoke('toggle_devtools').catch(() => {});
}

// The confirm dialog, a tab drag, the suggestion list, the find field and the agent drawer's
// fields take Escape first; what is left closes the innermost layer.
function closeInnermostLayer() {
  if (isTabMenuOpen()) closeTabMenu();
  else if (transientDrawerOpen()) closeTransientDrawers();
  else if (isFindBarOpen()) closeFindBar();
  else closeAllPanels();
}

const markdownTabActive = () => getActiveTab()?.displayMode === 'markdown';

// The table. An entry takes a key event when its key is one of `keys` and each of `ctrl`,
// `shift` and `alt` is as given (held or not; absent: either), and `when` (if any) holds; the
// first such entry runs and the key's default action is cancelled. `inWebPages: false` leaves
// the key to a web page that has the focus: Escape belongs to the page, and the Markdown keys
// have nothing to act on there.
const SHORTCUTS = [
  { keys: ['Escape'], when: (e) => !e.defaultPrevented, run: closeInnermostLayer, inWebPages: false },
  { keys: ['F12'], run: toggleDevtools },
  { keys: ['I', 'i'], ctrl: true, shift: true, run: toggleDevtools },
  { keys: ['ArrowLeft'], alt: true, run: () => moveInHistoryThenFocus(goBack) },
  { keys: ['ArrowRight'], alt: true, run: () => moveInHistoryThenFocus(goForward) },
  { keys: ['Tab'], ctrl: true, shift: false, when: () => tabs.length > 1, run: () => activateNeighbour(1) },
  { keys: ['Tab'], ctrl: true, shift: true, when: () => tabs.length > 1, run: () => activateNeighbour(-1) },
  { keys: ['T', 't'], ctrl: true, shift: true, when: () => closedTabs.length > 0, run: reopenClosedTab },
  { keys: ['A', 'a'], ctrl: true, shift: true, alt: false, run: () => toggleAgentDrawer() },
  {
    keys: ['1', '2', '3', '4', '5', '6', '7', '8'], ctrl: true, shift: false, alt: false,
    run: (e) => activateTabAt(Number(e.key) - 1),
  },
  { keys: ['9'], ctrl: true, shift: false, alt: false, run: () => activateTabAt(tabs.length - 1) },
  { keys: ['+', '='], ctrl: true, alt: false, inWebPages: false, when: markdownTabActive, run: () => zoom(0.1) },
  { keys: ['-', '_'], ctrl: true, alt: false, inWebPages: false, when: markdownTabActive, run: () => zoom(-0.1) },
  { keys: ['0'], ctrl: true, alt: false, inWebPages: false, when: markdownTabActive, run: () => zoom(null) },
  {
    keys: ['s', 'S'], ctrl: true, shift: false, alt: false, inWebPages: false,
    when: () => markdownTabActive() && getActiveTab().mdEditing, run: () => { saveMarkdown(); },
  },
  { keys: ['l'], ctrl: true, shift: false, run: focusUrlBar },
  { keys: ['t'], ctrl: true, shift: false, run: newTab },
  { keys: ['w'], ctrl: true, shift: false, when: () => activeTabId !== null, run: closeActiveTab },
  { keys: ['b'], ctrl: true, shift: false, run: () => togglePanel(bookmarksPanel) },
  { keys: ['h'], ctrl: true, shift: false, run: () => togglePanel(historyPanel) },
  { keys: ['f'], ctrl: true, shift: false, run: toggleFindBar },
];

const heldAsWanted = (wanted, held) => wanted === undefined || wanted === Boolean(held);

function takes(entry, e) {
  return entry.keys.includes(e.key) && heldAsWanted(entry.ctrl, e.ctrlKey) && heldAsWanted(entry.shift, e.shiftKey)
    && heldAsWanted(entry.alt, e.altKey) && (!entry.when || entry.when(e));
}

// The entry of the shortcut the key event makes, or none.
function shortcutFor(e) {
  return SHORTCUTS.find((entry) => takes(entry, e));
}

// What the window takes from a web page: the chords of the table, without its conditions
// (the page weighs those when the key arrives).
function webPageChords() {
  return SHORTCUTS.filter((entry) => entry.inWebPages !== false)
    .map(({ keys, ctrl, shift, alt }) => ({ keys, ctrl, shift, alt }));
}

export function wireKeys() {
  document.addEventListener('keydown', (e) => {
    const entry = shortcutFor(e);
    if (!entry) return;
    e.preventDefault();
    entry.run(e);
  });
  // A key the window took from a web page, shaped as a key event.
  listen('shortcut-key', ({ payload }) => {
    if (payload) shortcutFor(payload)?.run(payload);
  });
  appWindow?.take_shortcut_keys({ chords: webPageChords() })
    .catch((err) => console.warn('take_shortcut_keys', err));
}
