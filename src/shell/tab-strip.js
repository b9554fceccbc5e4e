// The tab strip: one button per tab, drawn again whenever the tabs or the active tab change, and
// dragging a tab to reorder the strip.

import { closeTabAsking } from './closing.js';
import { byId } from './elements.js';
import { follow } from './events.js';
import { liveFaviconSrc } from './icons.js';
import { saveSession } from './session.js';
import { openTabMenu } from './tab-menu.js';
import { activeTabId, moveTab, switchTab, tabs } from './tabs.js';

const TAB_DRAG_THRESHOLD = 5;
const TAB_GAP = 1;
const APP_MARK = 'nerim-mark.png';

const tabStrip = byId('tabs');

let tabDrag = null;

function renderTabs() {
  if (tabDrag?.dragging) return;
  if (tabDrag) forgetTabPress();
  tabStrip.replaceChildren(...tabs.map(tabButton));
}

function tabButton(tab) {
  const button = document.createElement('div');
  button.className = tab.id === activeTabId ? 'tab active' : 'tab';
  button.setAttribute('role', 'tab');
  button.setAttribute('aria-selected', String(tab.id === activeTabId));
  button.setAttribute('data-nerim-no-drag', '');
  button.dataset.tabId = String(tab.id);
  button.title = tab.title;

  const icon = tabIcon(tab);
  if (icon) button.append(icon);
  const title = document.createElement('span');
  title.className = 'tab-title';
  title.textContent = tab.title;
  const close = document.createElement('span');
  close.className = 'tab-close';
  close.title = 'Close Tab';
  close.textContent = '\u2715';
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    closeTabAsking(tab.id);
  });
  button.append(title, close);

  button.addEventListener('mousedown', (e) => {
    e.stopPropagation();
    if (e.button !== 1) return;
    e.preventDefault();
    closeTabAsking(tab.id);
  });
  button.addEventListener('pointerdown', (e) => pressTab(e, button));
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    switchTab(tab.id);
  });
  button.addEventListener('contextmenu', (e) => openTabMenu(e, tab));
  return button;
}

function tabIcon(tab) {
  if (tab.displayMode === 'markdown') return documentGlyph();
  const src = tab.favicon || (tab.domain ? null : APP_MARK);
  if (!src) return null;
  const img = document.createElement('img');
  img.className = 'tab-icon';
  img.alt = '';
  img.draggable = false;
  img.src = liveFaviconSrc(src);
  img.addEventListener('error', () => { img.style.visibility = 'hidden'; });
  return img;
}

function documentGlyph() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'tab-icon');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M4 1.5h5l3.5 3.5v9.5h-8.5zM9 1.5V5h3.5M6 8.5h4.5M6 11h4.5');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.2');
  path.setAttribute('stroke-linejoin', 'round');
  svg.append(path);
  return svg;
}

function pressTab(e, button) {
  if (e.button !== 0 || e.target.closest('.tab-close')) return;
  if (tabDrag) forgetTabPress();
  const buttons = [...tabStrip.children];
  const index = buttons.indexOf(button);
  tabDrag = {
    button,
    buttons,
    tabIds: tabs.map((tab) => tab.id),
    index,
    pointerId: e.pointerId,
    startX: e.clientX,
    width: button.getBoundingClientRect().width,
    gap: TAB_GAP,
    centres: buttons.map((b) => { const r = b.getBoundingClientRect(); return r.left + r.width / 2; }),
    strip: tabStrip.getBoundingClientRect(),
    slot: index,
    dragging: false,
  };
  button.addEventListener('pointermove', onTabPointerMove);
  button.addEventListener('pointerup', onTabPointerUp);
  button.addEventListener('pointercancel', onTabPointerCancel);
}

function forgetTabPress() {
  const { button } = tabDrag;
  button.removeEventListener('pointermove', onTabPointerMove);
  button.removeEventListener('pointerup', onTabPointerUp);
  button.removeEventListener('pointercancel', onTabPointerCancel);
  tabDrag = null;
}

function onTabPointerMove(e) {
  const drag = tabDrag;
  if (!drag || e.pointerId !== drag.pointerId) return;
  const dx = e.clientX - drag.startX;
  if (!drag.dragging) {
    // The release happened outside the tab: this press is over.
    if (!(e.buttons & 1)) return forgetTabPress();
    if (Math.abs(dx) < TAB_DRAG_THRESHOLD) return;
    drag.dragging = true;
    drag.button.setPointerCapture(drag.pointerId);
    tabStrip.classList.add('tabs-reordering');
    drag.button.classList.add('dragging');
  }
  moveLiftedTab(drag, dx);
}

