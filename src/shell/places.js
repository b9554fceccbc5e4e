// Rows and tiles of stored places (bookmarks, history entries, frequent sites), shared by the
// drawers and the new-tab page. Stored texts only ever become text and attribute values; a
// removal mark never passes its click to the row or tile it sits on.

import { placeIcon } from './icons.js';

function textOf(className, text) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  return span;
}

function removalMark(glyph, title, onRemove) {
  const mark = document.createElement('button');
  mark.type = 'button';
  mark.className = 'place-remove';
  mark.title = title;
  mark.setAttribute('aria-label', title);
  mark.textContent = glyph;
  mark.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    onRemove();
  });
  return mark;
}

function opensOnClickAndEnter(element, onOpen) {
  element.addEventListener('click', onOpen);
  element.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.target !== element) return;
    e.preventDefault();
    onOpen();
  });
}

// A drawer or list row: icon, title, the place's address, an optional time and a removal mark.
export function placeRow({ favicon, domain, title, address, time, remove, onOpen }) {
  const row = document.createElement('div');
  row.className = 'place-row';
  row.setAttribute('role', 'button');
  row.tabIndex = 0;
  row.title = address;
  const texts = document.createElement('span');
  texts.className = 'place-texts';
  texts.append(textOf('place-title', title || domain), textOf('place-address', address));
  row.append(placeIcon(favicon, domain, 16), texts);
  if (time) row.append(textOf('place-time', time));
  if (remove) row.append(removalMark(remove.glyph, remove.title, remove.run));
  opensOnClickAndEnter(row, onOpen);
  return row;
}

// A new-tab tile: a 24 px icon over a one-line label, with an optional removal mark.
export function placeTile({ favicon, domain, label, remove, onOpen }) {
  const tile = document.createElement('div');
  tile.className = 'ntp-tile';
  tile.setAttribute('role', 'button');
  tile.tabIndex = 0;
  tile.title = domain;
  tile.append(placeIcon(favicon, domain, 24, 'ntp-tile-icon'), textOf('ntp-tile-label', label || domain));
  if (remove) tile.append(removalMark(remove.glyph, remove.title, remove.run));
  opensOnClickAndEnter(tile, onOpen);
  return tile;
}
