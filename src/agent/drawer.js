// The agents drawer's frame: opening and closing it in the drawer lane, the keep-open pin, its
// width and the resize handle, the saved side-panel state, dismissal, Escape, focus return and
// the drawer's announcement region. The views inside belong to the agent panel (panel.js), which
// registers what opening the drawer shows and which agent it shows.

import { invoke } from '../shell/bridge.js';
import { PANELS, agentPanel, closePanel, isPanelVisible, showPanel } from '../shell/drawers.js';
import { byId } from '../shell/elements.js';
import { follow } from '../shell/events.js';
import { syncWebviewForPanels } from '../shell/placement.js';
import { PANEL_DEFAULT_WIDTH, PANEL_MAX_WIDTH, PANEL_MIN_WIDTH, clampWidth, maxWidthFor } from './lib.js';

const SAVE_DELAY_MS = 300;
const ANNOUNCE_DELAY_MS = 30;
const KEY_STEP = 16;
const KEY_STEP_LARGE = 64;

export const drawerBody = byId('agent-panel-body');
export const drawerTitle = byId('agent-panel-title');
export const drawerBack = byId('agent-panel-back');
const pinBtn = byId('agent-panel-pin');
const closeBtn = byId('agent-panel-close');
const liveEl = byId('agent-panel-live');
const handle = byId('agent-panel-resize');
const agentsBtn = byId('btn-agents');
const stripEl = byId('agent-strip');

let prefWidth = PANEL_DEFAULT_WIDTH;
let covered = false;
let wasOpen = false;
let returnFocusEl = null;
let saveTimer = null;
let openHandler = null;
let agentProvider = null;
const listeners = [];

// The saved state once read: { open, agent } of the drawer to bring back at start-up.
export let agentDrawerReady = null;

export const isAgentDrawerOpen = () => !agentPanel.classList.contains('hidden');
// The class is the pin: the shell's drawers read it too when they close the unpinned ones.
export const isAgentDrawerPinned = () => agentPanel.classList.contains('pinned');
// Another drawer lies over this one.
export const isAgentDrawerCovered = () => covered;
export const agentDrawerWidth = () => prefWidth;
const shownWidth = () => clampWidth(prefWidth, window.innerWidth);

// What the panel does when the user opens the drawer, and which agent it shows (saved with the
// drawer's state); the panel hands these in, and hears every change of the drawer.
export function onAgentDrawerOpenRequest(handler) {
  openHandler = handler;
}

export function setShownAgentProvider(provider) {
  agentProvider = provider;
}

export function onAgentDrawerChange(listener) {
  listeners.push(listener);
}

// ---- width ------------------------------------------------------------------------------

function applyWidth() {
  const width = shownWidth();
  document.documentElement.style.setProperty('--agent-panel-width', `${width}px`);
  handle.setAttribute('aria-valuenow', String(Math.round(width)));
  handle.setAttribute('aria-valuemin', String(PANEL_MIN_WIDTH));
  handle.setAttribute('aria-valuemax', String(maxWidthFor(window.innerWidth)));
  handle.setAttribute('aria-valuetext', `${Math.round(width)} pixels wide`);
}

// The content webview follows the drawer's width at most once a frame, one call at a time.
let syncFrame = 0;
let syncing = false;
let syncAgain = false;

function requestSync() {
  if (!syncFrame) syncFrame = requestAnimationFrame(runSync);
}

async function runSync() {
  syncFrame = 0;
  if (syncing) {
    syncAgain = true;
    return;
  }
  syncing = true;
  try {
    await syncWebviewForPanels();
  } finally {
    syncing = false;
    if (syncAgain) {
      syncAgain = false;
      requestSync();
    }
  }
}

function setWidthFromUser(width) {
  prefWidth = Math.min(Math.max(Math.round(width), PANEL_MIN_WIDTH), PANEL_MAX_WIDTH);
  applyWidth();
  requestSync();
  saveAgentDrawer();
}

function wireResizeHandle() {
  let drag = null;
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag = { x: e.clientX, width: shownWidth(), pointer: e.pointerId };
    handle.setPointerCapture?.(e.pointerId);
    document.body.classList.add('agent-resizing');
  });
  handle.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    prefWidth = clampWidth(drag.width + (drag.x - e.clientX), window.innerWidth);
    applyWidth();
    requestSync();
  });
  const end = (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag = null;
    document.body.classList.remove('agent-resizing');
    saveAgentDrawer();
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  handle.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? KEY_STEP_LARGE : KEY_STEP;
    const width = shownWidth();
    let next = null;
    if (e.key === 'ArrowLeft') next = width + step;
    else if (e.key === 'ArrowRight') next = width - step;
    else if (e.key === 'Home') next = PANEL_MIN_WIDTH;
    else if (e.key === 'End') next = maxWidthFor(window.innerWidth);
    if (next === null) return;
    e.preventDefault();
    setWidthFromUser(next);
  });
  handle.addEventListener('dblclick', () => setWidthFromUser(PANEL_DEFAULT_WIDTH));
}

// ---- saving -----------------------------------------------------------------------------

