// The history drawer: the newest visits (or those matching the search field) grouped by day,
// each with its relative time and a removal mark, and the Clear button.

import { invoke } from './bridge.js';
import { closeAllPanels, historyPanel, onDrawerOpen } from './drawers.js';
import { byId } from './elements.js';
import { navigate } from './navigation.js';
import { loadNewTabPage } from './new-tab.js';
import { placeRow } from './places.js';
import { addressOf } from './tabs.js';
import { timeAgo } from './time.js';

const HISTORY_SHOWN = 100;
const DAY_MS = 86400000;

const historyList = byId('history-list');
const historyEmpty = byId('history-empty');
const historySearch = byId('history-search');

let listAsked = 0;

export function dateGroup(timestamp) {
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  if (timestamp >= today.getTime()) return 'Today';
  if (timestamp >= today.getTime() - DAY_MS) return 'Yesterday';
  return 'Older';
}

function historySearchText() {
  return historySearch.value.trim();
}

async function removeEntry(entry) {
  try {
    await invoke('delete_history_entry', { domain: entry.domain, path: entry.path });
  } catch (err) {
    console.warn('delete_history_entry', err);
    return;
  }
  loadHistoryPanel(historySearchText());
}

function groupLabel(text) {
  const label = document.createElement('div');
  label.className = 'history-group';
  label.textContent = text;
  return label;
}

function historyRow(entry) {
  const address = addressOf(entry.domain, entry.path);
  return placeRow({
    favicon: entry.favicon,
    domain: entry.domain,
    title: entry.title,
    address,
    time: timeAgo(entry.last_visited),
    remove: { glyph: '\u00d7', title: 'Remove from history', run: () => removeEntry(entry) },
    onOpen: () => {
      closeAllPanels();
      navigate(address);
    },
  });
}

// A failed read leaves the drawer as it was; only the latest request draws.
export async function loadHistoryPanel(query) {
  const asked = ++listAsked;
  let entries;
  try {
    entries = query
      ? await invoke('search_history', { query, limit: HISTORY_SHOWN })
      : await invoke('get_history', { limit: HISTORY_SHOWN });
  } catch (err) {
    console.warn(query ? 'search_history' : 'get_history', err);
    return;
  }
  if (asked !== listAsked) return;
  const list = Array.isArray(entries) ? entries : [];
  const rows = [];
  let group = null;
  for (const entry of list) {
    const label = dateGroup(entry.last_visited);
    if (label !== group) rows.push(groupLabel(label));
    group = label;
    rows.push(historyRow(entry));
  }
  historyList.replaceChildren(...rows);
  historyEmpty.textContent = query ? 'No matches found' : 'No history yet';
  historyEmpty.classList.toggle('hidden', list.length > 0);
}

async function clearHistory() {
  try {
    await invoke('clear_history');
  } catch (err) {
    console.warn('clear_history', err);
    return;
  }
  loadHistoryPanel(historySearchText());
  loadNewTabPage();
}

export function wireHistoryDrawer() {
  onDrawerOpen(historyPanel, () => loadHistoryPanel(historySearchText()));
  historySearch.addEventListener('input', () => loadHistoryPanel(historySearchText()));
  byId('btn-clear-history').addEventListener('click', () => { clearHistory(); });
}
