// The bookmark star in the URL bar and the bookmarks drawer. Bookmarks are by domain only;
// the star shows what the store holds, so it flips only when the store took the change.

import { invoke } from './bridge.js';
import { bookmarksPanel, closeAllPanels, isPanelVisible, onDrawerOpen } from './drawers.js';
import { byId } from './elements.js';
import { follow } from './events.js';
import { navigate } from './navigation.js';
import { placeRow } from './places.js';
import { getActiveTab } from './tabs.js';

const star = byId('btn-bookmark');
const bookmarksList = byId('bookmarks-list');
const bookmarksEmpty = byId('bookmarks-empty');

let starDomain = null;
let starAsked = 0;
let listAsked = 0;

function fillStar(domain, filled) {
  starDomain = domain;
  star.classList.toggle('bookmarked', filled);
}

export async function updateBookmarkStar() {
  const tab = getActiveTab();
  const asked = ++starAsked;
  if (!tab || !tab.domain || tab.isWelcome) {
    star.disabled = true;
    fillStar(null, false);
    return;
  }
  const { domain } = tab;
  star.disabled = false;
  // Another domain's state is never shown while this one's is asked.
  if (starDomain !== domain) fillStar(domain, false);
  try {
    const bookmarked = await invoke('is_bookmarked', { domain });
    if (asked === starAsked) fillStar(domain, bookmarked === true);
  } catch (err) {
    console.warn('is_bookmarked', err);
  }
}

async function toggleBookmark() {
  const tab = getActiveTab();
  if (!tab?.domain || star.disabled) return;
  const { domain } = tab;
  const filled = star.classList.contains('bookmarked') && starDomain === domain;
  try {
    if (filled) await invoke('remove_bookmark', { domain });
    else await invoke('add_bookmark', { domain, title: tab.title || domain, favicon: tab.favicon || null });
  } catch (err) {
    console.warn(filled ? 'remove_bookmark' : 'add_bookmark', err);
    return;
  }
  starAsked += 1;
  if (getActiveTab()?.domain === domain) fillStar(domain, !filled);
  if (isPanelVisible(bookmarksPanel)) loadBookmarksPanel();
}

async function removeBookmark(domain) {
  try {
    await invoke('remove_bookmark', { domain });
  } catch (err) {
    console.warn('remove_bookmark', err);
    return;
  }
  loadBookmarksPanel();
  updateBookmarkStar();
}

function bookmarkRow(bookmark) {
  return placeRow({
    favicon: bookmark.favicon,
    domain: bookmark.domain,
    title: bookmark.title,
    address: bookmark.domain,
    remove: { glyph: '\u2715', title: 'Remove bookmark', run: () => removeBookmark(bookmark.domain) },
    onOpen: () => {
      closeAllPanels();
      navigate(bookmark.domain);
    },
  });
}

// A failed read leaves the drawer as it was.
export async function loadBookmarksPanel() {
  const asked = ++listAsked;
  let bookmarks;
  try {
    bookmarks = await invoke('get_bookmarks');
  } catch (err) {
    console.warn('get_bookmarks', err);
    return;
  }
  if (asked !== listAsked) return;
  const list = Array.isArray(bookmarks) ? bookmarks : [];
  bookmarksList.replaceChildren(...list.map(bookmarkRow));
  bookmarksEmpty.classList.toggle('hidden', list.length > 0);
}

// The star follows the active tab: another tab, or the content of this one arriving.
export function wireBookmarks() {
  star.addEventListener('click', () => { toggleBookmark(); });
  onDrawerOpen(bookmarksPanel, loadBookmarksPanel);
  follow('active-tab-changed', () => { updateBookmarkStar(); });
}
