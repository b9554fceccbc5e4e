// The native tooltips of the page's controls (their title attributes, which the engine shows
// under the pointer) never cover what a press opened: a pressed control keeps its tooltip to
// itself until the pointer has left it (a drawer's header opens right under the toolbar's
// buttons), and a region can hold its tooltips while something lies over it (the tabs while the
// tab menu is open at the pointer). Publishes nothing; the tab menu holds the strip's tooltips.
//
// The engine keeps showing a title it took from under the pointer until the pointer next moves
// over the page; so when a held title was the one under the pointer, the window drops the
// engine's tooltip at once (a press may move the window under a still pointer: Maximize).

import { appWindow } from './bridge.js';

const held = new Map();  // element -> its title while held
const heldRegions = new Set();

function hold(element) {
  if (!element.hasAttribute('title')) return;
  held.set(element, element.getAttribute('title'));
  element.removeAttribute('title');
}

// A title set meanwhile (a new state of the control) wins over the one held.
function release(element) {
  if (!held.has(element) || [...heldRegions].some((region) => region.contains(element))) return;
  const title = held.get(element);
  held.delete(element);
  if (!element.hasAttribute('title')) element.setAttribute('title', title);
}

function dropEngineTooltip() {
  appWindow?.drop_tooltip().catch((err) => console.warn('drop_tooltip', err));
}

export function holdTooltipsIn(region) {
  heldRegions.add(region);
  for (const element of region.querySelectorAll('[title]')) hold(element);
  if (region.matches(':hover')) dropEngineTooltip();
}

export function releaseTooltipsIn(region) {
  heldRegions.delete(region);
  for (const element of [...held.keys()]) {
    if (region.contains(element)) release(element);
    else if (!element.isConnected) held.delete(element);
  }
}

export function wireTooltips() {
  document.addEventListener('pointerdown', (e) => {
    const control = e.target instanceof Element ? e.target.closest('[title]') : null;
    if (!control) return;
    hold(control);
    dropEngineTooltip();
    control.addEventListener('pointerleave', () => release(control), { once: true });
  }, true);
}
