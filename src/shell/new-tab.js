// The new-tab page's contents: tiles of the bookmarks and of the most visited sites, and the
// most recent visits, each section shown only when it has something. Rebuilt from the browser
// data whenever a tab shows the page and after every change made through it.

import { invoke } from './bridge.js';
import { byId } from './elements.js';
import { navigate } from './navigation.js';
import { placeRow, placeTile } from './places.js';
import { addressOf } from './tabs.js';

const TILES_SHOWN = 8;
const RECENT_SHOWN = 5;
const RECENT_ASKED = 50;

let pageAsked = 0;

// Taken once, before any document is shown whose elements a later look-up could find instead.
const bookmarksSection = byId('ntp-bookmarks');
const frequentSection = byId('ntp-frequent');
const recentSection = byId('ntp-recent');

function fillSection(section, children) {
  section.querySelector('.ntp-items').replaceChildren(...children);
  section.classList.toggle('hidden', children.length === 0);
}

async function removeThenReload(command, args) {
  try {
    await invoke(command, args);
  } catch (err) {
    console.warn(command, err);
    return;
  }
  loadNewTabPage();
}

function bookmarkTile(bookmark) {
  return placeTile({
    favicon: bookmark.favicon, domain: bookmark.domain, label: bookmark.title,
    onOpen: () => navigate(bookmark.domain),
  });
}

function frequentTile(visit) {
  return placeTile({
    favicon: visit.favicon, domain: visit.domain, label: visit.title,
    remove: { glyph: '\u00d7', title: 'Remove', run: () => removeThenReload('delete_history_domain', { domain: visit.domain }) },
    onOpen: () => navigate(visit.domain),
  });
}

function recentRow(entry) {
  const address = addressOf(entry.domain, entry.path);
  return placeRow({
    favicon: entry.favicon, domain: entry.domain, title: entry.title, address: entry.domain,
    remove: {
      glyph: '\u00d7', title: 'Remove from recent',
      run: () => removeThenReload('hide_from_recent', { domain: entry.domain, path: entry.path }),
    },
    onOpen: () => navigate(address),
  });
}

async function bookmarksAndHistory() {
  try {
    const [bookmarks, history] = await Promise.all([
      invoke('get_bookmarks'), invoke('get_history', { limit: RECENT_ASKED })]);
    return [listOf(bookmarks), listOf(history)];
  } catch (err) {
    console.warn('Failed to load new tab page data:', err);
    return [[], []];
  }
}

async function frequentVisits() {
  try {
    return listOf(await invoke('get_frequent_visited'));
  } catch (err) {
    console.warn('Failed to load frequent visits:', err);
    return [];
  }
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

// Only the latest call draws, so the sections always come from one reading of the data.
export async function loadNewTabPage() {
  const asked = ++pageAsked;
  const [[bookmarks, history], frequent] = await Promise.all([bookmarksAndHistory(), frequentVisits()]);
  if (asked !== pageAsked) return;
  fillSection(bookmarksSection, bookmarks.slice(0, TILES_SHOWN).map(bookmarkTile));
  fillSection(frequentSection, frequent.slice(0, TILES_SHOWN).map(frequentTile));
  fillSection(recentSection, history.slice(0, RECENT_SHOWN).map(recentRow));
}