function moveLiftedTab(drag, dx) {
  const ownCentre = drag.centres[drag.index];
  const startLeft = ownCentre - drag.width / 2;
  const lowest = drag.strip.left - startLeft;
  const highest = drag.strip.right - drag.width - startLeft;
  const offset = Math.max(lowest, Math.min(dx, highest));
  drag.button.style.transform = `translateX(${offset}px)`;
  const centre = ownCentre + offset;
  const slot = drag.centres.filter((c, i) => i !== drag.index && c < centre).length;
  if (slot === drag.slot) return;
  drag.slot = slot;
  const step = drag.width + drag.gap;
  drag.buttons.forEach((other, i) => {
    if (i === drag.index) return;
    let shift = 0;
    if (slot > drag.index && i > drag.index && i <= slot) shift = -step;
    else if (slot < drag.index && i >= slot && i < drag.index) shift = step;
    other.style.transform = shift ? `translateX(${shift}px)` : '';
  });
}

function onTabPointerUp(e) {
  if (!tabDrag || e.pointerId !== tabDrag.pointerId) return;
  if (tabDrag.dragging) finishTabDrag(tabDrag.slot);
  else forgetTabPress();
}

function onTabPointerCancel(e) {
  if (!tabDrag || e.pointerId !== tabDrag.pointerId) return;
  if (tabDrag.dragging) finishTabDrag(tabDrag.index);
  else forgetTabPress();
}

function finishTabDrag(slot) {
  const drag = tabDrag;
  forgetTabPress();
  try {
    drag.button.releasePointerCapture(drag.pointerId);
  } catch {
    // The capture already ended with the pointer.
  }
  tabStrip.classList.remove('tabs-reordering');
  drag.button.classList.remove('dragging');
  for (const button of drag.buttons) button.style.transform = '';
  swallowNextClick();
  const moved = slot !== drag.index && moveTabToSlot(drag, slot);
  renderTabs();
  if (moved) saveSession();
}

// The drop slot counts the other tabs as they stood when the drag began.
function moveTabToSlot(drag, slot) {
  const id = drag.tabIds[drag.index];
  return moveTab(id, drag.tabIds.filter((other) => other !== id)[slot]);
}

// The release of a drag may produce one click, which must not activate the tab under it. When
// none comes, the next turn of the event loop or the next press ends the wait, whichever is
// first: the browser may run a press before a timer.
function swallowNextClick() {
  const swallow = (e) => {
    e.stopPropagation();
    e.preventDefault();
    stop();
  };
  const stop = () => {
    window.removeEventListener('click', swallow, true);
    window.removeEventListener('pointerdown', stop, true);
  };
  window.addEventListener('click', swallow, true);
  window.addEventListener('pointerdown', stop, true);
  setTimeout(stop, 0);
}

// More tabs than the bar holds: the strip scrolls sideways. A tab that comes forward is scrolled
// into sight; the wheel scrolls the strip, and a change of any other tab leaves it where it is.
function keepActiveTabInSight() {
  const button = tabStrip.querySelector('.tab.active');
  if (!button) return;
  const strip = tabStrip.getBoundingClientRect();
  const tab = button.getBoundingClientRect();
  if (tab.left < strip.left) tabStrip.scrollLeft -= strip.left - tab.left;
  else if (tab.right > strip.right) tabStrip.scrollLeft += tab.right - strip.right;
}

// A wheel turns by lines or pages on some devices, by pixels on most; a sideways turn counts too.
const WHEEL_LINE_PX = 40;

function scrollStrip(e) {
  if (tabStrip.scrollWidth <= tabStrip.clientWidth) return;
  const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!delta) return;
  e.preventDefault();
  const unit = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE_PX
    : e.deltaMode === WheelEvent.DOM_DELTA_PAGE ? tabStrip.clientWidth : 1;
  tabStrip.scrollLeft += delta * unit;
}

// The strip follows the tabs and the active tab (a load changes nothing it shows). Escape puts a
// dragged tab back before any other key handling sees the key.
export function wireTabStrip() {
  follow('tabs-changed', renderTabs);
  follow('active-tab-changed', ({ reason }) => {
    if (reason === 'load') return;
    renderTabs();
    keepActiveTabInSight();
  });
  tabStrip.addEventListener('wheel', scrollStrip, { passive: false });
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !tabDrag?.dragging) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    finishTabDrag(tabDrag.index);
  }, true);
}
