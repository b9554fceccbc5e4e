// The URL bar's suggestion list: bookmarks, then history entries, whose domain or title holds
// the typed text. An answer is drawn only for the latest input and while the list is still
// wanted; while the list shows over a web page, that page's webview (which would paint over
// the list) is hidden, and shown again with fresh bounds when the list goes.

import { invoke } from './bridge.js';
import { byId, urlBar } from './elements.js';
import { isErrorShown } from './error-view.js';
import { placeIcon } from './icons.js';
import { navigateFromUrlBar } from './page-focus.js';
import { hideContentWebview, lastSyncedBounds, showContentWebview } from './placement.js';
import { getActiveTab, showsWebview } from './tabs.js';

const SUGGESTIONS_SHOWN = 8;
const SHORTEST_TEXT = 2;
// A press on an item lands before the list goes with the focus.
const HIDE_AFTER_BLUR_MS = 150;

const dropdown = byId('autocomplete-dropdown');

let acItems = [];
export let acSelectedIdx = -1;
let acTyped = '';
let acAsked = 0;
let blurTimer = null;
let coveredTabId = null;

export function isAutocompleteShown() {
  return !dropdown.classList.contains('hidden');
}

export function hideAutocomplete() {
  acAsked += 1;
  clearTimeout(blurTimer);
  acItems = [];
  acSelectedIdx = -1;
  dropdown.replaceChildren();
  dropdown.classList.add('hidden');
  uncoverWebview();
}

function coverWebview() {
  const tab = getActiveTab();
  if (coveredTabId !== null || !tab || !showsWebview(tab) || lastSyncedBounds === null) return;
  coveredTabId = tab.id;
  hideContentWebview(tab.id);
}

function uncoverWebview() {
  if (coveredTabId === null) return;
  const id = coveredTabId;
  coveredTabId = null;
  const tab = getActiveTab();
  if (tab?.id === id && showsWebview(tab) && lastSyncedBounds === null && !isErrorShown()) showContentWebview(id);
}

async function listOf(cmd, args) {
  try {
    const answer = await invoke(cmd, args);
    return Array.isArray(answer) ? answer : [];
  } catch (err) {
    console.warn(cmd, err);
    return [];
  }
}

// Bookmarks first; a domain already listed is not listed again.
function suggestionsFor(text, bookmarks, history) {
  const needle = text.toLowerCase();
  const holds = (value) => String(value ?? '').toLowerCase().includes(needle);
  const items = [];
  const listed = new Set();
  const add = (place, source) => {
    if (typeof place?.domain !== 'string' || listed.has(place.domain)) return;
    listed.add(place.domain);
    items.push({ domain: place.domain, title: place.title ?? null, favicon: place.favicon ?? null, source });
  };
  for (const bookmark of bookmarks) {
    if (holds(bookmark.domain) || holds(bookmark.title)) add(bookmark, 'bookmark');
  }
  for (const entry of history) add(entry, 'history');
  return items;
}

async function suggest() {
  clearTimeout(blurTimer);
  const text = urlBar.value.trim();
  if (text.length < SHORTEST_TEXT) {
    hideAutocomplete();
    return;
  }
  const asked = ++acAsked;
  const [bookmarks, history] = await Promise.all([listOf('get_bookmarks'), listOf('search_history', { query: text })]);
  if (asked !== acAsked) return;
  const items = suggestionsFor(text, bookmarks, history).slice(0, SUGGESTIONS_SHOWN);
  if (items.length === 0) {
    hideAutocomplete();
    return;
  }
  acTyped = urlBar.value;
  showSuggestions(items);
}

function suggestionItem(item) {
  const row = document.createElement('div');
  row.className = 'ac-item';
  row.setAttribute('role', 'option');
  row.dataset.source = item.source;
  row.append(placeIcon(item.favicon, item.domain, 14, 'ac-icon'));
  const domain = document.createElement('span');
  domain.className = 'ac-domain';
  domain.textContent = item.domain;
  row.append(domain);
  if (item.title && item.title !== item.domain) {
    const title = document.createElement('span');
    title.className = 'ac-title';
    title.textContent = item.title;
    row.append(title);
  }
  // The URL bar keeps the focus, so the list does not go with it before the choice.
  row.addEventListener('mousedown', (e) => {
    e.preventDefault();
    choose(item.domain);
  });
  return row;
}

function showSuggestions(items) {
  acItems = items;
  acSelectedIdx = -1;
  dropdown.replaceChildren(...items.map(suggestionItem));
  coverWebview();
  dropdown.classList.remove('hidden');
}

function choose(domain) {
  urlBar.value = domain;
  hideAutocomplete();
  navigateFromUrlBar(domain);
}

function select(index) {
  acSelectedIdx = index;
  [...dropdown.children].forEach((row, i) => {
    row.classList.toggle('selected', i === index);
    row.setAttribute('aria-selected', String(i === index));
  });
  urlBar.value = index >= 0 ? acItems[index].domain : acTyped;
}

function onUrlBarKey(e) {
  if (!isAutocompleteShown()) {
    // An answer still on its way must not open the list after Escape.
    if (e.key === 'Escape') hideAutocomplete();
    return;
  }
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    select(Math.min(acSelectedIdx + 1, acItems.length - 1));
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    select(Math.max(acSelectedIdx - 1, -1));
  } else if (e.key === 'Enter' && acSelectedIdx >= 0) {
    e.preventDefault();
    choose(acItems[acSelectedIdx].domain);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    hideAutocomplete();
  }
}

export function wireSuggestions() {
  urlBar.addEventListener('input', () => { suggest(); });
  urlBar.addEventListener('keydown', onUrlBarKey);
  urlBar.addEventListener('blur', () => {
    clearTimeout(blurTimer);
    blurTimer = setTimeout(hideAutocomplete, HIDE_AFTER_BLUR_MS);
  });
}
