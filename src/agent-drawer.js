// The agents drawer's frame: opening and closing it in the drawer lane, the keep-open pin, its
// width and the resize handle, the saved side-panel state, dismissal, Escape, focus return and
// the drawer's announcement region. The views inside belong to the agent panel script.
// Publishes `AgentDrawer` and `toggleAgentDrawer`.
(() => {
  'use strict';

  const { clampWidth, maxWidthFor, PANEL_DEFAULT_WIDTH, PANEL_MIN_WIDTH, PANEL_MAX_WIDTH } = AgentLib;

  const SAVE_DELAY_MS = 300;
  const ANNOUNCE_DELAY_MS = 30;
  const KEY_STEP = 16;
  const KEY_STEP_LARGE = 64;

  const byId = (id) => document.getElementById(id);
  const panelEl = byId('agent-panel');
  const bodyEl = byId('agent-panel-body');
  const titleSlot = byId('agent-panel-title');
  const backBtn = byId('agent-panel-back');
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
  let restored = { open: false, agent: null };
  let saveTimer = null;
  let openHandler = null;
  let agentProvider = null;
  const listeners = [];

  const isOpen = () => !panelEl.classList.contains('hidden');
  // The class is the pin: main's drawers read it too when they close the unpinned ones.
  const isPinned = () => panelEl.classList.contains('pinned');
  const shownWidth = () => clampWidth(prefWidth, window.innerWidth);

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
    save();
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
      save();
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

  function save() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      let agent = null;
      try {
        agent = agentProvider ? agentProvider() ?? null : null;
      } catch (err) {
        console.warn('agent drawer: provider', err);
      }
      const state = { open: isOpen(), pinned: isPinned(), width: Math.round(prefWidth), agent };
      invoke('save_side_panel', { state }).catch((err) => console.warn('save_side_panel', err));
    }, SAVE_DELAY_MS);
  }

  // ---- open, close, toggle ----------------------------------------------------------------

  function focusHeading() {
    const heading = bodyEl.querySelector('[data-drawer-heading]') ?? titleSlot;
    heading.focus?.();
  }

  function open({ focus = false } = {}) {
    if (focus) {
      const active = document.activeElement;
      returnFocusEl = active instanceof HTMLElement && active !== document.body && !panelEl.contains(active)
        ? active : agentsBtn;
    }
    if (!isOpen() || covered) showPanel(panelEl);
    save();
  }

  function close({ restoreFocus = true } = {}) {
    const focusInside = panelEl.contains(document.activeElement);
    closePanel(panelEl);
    if (restoreFocus && focusInside) {
      const target = returnFocusEl?.isConnected ? returnFocusEl : agentsBtn;
      target.focus();
    }
    save();
  }

  function toggle() {
    if (isOpen() && !covered) close();
    else if (openHandler) openHandler();
    else {
      open({ focus: true });
      focusHeading();
    }
  }

  function setPinned(value) {
    const pinned = Boolean(value);
    panelEl.classList.toggle('pinned', pinned);
    pinBtn.setAttribute('aria-pressed', String(pinned));
    pinBtn.title = pinned ? 'Unpin' : 'Keep open';
  }

  // ---- drawer changes, dismissal, Escape --------------------------------------------------

  function onPanelsChanged() {
    const openNow = isOpen();
    covered = openNow && PANELS.some((panel) => panel !== panelEl && isPanelVisible(panel));
    panelEl.inert = covered;
    document.body.classList.toggle('agent-lane', openNow);
    agentsBtn.setAttribute('aria-expanded', String(openNow && !covered));
    agentsBtn.setAttribute('aria-pressed', String(openNow && !covered));
    if (openNow !== wasOpen) {
      wasOpen = openNow;
      save();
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
    if (!isOpen() || isPinned() || !(e.target instanceof Node)) return;
    if (panelEl.contains(e.target) || agentsBtn.contains(e.target) || stripEl?.contains(e.target)) return;
    if (PANELS.some((panel) => panel !== panelEl && panel.contains(e.target))) return;
    close({ restoreFocus: false });
  }

  function onEscape(e) {
    if (e.key !== 'Escape' || e.target instanceof HTMLSelectElement) return;
    e.stopPropagation();
    e.preventDefault();
    if (isPinned()) {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused.matches('input, textarea, select, button')) focused.blur();
      focusHeading();
    } else close();
  }

  function announce(text) {
    liveEl.textContent = '';
    setTimeout(() => { liveEl.textContent = text; }, ANNOUNCE_DELAY_MS);
  }

  // ---- restore ----------------------------------------------------------------------------

  async function restore() {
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

  titleSlot.setAttribute('tabindex', '-1');
  applyWidth();
  wireResizeHandle();
  window.addEventListener('resize', () => {
    applyWidth();
    if (isOpen()) requestSync();
  });
  document.addEventListener('panels-changed', onPanelsChanged);
  document.addEventListener('mousedown', onOutsidePress, true);
  document.addEventListener('active-tab-changed', (e) => {
    if (e.detail?.reason === 'switch' && isOpen() && !isPinned()) close({ restoreFocus: false });
  });
  panelEl.addEventListener('keydown', onEscape);
  agentsBtn.addEventListener('click', toggle);
  closeBtn.addEventListener('click', () => close());
  pinBtn.addEventListener('click', () => {
    setPinned(!isPinned());
    save();
  });

  const ready = typeof invoke === 'function' ? restore() : Promise.resolve(restored);

  globalThis.AgentDrawer = Object.freeze({
    panelEl, bodyEl, titleSlot, backBtn, ready,
    open, close, toggle, focusHeading, announce, save,
    isOpen,
    isPinned,
    isCovered: () => covered,
    restored: () => restored,
    prefWidth: () => prefWidth,
    onChange: (listener) => { listeners.push(listener); },
    onRequestOpen: (handler) => { openHandler = handler; },
    setAgentProvider: (provider) => { agentProvider = provider; },
  });
  globalThis.toggleAgentDrawer = toggle;
})();