export function saveAgentDrawer() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    let agent = null;
    try {
      agent = agentProvider ? agentProvider() ?? null : null;
    } catch (err) {
      console.warn('agent drawer: provider', err);
    }
    const state = { open: isAgentDrawerOpen(), pinned: isAgentDrawerPinned(), width: Math.round(prefWidth), agent };
    invoke('save_side_panel', { state }).catch((err) => console.warn('save_side_panel', err));
  }, SAVE_DELAY_MS);
}

// ---- open, close, toggle ----------------------------------------------------------------

export function focusDrawerHeading() {
  const heading = drawerBody.querySelector('[data-drawer-heading]') ?? drawerTitle;
  heading.focus?.();
}

export function openAgentDrawer({ focus = false } = {}) {
  if (focus) {
    const active = document.activeElement;
    returnFocusEl = active instanceof HTMLElement && active !== document.body && !agentPanel.contains(active)
      ? active : agentsBtn;
  }
  if (!isAgentDrawerOpen() || covered) showPanel(agentPanel);
  saveAgentDrawer();
}

export function closeAgentDrawer({ restoreFocus = true } = {}) {
  const focusInside = agentPanel.contains(document.activeElement);
  closePanel(agentPanel);
  if (restoreFocus && focusInside) {
    const target = returnFocusEl?.isConnected ? returnFocusEl : agentsBtn;
    target.focus();
  }
  saveAgentDrawer();
}

export function toggleAgentDrawer() {
  if (isAgentDrawerOpen() && !covered) closeAgentDrawer();
  else if (openHandler) openHandler();
  else {
    openAgentDrawer({ focus: true });
    focusDrawerHeading();
  }
}

function setPinned(value) {
  const pinned = Boolean(value);
  agentPanel.classList.toggle('pinned', pinned);
  pinBtn.setAttribute('aria-pressed', String(pinned));
  pinBtn.title = pinned ? 'Unpin' : 'Keep open';
}

// ---- drawer changes, dismissal, Escape --------------------------------------------------

function onPanelsChanged() {
  const openNow = isAgentDrawerOpen();
  covered = openNow && PANELS.some((panel) => panel !== agentPanel && isPanelVisible(panel));
  agentPanel.inert = covered;
  document.body.classList.toggle('agent-lane', openNow);
  agentsBtn.setAttribute('aria-expanded', String(openNow && !covered));
  agentsBtn.setAttribute('aria-pressed', String(openNow && !covered));
  if (openNow !== wasOpen) {
    wasOpen = openNow;
    saveAgentDrawer();
  }
  for (const listener of listeners) {
    try {
      listener();
    } catch (err) {
      console.error('agent drawer: change listener', err);
    }
  }
}

// A press outside the drawer and the controls that open drawers closes an unpinned drawer,
// seen in the capture phase because the toolbar's controls keep their presses to themselves.
function onOutsidePress(e) {
  if (!isAgentDrawerOpen() || isAgentDrawerPinned() || !(e.target instanceof Node)) return;
  if (agentPanel.contains(e.target) || agentsBtn.contains(e.target) || stripEl?.contains(e.target)) return;
  if (PANELS.some((panel) => panel !== agentPanel && panel.contains(e.target))) return;
  closeAgentDrawer({ restoreFocus: false });
}

function onEscape(e) {
  if (e.key !== 'Escape' || e.target instanceof HTMLSelectElement) return;
  e.stopPropagation();
  e.preventDefault();
  if (isAgentDrawerPinned()) {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.matches('input, textarea, select, button')) focused.blur();
    focusDrawerHeading();
  } else closeAgentDrawer();
}

export function announceInDrawer(text) {
  liveEl.textContent = '';
  setTimeout(() => { liveEl.textContent = text; }, ANNOUNCE_DELAY_MS);
}

// ---- restore ----------------------------------------------------------------------------

async function restore() {
  let restored;
  try {
    const state = await invoke('get_side_panel');
    prefWidth = Number.isFinite(state?.width) ? state.width : PANEL_DEFAULT_WIDTH;
    setPinned(state?.pinned === true);
    restored = { open: Boolean(state?.open && state?.pinned), agent: state?.agent || null };
  } catch (err) {
    console.warn('get_side_panel', err);
    restored = { open: false, agent: null };
  }
  applyWidth();
  return restored;
}

export function wireAgentDrawer() {
  drawerTitle.setAttribute('tabindex', '-1');
  applyWidth();
  wireResizeHandle();
  window.addEventListener('resize', () => {
    applyWidth();
    if (isAgentDrawerOpen()) requestSync();
  });
  follow('panels-changed', onPanelsChanged);
  document.addEventListener('mousedown', onOutsidePress, true);
  follow('active-tab-changed', ({ reason }) => {
    if (reason === 'switch' && isAgentDrawerOpen() && !isAgentDrawerPinned()) closeAgentDrawer({ restoreFocus: false });
  });
  agentPanel.addEventListener('keydown', onEscape);
  agentsBtn.addEventListener('click', toggleAgentDrawer);
  closeBtn.addEventListener('click', () => closeAgentDrawer());
  pinBtn.addEventListener('click', () => {
    setPinned(!isAgentDrawerPinned());
    saveAgentDrawer();
  });
  agentDrawerReady = restore();
}
