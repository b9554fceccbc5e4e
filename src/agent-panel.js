// The agents drawer's contents and the toolbar strip of installed agents. Installed agents are
// treated like extensions: the strip shows them, the drawer lists them ("home") or shows one
// ("agent") with its Tools (MCP), Skills (A2A) and About views, adds agents by name, keeps each
// snapshot fresh and watches its trust. It also reads the page in front to offer its values to
// the forms. Nothing is sent to an agent without a click.
// Publishes `refreshAgentStrip`, `openAgentPanel` and `openAgentListPanel`.
(() => {
  'use strict';

  const {
    el, clear, svgIcon, iconImg, trustPill, trustLabel, trustNote, manifestStatus, endpointFor, isInvocable,
    protocolsLabel, timeAgo, fmtDate, errorText, endpointsEqual, hostnameOf, pageDomain, prefillKeyFor,
    buildFormFromSchema, renderField, renderOverflowField, collectFormArgs, applyPrefill, applyPrefillToForm,
    markUserValue, renderToolResult, renderA2aResult, REFRESH_AFTER_MS, TRUST_LABEL,
  } = AgentLib;
  const { bodyEl, titleSlot, backBtn } = AgentDrawer;

  const STRIP_MAX = 6;
  const CONTEXT_DELAY_MS = 250;
  const CONTEXT_TOUCH_MS = 1000;
  const SELECTION_KEPT = 4000;
  const NOT_FOUND = /not found|not registered|did not resolve|no content|no resolver/i;

  let installed = [];
  let loaded = false;
  let route = 'home';
  let current = null;
  let homeFocus = null;
  let listConfirm = null;
  let listBanner = null;
  const sessions = new Map();
  const addForm = {
    open: false, value: '', phase: 'idle', result: null, error: null, installError: null, confirm: false, gen: 0,
  };

  const strip = document.getElementById('agent-strip');
  const announce = (text) => AgentDrawer.announce(text);
  const agentNamed = (name) => installed.find((agent) => agent.name === name) ?? null;
  const text = (value) => (typeof value === 'string' && value ? value : null);
  // Replaces a node's children with the given ones, leaving out the absent (append would write
  // a null as the text "null").
  const fill = (node, ...children) => clear(node).append(...children.filter((child) => child !== null && child !== undefined));
  const shownOpen = () => AgentDrawer.isOpen() && !AgentDrawer.isCovered();
  const shownSession = () => (route === 'agent' && current ? sessions.get(current) ?? null : null);
  const isShown = (s) => AgentDrawer.isOpen() && shownSession() === s;

  function openInNewTab(address) {
    createTab(undefined, true);
    navigate(address);
  }

  // ---- sessions and trust -----------------------------------------------------------------

  function viewsOf(agent) {
    return [endpointFor(agent, 'mcp') ? 'tools' : null, endpointFor(agent, 'a2a') ? 'skills' : null, 'about']
      .filter(Boolean);
  }

  function newSession(agent) {
    return {
      name: agent.name, agent, manifest: null, liveStatus: null, disposed: false, view: viewsOf(agent)[0],
      gen: { tools: 0, card: 0, refresh: 0 }, restored: false,
      tools: null, toolsError: null, toolsLoading: false, toolsGone: new Set(), selectedTool: null, forms: new Map(),
      callBusy: null,
      a2aCard: null, a2aError: null, a2aLoading: false, send: null, sendBusy: false,
      banner: null, trustBanner: null, downgradeAck: false, confirmUninstall: false, refreshing: false,
      scrollTop: 0, lastFocusedField: null, root: null, slots: null,
    };
  }

  function sessionFor(name) {
    let s = sessions.get(name);
    if (!s) {
      const agent = agentNamed(name);
      if (!agent) return null;
      s = newSession(agent);
      sessions.set(name, s);
    }
    return s;
  }

  function dispose(s) {
    s.disposed = true;
    sessions.delete(s.name);
  }

  function effectiveState(agent) {
    return sessions.get(agent?.name)?.liveStatus === 'downgraded' ? 'downgraded' : agent?.manifest_status;
  }

  // Calls wait for the user's word while a downgrade is not acknowledged.
  const blocked = (s) => s.liveStatus === 'downgraded' && !s.downgradeAck;

  const systemText = (via) => (via === 'kiv' ? 'KIV Registry v2' : via === 'freename' ? 'Freename' : via ?? '');
  const resolvedViaText = (via) => (via === 'kiv' ? 'KIV Registry v2 (Polygon)' : via === 'freename' ? 'Freename' : via ?? '');

  // ---- strip ------------------------------------------------------------------------------

  async function refreshAgentStrip() {
    let list = [];
    try {
      const answer = await invoke('get_installed_agents');
      list = Array.isArray(answer) ? answer : [];
    } catch (err) {
      console.warn('get_installed_agents', err);
    }
    installed = list;
    loaded = true;
    for (const s of [...sessions.values()]) {
      const agent = agentNamed(s.name);
      if (agent) s.agent = agent;
      else dispose(s);
    }
    drawStrip();
    if (route === 'agent' && current && !agentNamed(current)) {
      current = null;
      if (AgentDrawer.isOpen()) showList({ focus: false });
      else route = 'home';
    } else if (AgentDrawer.isOpen()) {
      if (route === 'home') renderList();
      else redrawTrust(shownSession());
    }
  }

  function drawStrip() {
    clear(strip);
    strip.classList.toggle('hidden', installed.length === 0);
    for (const agent of installed.slice(0, STRIP_MAX)) {
      const state = effectiveState(agent);
      const label = `${text(agent.display_name) ?? agent.name}, ${trustLabel(state).toLowerCase()}`;
      strip.append(el('button', {
        type: 'button', class: 'agent-strip-btn', 'data-agent': agent.name, title: label, 'aria-label': label,
        'aria-pressed': 'false',
        onclick: () => {
          if (shownOpen() && route === 'agent' && current === agent.name) AgentDrawer.close();
          else openAgentPanel(agent.name);
        },
      }, [iconImg(agent, 'agent-strip-icon'), state === 'verified' ? el('span', { class: 'agent-strip-dot' }) : null]));
    }
    updatePressed();
  }

  function updatePressed() {
    const shown = shownOpen() && route === 'agent' ? current : null;
    for (const button of strip.querySelectorAll('.agent-strip-btn')) {
      button.setAttribute('aria-pressed', String(button.dataset.agent === shown));
    }
  }

  // ---- opening ----------------------------------------------------------------------------

  async function openAgentPanel(name) {
    if (!agentNamed(name)) {
      await refreshAgentStrip();
      if (!agentNamed(name)) return;
    }
    AgentDrawer.open({ focus: true });
    showAgent(name, { focus: true });
  }

  function openAgentListPanel() {
    AgentDrawer.open({ focus: true });
    showList({ focus: true });
  }

  function reopen() {
    AgentDrawer.open({ focus: true });
    if (route === 'agent' && current && agentNamed(current)) showAgent(current, { focus: true });
    else showList({ focus: true });
  }

  function keepScroll() {
    const s = shownSession();
    if (s?.root?.isConnected) s.scrollTop = bodyEl.scrollTop;
  }

  function showList({ focus = false } = {}) {
    keepScroll();
    const left = current ?? homeFocus;
    homeFocus = left;
    route = 'home';
    current = null;
    titleSlot.textContent = 'Agents';
    titleSlot.removeAttribute('title');
    backBtn.classList.add('hidden');
    renderList();
    bodyEl.scrollTop = 0;
    AgentDrawer.save();
    updatePressed();
    if (focus) focusRow(left) || AgentDrawer.focusHeading();
  }

  function focusRow(name) {
    const row = name ? [...bodyEl.querySelectorAll('.agent-list-row')].find((r) => r.dataset.agent === name) : null;
    row?.focus();
    return Boolean(row);
  }

  function showAgent(name, { focus = false, restored = false } = {}) {
    const s = sessionFor(name);
    if (!s) {
      showList({ focus });
      return;
    }
    if (restored) s.restored = true;
    else if (focus) s.restored = false;
    listConfirm = null;
    if (current !== name) keepScroll();
    route = 'agent';
    current = name;
    if (!s.root) buildSubtree(s);
    titleSlot.textContent = name;
    titleSlot.title = text(s.agent.display_name) ?? name;
    backBtn.classList.remove('hidden');
    backBtn.title = 'All agents';
    backBtn.setAttribute('aria-label', 'All agents');
    renderHeader(s);
    renderBanner(s);
    renderHero(s);
    clear(bodyEl).append(s.root);
    bodyEl.scrollTop = s.scrollTop;
    selectView(s, viewsOf(s.agent).includes(s.view) ? s.view : viewsOf(s.agent)[0], false);
    AgentDrawer.save();
    updatePressed();
    if (!restored) invoke('touch_agent', { name }).catch(() => {});
    maybeRefresh(s, false);
    if (focus) AgentDrawer.focusHeading();
  }

  // ---- the list of installed agents -------------------------------------------------------

  // Re-rendering keeps focus on the control that had it, found again by its key.
  function keepFocus(container, draw) {
    const key = container.contains(document.activeElement) ? document.activeElement?.dataset?.key : null;
    draw();
    if (key) container.querySelector(`[data-key="${CSS.escape(key)}"]`)?.focus();
  }

  function renderList() {
    keepFocus(bodyEl, () => {
      const home = el('div', { class: 'agent-home' });
      if (listBanner) home.append(bannerEl({ kind: 'error', text: listBanner }, () => { listBanner = null; renderList(); }));
      if (!installed.length) {
        home.append(
          el('h2', { class: 'agent-empty-title', text: 'No agents yet' }),
          el('p', { class: 'agent-muted', text: 'Add an agent by its .kiv name. It stays in the toolbar and in this panel while you browse.' }),
          addFormEl(false),
        );
      } else {
        home.append(addFormEl(true), el('div', { class: 'agent-list', role: 'list' }, installed.map(listRow)));
      }
      clear(bodyEl).append(home);
    });
  }

  function rowSubtitle(agent) {
    const s = sessions.get(agent.name);
    if (s && (s.callBusy !== null || s.sendBusy)) return 'Running…';
    return text(agent.description) ?? (protocolsLabel(agent) || text(agent.display_name) || '');
  }

  function listRow(agent) {
    if (listConfirm === agent.name) return removalBox(agent.name);
    const state = effectiveState(agent);
    const row = el('div', {
      class: 'agent-list-row', role: 'listitem', tabindex: '0', 'data-agent': agent.name, 'data-key': `row:${agent.name}`,
      onclick: () => showAgent(agent.name, { focus: true }),
      onkeydown: (e) => {
        if (e.target !== row) return;
        if (e.key === 'Enter') showAgent(agent.name, { focus: true });
        else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          const rows = [...bodyEl.querySelectorAll('.agent-list-row')];
          rows[rows.indexOf(row) + (e.key === 'ArrowDown' ? 1 : -1)]?.focus();
        } else if (e.key === 'Delete') askRemoval(agent.name);
      },
    }, [
      iconImg(agent, 'agent-list-icon'),
      el('div', { class: 'agent-list-main' }, [
        el('div', { class: 'agent-list-line' }, [
          el('span', { class: 'agent-list-name', title: text(agent.display_name), text: agent.name }),
          state === 'verified' ? el('span', { class: 'agent-verified-dot', title: 'Verified by owner' }) : trustPill(state),
        ]),
        el('div', { class: 'agent-list-sub', text: rowSubtitle(agent) }),
      ]),
      el('button', {
        type: 'button', class: 'agent-icon-btn agent-remove', title: `Remove ${agent.name}`, 'aria-label': `Remove ${agent.name}`,
        onclick: (e) => {
          e.stopPropagation();
          askRemoval(agent.name);
        },
      }, svgIcon('trash')),
    ]);
    return row;
  }

  function askRemoval(name) {
    listConfirm = name;
    renderList();
    bodyEl.querySelector('.agent-confirm')?.focus();
  }

  function removalBox(name) {
    const cancel = () => {
      listConfirm = null;
      renderList();
      focusRow(name);
    };
    return el('div', {
      class: 'agent-confirm', role: 'group', tabindex: '-1', 'aria-label': `Remove ${name}`,
      onkeydown: (e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        e.preventDefault();
        cancel();
      },
    }, [
      el('p', { text: `Remove ${name} from NERIM? Nothing is sent to the agent.` }),
      el('div', { class: 'agent-actions' }, [
        el('button', { type: 'button', class: 'agent-btn agent-btn-danger', text: 'Remove', onclick: () => removeAgent(name) }),
        el('button', { type: 'button', class: 'agent-btn', text: 'Cancel', onclick: cancel }),
      ]),
    ]);
  }

  // ---- adding an agent by name ------------------------------------------------------------

  function normaliseAgentName(typed) {
    let name = String(typed).trim().toLowerCase();
    if (name.startsWith('kiv://')) name = name.slice('kiv://'.length);
    name = name.replace(/^https?:\/\//, '');
    name = name.split(/[/?#\s]/)[0];
    if (!name) return { error: 'Type an agent name, like demoagent.kiv.' };
    if (!name.includes('.')) name += '.kiv';
    if (!name.endsWith('.kiv')) return { error: `${name} isn’t a .kiv name. Agents have names like demoagent.kiv.` };
    if (!/^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(name.slice(0, -4))) return { error: 'That isn’t a valid .kiv name.' };
    return { name };
  }

  function resetAddForm() {
    Object.assign(addForm, {
      open: false, value: '', phase: 'idle', result: null, error: null, installError: null, confirm: false,
    });
    addForm.gen += 1;
  }

  const redrawHome = () => { if (route === 'home' && AgentDrawer.isOpen()) renderList(); };

  async function findAgent() {
    if (addForm.phase !== 'idle') return;
    const checked = normaliseAgentName(addForm.value);
    Object.assign(addForm, { result: null, error: null, installError: null, confirm: false });
    if (checked.error) {
      addForm.error = checked.error;
      redrawHome();
      return;
    }
    const { name } = checked;
    addForm.phase = 'finding';
    const gen = ++addForm.gen;
    redrawHome();
    try {
      const answer = await invoke('resolve_agent_card', { domain: name, force: false });
      if (gen !== addForm.gen) return;
      if (!answer?.manifest || typeof answer.manifest !== 'object') throw new Error('no agent manifest');
      addForm.result = { name, manifest: answer.manifest, system: answer.system ?? null };
      announce(`Found ${name}`);
    } catch (err) {
      if (gen !== addForm.gen) return;
      const message = errorText(err);
      addForm.error = NOT_FOUND.test(message) ? `No agent found at ${name}.` : `Couldn’t look up ${name}. ${message}`;
      announce('No agent found');
    }
    addForm.phase = 'idle';
    redrawHome();
  }

  async function installFromPreview() {
    const found = addForm.result;
    if (!found || addForm.phase !== 'idle') return;
    addForm.phase = 'installing';
    addForm.confirm = false;
    addForm.installError = null;
    const gen = ++addForm.gen;
    redrawHome();
    announce(`Installing ${found.name}`);
    try {
      await invoke('install_agent', { name: found.name, manifest: found.manifest, system: found.system });
    } catch (err) {
      if (gen !== addForm.gen) return;
      addForm.phase = 'idle';
      addForm.installError = `Couldn’t install. ${errorText(err)}`;
      redrawHome();
      bodyEl.querySelector('[data-key="add:install"]')?.focus();
      return;
    }
    if (gen !== addForm.gen) return;
    resetAddForm();
    await refreshAgentStrip();
    const active = getActiveTab();
    if (active?.displayMode === 'agent' && typeof syncAgentInstallState === 'function') syncAgentInstallState(active);
    showAgent(found.name, { focus: true });
    announce(`Installed ${found.name}`);
  }

  function addFormEl(collapsible) {
    if (collapsible && !addForm.open) {
      return el('button', {
        type: 'button', class: 'agent-btn agent-add-btn', 'data-key': 'add:open',
        onclick: () => {
          addForm.open = true;
          renderList();
          bodyEl.querySelector('[data-key="add:name"]')?.focus();
        },
      }, [svgIcon('plus'), 'Add agent']);
    }
    const input = el('input', {
      type: 'text', class: 'agent-input', 'data-key': 'add:name', placeholder: 'demoagent.kiv', spellcheck: 'false',
      autocomplete: 'off', 'aria-label': 'Agent name', value: addForm.value,
      oninput: () => { addForm.value = input.value; },
      onkeydown: (e) => {
        if (e.key !== 'Escape' || !collapsible) return;
        e.stopPropagation();
        e.preventDefault();
        resetAddForm();
        renderList();
        bodyEl.querySelector('[data-key="add:open"]')?.focus();
      },
    });
    const form = el('form', {
      class: 'agent-add-form', novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        findAgent();
      },
    }, [
      el('div', { class: 'agent-add-row' }, [
        input,
        el('button', { type: 'submit', class: 'agent-btn agent-btn-primary', 'data-key': 'add:find',
          text: addForm.phase === 'finding' ? 'Finding…' : 'Find' }),
        collapsible ? el('button', { type: 'button', class: 'agent-btn', text: 'Cancel', onclick: () => {
          resetAddForm();
          renderList();
          bodyEl.querySelector('[data-key="add:open"]')?.focus();
        } }) : null,
      ]),
      addForm.error ? el('div', { class: 'agent-alert', role: 'alert', text: addForm.error }) : null,
      !collapsible && !addForm.result ? el('button', {
        type: 'button', class: 'agent-link-btn', text: 'Try demoagent.kiv',
        onclick: () => {
          addForm.value = 'demoagent.kiv';
          findAgent();
        },
      }) : null,
      addForm.result ? previewEl(addForm.result) : null,
    ]);
    return form;
  }

  function previewEl(found) {
    const state = manifestStatus(found.manifest);
    const note = trustNote(state);
    const already = agentNamed(found.name);
    const actions = el('div', { class: 'agent-actions' });
    if (already) {
      actions.append(
        el('button', { type: 'button', class: 'agent-btn', text: 'Open', onclick: () => showAgent(found.name, { focus: true }) }),
        el('span', { class: 'agent-installed' }, [svgIcon('check'), 'Installed']),
      );
    } else if (!isInvocable(found.manifest)) {
      actions.append(el('p', { class: 'agent-muted', text: 'Only agents with an MCP or A2A endpoint can be installed.' }));
    } else {
      const busy = addForm.phase === 'installing';
      actions.append(el('button', {
        type: 'button', class: 'agent-btn agent-btn-primary', 'data-key': 'add:install',
        'aria-disabled': busy ? 'true' : null, 'aria-busy': busy ? 'true' : null, text: busy ? 'Installing…' : 'Install',
        onclick: () => {
          if (addForm.phase !== 'idle') return;
          if (state === 'verified') installFromPreview();
          else {
            addForm.confirm = true;
            renderList();
            bodyEl.querySelector('.agent-add-form .agent-confirm')?.focus();
          }
        },
      }));
    }
    if (!already) {
      actions.append(el('button', { type: 'button', class: 'agent-btn', text: 'View card', onclick: () => openInNewTab(found.name) }));
    }
    const closeConfirm = () => {
      addForm.confirm = false;
      renderList();
      bodyEl.querySelector('[data-key="add:install"]')?.focus();
    };
    return el('div', { class: 'agent-preview' }, [
      el('div', { class: 'agent-preview-head' }, [
        iconImg({ icon: found.manifest.icon, label: found.name.replace(/\.kiv$/, '') }, 'agent-list-icon'),
        el('span', { class: 'agent-list-name', text: found.name }),
        trustPill(state),
      ]),
      el('p', { class: 'agent-preview-desc', text: text(found.manifest.description) ?? 'No description provided.' }),
      note ? el('p', { class: 'agent-muted', text: note }) : null,
      actions,
      addForm.installError ? el('div', { class: 'agent-alert', role: 'alert', text: addForm.installError }) : null,
      addForm.confirm ? el('div', {
        class: 'agent-confirm', role: 'group', tabindex: '-1', 'aria-label': 'Confirm install',
        onkeydown: (e) => {
          if (e.key !== 'Escape') return;
          e.stopPropagation();
          e.preventDefault();
          closeConfirm();
        },
      }, [
        el('p', { text: `This agent isn’t verified. ${note ?? trustNote('unverified')} You can uninstall it from this panel at any time.` }),
        el('div', { class: 'agent-actions' }, [
          el('button', { type: 'button', class: 'agent-btn agent-btn-primary', text: 'Install anyway', onclick: installFromPreview }),
          el('button', { type: 'button', class: 'agent-btn', text: 'Cancel', onclick: closeConfirm }),
        ]),
      ]) : null,
    ]);
  }

  // ---- one agent: subtree, header, banner, hero, views ------------------------------------

  const VIEW_LABEL = { tools: 'Tools', skills: 'Skills', about: 'About' };

  function buildSubtree(s) {
    const views = viewsOf(s.agent);
    const tabs = el('div', { class: 'agent-view-tabs', role: 'tablist', 'aria-label': 'Agent views' });
    const panes = {};
    for (const view of views) {
      const tab = el('button', {
        type: 'button', role: 'tab', class: 'agent-view-tab', 'data-view': view, text: VIEW_LABEL[view],
        onclick: () => selectView(s, view, true),
        onkeydown: (e) => {
          const at = views.indexOf(view);
          let next = null;
          if (e.key === 'ArrowRight') next = views[(at + 1) % views.length];
          else if (e.key === 'ArrowLeft') next = views[(at - 1 + views.length) % views.length];
          else if (e.key === 'Home') next = views[0];
          else if (e.key === 'End') next = views[views.length - 1];
          if (!next) return;
          e.preventDefault();
          selectView(s, next, true);
          tabs.querySelector(`[data-view="${next}"]`)?.focus();
        },
      });
      tabs.append(tab);
      panes[view] = el('div', { class: 'agent-view-pane', role: 'tabpanel', 'data-view': view, hidden: true });
    }
    const slots = {
      header: el('div', { class: 'agent-session-head' }),
      banner: el('div', { class: 'agent-banner-slot' }),
      hero: el('div', { class: 'agent-hero' }),
      tabs,
      panes,
    };
    s.slots = slots;
    s.root = el('div', { class: 'agent-session', 'data-agent': s.name }, [
      slots.header, slots.banner, slots.hero, tabs, ...Object.values(panes),
    ]);
    s.root.addEventListener('focusin', (e) => {
      const wrap = e.target.closest?.('.agent-field');
      const kind = wrap?.field?.kind;
      if (kind === 'string' || kind === 'textarea') s.lastFocusedField = e.target;
    });
  }

  function renderHeader(s) {
    if (!s?.slots) return;
    fill(s.slots.header,
      trustPill(effectiveState(s.agent)),
      text(systemText(s.agent.resolved_via)) ? el('span', { class: 'agent-system', text: systemText(s.agent.resolved_via) }) : null,
    );
  }

  function bannerEl(banner, onDismiss, onAck) {
    const alert = banner.kind === 'warn' || banner.kind === 'error';
    return el('div', { class: `agent-banner agent-banner-${banner.kind}`, role: alert ? 'alert' : 'status' }, [
      el('span', { class: 'agent-banner-text', text: banner.text }),
      onAck
        ? el('button', { type: 'button', class: 'agent-small-btn', text: 'Use anyway', onclick: onAck })
        : el('button', { type: 'button', class: 'agent-small-btn', text: 'Dismiss', onclick: onDismiss }),
    ]);
  }

  function renderBanner(s) {
    if (!s?.slots) return;
    const slot = clear(s.slots.banner);
    if (s.trustBanner) {
      slot.append(bannerEl(s.trustBanner, () => { s.trustBanner = null; renderBanner(s); },
        blocked(s) ? () => { s.downgradeAck = true; renderBanner(s); gate(s); } : null));
    }
    if (s.banner) slot.append(bannerEl(s.banner, () => { s.banner = null; renderBanner(s); }));
  }

  function setBanner(s, banner) {
    s.banner = banner;
    renderBanner(s);
  }

  function renderHero(s) {
    if (!s?.slots) return;
    const description = text(s.manifest?.description) ?? text(s.agent.description);
    const icon = s.manifest ? { icon: s.manifest.icon, label: s.agent.label } : s.agent;
    fill(s.slots.hero,
      el('div', { class: 'agent-hero-tile' }, iconImg(icon, 'agent-hero-icon')),
      description ? el('p', { class: 'agent-hero-desc', text: description }) : null,
    );
  }

  function redrawTrust(s) {
    drawStrip();
    if (route === 'home' && AgentDrawer.isOpen()) renderList();
    if (s) {
      renderHeader(s);
      if (s.view === 'about') drawAbout(s);
    }
  }

  function selectView(s, requested, byClick) {
    const views = viewsOf(s.agent);
    const view = views.includes(requested) ? requested : 'about';
    s.view = view;
    for (const tab of s.slots.tabs.querySelectorAll('[role="tab"]')) {
      const selected = tab.dataset.view === view;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
    }
    for (const [name, pane] of Object.entries(s.slots.panes)) pane.hidden = name !== view;
    if (view === 'tools') {
      const idle = !s.tools && !s.toolsLoading && !s.toolsError;
      if (idle && (!s.restored || byClick)) listTools(s);
      else drawTools(s);
    } else if (view === 'skills') {
      const idle = !s.a2aCard && !s.a2aLoading && !s.a2aError;
      if (idle && (!s.restored || byClick)) fetchCard(s);
      else drawSkills(s);
    } else drawAbout(s);
    requestContext();
  }

  // ---- the call gate ----------------------------------------------------------------------

  function gateButton(button, disabled) {
    if (disabled) button.setAttribute('aria-disabled', 'true');
    else button.removeAttribute('aria-disabled');
  }

  function gate(s) {
    for (const entry of s.forms.values()) {
      const gone = s.toolsGone.has(entry.name);
      gateButton(entry.runBtn, blocked(s) || gone || s.callBusy !== null);
      entry.runBtn.textContent = s.callBusy === entry.name ? 'Running…' : 'Run';
      entry.note.textContent = gone ? 'This tool is no longer offered.'
        : blocked(s) ? 'Acknowledge the trust warning above to run tools.' : entry.keyHint;
    }
    if (s.send) {
      gateButton(s.send.sendBtn, blocked(s) || s.sendBusy);
      s.send.sendBtn.textContent = s.sendBusy ? 'Sending…' : 'Send';
      s.send.note.textContent = blocked(s) ? 'Acknowledge the trust warning above to send messages.' : '';
    }
  }

  function redrawRow(s) {
    if (route !== 'home' || !AgentDrawer.isOpen()) return;
    const row = [...bodyEl.querySelectorAll('.agent-list-row')].find((r) => r.dataset.agent === s.name);
    const sub = row?.querySelector('.agent-list-sub');
    if (sub) sub.textContent = rowSubtitle(s.agent);
  }

  // ---- snapshot refresh and trust ---------------------------------------------------------

  function cachedBanner(s, err) {
    setBanner(s, { kind: 'info', text: `Using cached endpoints (resolved ${timeAgo(s.agent.last_refreshed)}). ${errorText(err)}` });
  }

  function finishRefresh(s) {
    s.refreshing = false;
    if (isShown(s) && s.view === 'about') drawAbout(s);
  }

  async function maybeRefresh(s, force) {
    if (!force && Date.now() - (Number(s.agent.last_refreshed) || 0) < REFRESH_AFTER_MS) return;
    const gen = ++s.gen.refresh;
    const stale = () => s.disposed || gen !== s.gen.refresh;
    s.refreshing = true;
    if (isShown(s) && s.view === 'about') drawAbout(s);
    let answer;
    try {
      answer = await invoke('resolve_agent_card', { domain: s.name, force: true });
      if (!answer?.manifest || typeof answer.manifest !== 'object') throw new Error('no agent manifest');
    } catch (err) {
      if (stale()) return;
      cachedBanner(s, err);
      finishRefresh(s);
      return;
    }
    if (stale()) return;
    const fresh = answer.manifest;
    const freshState = manifestStatus(fresh);
    if (s.agent.manifest_status === 'verified' && freshState !== 'verified') {
      s.manifest = fresh;
      s.liveStatus = 'downgraded';
      s.downgradeAck = false;
      const label = Object.hasOwn(TRUST_LABEL, freshState) ? TRUST_LABEL[freshState].toLowerCase() : 'unverified';
      const note = text(fresh.note) ? `: ${fresh.note}` : '';
      s.trustBanner = {
        kind: 'warn', needsAck: true,
        text: `This agent’s manifest no longer verifies (${label}${note}). Keeping the endpoints from when you installed it.`,
      };
      renderBanner(s);
      gate(s);
      redrawTrust(s);
      renderHero(s);
      finishRefresh(s);
      return;
    }
    const before = s.agent;
    let updated;
    try {
      updated = await invoke('refresh_agent_snapshot', { name: s.name, manifest: fresh, system: answer.system ?? null });
      if (!updated || typeof updated !== 'object') throw new Error('no stored agent');
    } catch (err) {
      // The store still holds the old snapshot, and so does everything here: calls keep going to
      // the endpoints they used.
      console.warn('refresh_agent_snapshot', err);
      if (stale()) return;
      cachedBanner(s, err);
      finishRefresh(s);
      return;
    }
    if (stale()) return;
    s.manifest = fresh;
    s.liveStatus = null;
    s.trustBanner = null;
    const at = installed.findIndex((agent) => agent.name === s.name);
    if (at >= 0) installed[at] = updated;
    s.agent = updated;
    if (!endpointsEqual(before.endpoints, updated.endpoints)) {
      setBanner(s, { kind: 'info', text: 'Endpoints updated from the agent’s current manifest.' });
      forgetEndpointData(s, before);
    }
    renderBanner(s);
    redrawTrust(s);
    if (isShown(s)) renderHero(s);
    finishRefresh(s);
  }

  function forgetEndpointData(s, before) {
    s.gen.tools += 1;
    s.gen.card += 1;
    Object.assign(s, { tools: null, toolsError: null, toolsLoading: false, a2aCard: null, a2aError: null, a2aLoading: false, send: null });
    const protocolsChanged = viewsOf(before).join() !== viewsOf(s.agent).join();
    if (protocolsChanged) {
      s.root = null;
      s.slots = null;
      if (isShown(s)) {
        buildSubtree(s);
        renderHeader(s);
        renderBanner(s);
        renderHero(s);
        clear(bodyEl).append(s.root);
        selectView(s, viewsOf(s.agent).includes(s.view) ? s.view : viewsOf(s.agent)[0], false);
      }
      return;
    }
    if (s.slots?.panes.skills) clear(s.slots.panes.skills);
    if (!isShown(s)) return;
    if (s.view === 'tools') {
      if (s.restored) drawTools(s);
      else listTools(s);
    } else if (s.view === 'skills') {
      if (s.restored) drawSkills(s);
      else fetchCard(s);
    }
  }

  // ---- tools ------------------------------------------------------------------------------

  async function listTools(s) {
    const endpoint = endpointFor(s.agent, 'mcp');
    if (!endpoint) return;
    const gen = ++s.gen.tools;
    s.restored = false;
    s.toolsLoading = true;
    s.toolsError = null;
    drawTools(s);
    let list;
    try {
      list = await invoke('agent_mcp_list_tools', { url: endpoint.url });
    } catch (err) {
      if (s.disposed || gen !== s.gen.tools) return;
      s.toolsLoading = false;
      s.toolsError = err ?? 'Unknown error';
      drawTools(s);
      return;
    }
    if (s.disposed || gen !== s.gen.tools) return;
    s.toolsLoading = false;
    s.tools = list && Array.isArray(list.tools) ? list : { tools: [] };
    const offered = new Set(s.tools.tools.map((tool) => tool?.name));
    s.toolsGone = new Set([...s.forms.keys()].filter((name) => !offered.has(name)));
    gate(s);
    drawTools(s);
    if (isShown(s) && s.view === 'tools') {
      const n = s.tools.tools.length;
      announce(`${n} ${n === 1 ? 'tool' : 'tools'}`);
    }
  }

  function errorBox(err, url, actions) {
    return el('div', { class: 'agent-error-box' }, [
      el('div', { class: 'agent-banner agent-banner-error', role: 'alert', text: errorText(err) }),
      url ? el('div', { class: 'agent-muted agent-mono', text: url }) : null,
      el('div', { class: 'agent-actions' }, actions),
    ]);
  }

  function drawTools(s) {
    const pane = s.slots?.panes.tools;
    if (!pane) return;
    const entry = s.selectedTool ? s.forms.get(s.selectedTool) : null;
    if (entry) {
      if (pane.firstChild !== entry.root || pane.childNodes.length !== 1) clear(pane).append(entry.root);
      return;
    }
    const endpoint = endpointFor(s.agent, 'mcp');
    clear(pane);
    if (s.restored && !s.tools && !s.toolsLoading && !s.toolsError) {
      pane.append(
        el('p', { class: 'agent-muted', text: 'Tools are listed when you ask, so nothing is sent to the agent at launch.' }),
        el('button', { type: 'button', class: 'agent-btn agent-btn-primary', text: 'Show tools', onclick: () => listTools(s) }),
      );
    } else if (s.toolsLoading) {
      pane.append(el('p', { class: 'agent-muted', role: 'status', text: 'Listing tools…' }));
    } else if (s.toolsError) {
      pane.append(errorBox(s.toolsError, endpoint?.url, [
        el('button', { type: 'button', class: 'agent-btn', text: 'Retry', onclick: () => listTools(s) }),
        el('button', {
          type: 'button', class: 'agent-btn', text: 'Reset session', title: 'Forget the MCP session and start over',
          onclick: async () => {
            try {
              await invoke('agent_mcp_reset_session', { url: endpoint.url });
            } catch {
              // a session that cannot be forgotten is listed again all the same
            }
            listTools(s);
          },
        }),
      ]));
    } else if (s.tools) {
      pane.append(...toolListEls(s));
    }
  }

  function toolListEls(s) {
    const { server, protocol_version: version, tools } = s.tools;
    const out = [];
    const serverName = [text(server?.name), text(server?.version)].filter(Boolean).join(' ');
    if (serverName) out.push(el('p', { class: 'agent-muted agent-server', text: `Server: ${serverName} · MCP ${version ?? ''}` }));
    if (!tools.length) {
      out.push(el('p', { class: 'agent-muted', text: 'This agent lists no tools.' }));
      return out;
    }
    const list = el('div', { class: 'agent-tool-list', role: 'list' });
    for (const tool of tools) {
      if (!tool || typeof tool.name !== 'string') continue;
      const row = el('div', {
        class: 'agent-tool-row', role: 'listitem', tabindex: '0', 'data-tool': tool.name,
        onclick: () => openToolForm(s, tool),
        onkeydown: (e) => {
          if (e.key === 'Enter') {
            // The same Enter would otherwise reach the form's first field and run the tool.
            e.preventDefault();
            openToolForm(s, tool);
          } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            const rows = [...list.querySelectorAll('.agent-tool-row')];
            rows[rows.indexOf(row) + (e.key === 'ArrowDown' ? 1 : -1)]?.focus();
          }
        },
      }, [
        el('div', { class: 'agent-tool-main' }, [
          el('div', { class: 'agent-tool-name', text: text(tool.title) ?? tool.name }),
          text(tool.description) ? el('div', { class: 'agent-tool-desc', text: tool.description }) : null,
        ]),
        svgIcon('chevron'),
      ]);
      list.append(row);
    }
    out.push(list);
    return out;
  }

  function keyHintFor(fields, overflow) {
    const multi = overflow.length > 0 || fields.some((f) => f.kind === 'textarea' || f.kind === 'json');
    const single = fields.some((f) => f.kind === 'string' || f.kind === 'number' || f.kind === 'integer');
    if (multi || (fields.length && !single)) return 'Ctrl+Enter to run';
    if (single) return 'Press Enter to run';
    return '';
  }

  function buildToolForm(s, tool) {
    const title = text(tool.title) ?? tool.name;
    const { fields, overflow } = buildFormFromSchema(tool.input_schema);
    const annotations = tool.annotations && typeof tool.annotations === 'object' ? tool.annotations : {};
    const entry = { name: tool.name, title, keyHint: keyHintFor(fields, overflow) };
    entry.ctxBox = el('div', { class: 'agent-context', hidden: true });
    entry.runBtn = el('button', { type: 'submit', class: 'agent-btn agent-btn-primary agent-run', text: 'Run' });
    entry.note = el('span', { class: 'agent-muted agent-key-hint' });
    entry.resultSlot = el('div', { class: 'agent-result-slot' });
    entry.form = el('form', {
      class: 'agent-form', novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        runTool(s, entry);
      },
      onkeydown: (e) => {
        if (e.key === 'Enter' && e.ctrlKey) {
          e.preventDefault();
          runTool(s, entry);
        }
      },
    }, [
      ...fields.map(renderField),
      overflow.length ? renderOverflowField(overflow) : null,
      !fields.length && !overflow.length ? el('p', { class: 'agent-muted', text: 'This tool takes no arguments.' }) : null,
      el('div', { class: 'agent-form-actions' }, [entry.runBtn, entry.note]),
    ]);
    entry.root = el('div', { class: 'agent-tool', 'data-tool': tool.name }, [
      el('div', { class: 'agent-tool-head' }, [
        el('button', {
          type: 'button', class: 'agent-link-btn agent-back-tools', onclick: () => closeToolForm(s, tool.name),
        }, [svgIcon('back'), 'All tools']),
        el('h3', { class: 'agent-tool-title', text: title }),
      ]),
      text(tool.description) ? el('p', { class: 'agent-tool-desc', text: tool.description }) : null,
      annotations.readOnlyHint === false || annotations.destructiveHint === true
        ? el('div', { class: 'agent-banner agent-banner-warn', text: 'This tool may change things on the agent’s side.' }) : null,
      entry.ctxBox,
      entry.form,
      entry.resultSlot,
    ]);
    return entry;
  }

  function openToolForm(s, tool) {
    let entry = s.forms.get(tool.name);
    if (!entry) {
      entry = buildToolForm(s, tool);
      s.forms.set(tool.name, entry);
    }
    s.selectedTool = tool.name;
    drawTools(s);
    gate(s);
    applyContextToForm(s, entry);
    requestContext();
    const first = entry.form.querySelector('input, select, textarea');
    (first ?? entry.runBtn).focus();
  }

  function closeToolForm(s, name) {
    s.selectedTool = null;
    drawTools(s);
    s.slots.panes.tools.querySelector(`.agent-tool-row[data-tool="${CSS.escape(name)}"]`)?.focus();
  }

  async function runTool(s, entry) {
    if (s.callBusy !== null || blocked(s) || s.toolsGone.has(entry.name)) return;
    const args = collectFormArgs(entry.form);
    if (!args) return;
    const endpoint = endpointFor(s.agent, 'mcp');
    if (!endpoint) return;
    announce(`Running ${entry.title}`);
    const pageTitle = currentCtx().title ?? null;
    s.callBusy = entry.name;
    clear(entry.resultSlot);
    gate(s);
    redrawRow(s);
    let result;
    try {
      result = { ok: true, res: await invoke('agent_mcp_call_tool', { url: endpoint.url, name: entry.name, arguments: args }), pageTitle };
    } catch (error) {
      result = { ok: false, error: error ?? 'Unknown error', pageTitle };
    }
    // An agent removed meanwhile has no session left to write into.
    if (s.disposed) return;
    s.callBusy = null;
    entry.resultSlot.append(renderToolResult(result, (ok) => announce(ok ? 'Copied' : 'Copy failed')));
    gate(s);
    redrawRow(s);
    if (isShown(s)) announce(result.ok ? 'Result ready' : 'Call failed');
  }

  // ---- skills -----------------------------------------------------------------------------

  async function fetchCard(s) {
    const endpoint = endpointFor(s.agent, 'a2a');
    if (!endpoint) return;
    const gen = ++s.gen.card;
    s.restored = false;
    s.a2aLoading = true;
    s.a2aError = null;
    s.send = null;
    drawSkills(s);
    let card = null;
    let error = null;
    try {
      card = await invoke('agent_a2a_card', { url: endpoint.url });
      if (!card || typeof card !== 'object') throw new Error('no agent card');
    } catch (err) {
      error = err ?? 'Unknown error';
    }
    if (s.disposed || gen !== s.gen.card) return;
    s.a2aLoading = false;
    s.a2aCard = error ? null : card;
    s.a2aError = error;
    s.send = null;
    drawSkills(s);
  }

  function drawSkills(s) {
    const pane = s.slots?.panes.skills;
    if (!pane) return;
    if (s.send && pane.contains(s.send.root)) return;
    const endpoint = endpointFor(s.agent, 'a2a');
    clear(pane);
    if (s.restored && !s.a2aCard && !s.a2aLoading && !s.a2aError) {
      pane.append(
        el('p', { class: 'agent-muted', text: 'The agent card is fetched when you ask, so nothing is sent to the agent at launch.' }),
        el('button', { type: 'button', class: 'agent-btn agent-btn-primary', text: 'Show skills', onclick: () => fetchCard(s) }),
      );
      return;
    }
    if (s.a2aLoading) {
      pane.append(el('p', { class: 'agent-muted', role: 'status', text: 'Fetching agent card…' }));
      return;
    }
    if (s.a2aError) {
      pane.append(errorBox(s.a2aError, endpoint?.url, [
        el('button', { type: 'button', class: 'agent-btn', text: 'Retry', onclick: () => fetchCard(s) }),
      ]));
      return;
    }
    const card = s.a2aCard;
    if (!card) return;
    const skills = (Array.isArray(card.skills) ? card.skills : []).filter((skill) => skill && typeof skill === 'object');
    const from = card.raw_kind === 'kiv-manifest' ? ' from the agent’s manifest' : ' from the agent’s A2A card';
    pane.append(el('p', { class: 'agent-muted', text: `${skills.length} ${skills.length === 1 ? 'skill' : 'skills'}${from}` }));
    if (!skills.length) pane.append(el('p', { class: 'agent-muted', text: 'This card lists no skills.' }));
    else {
      pane.append(el('div', { class: 'agent-skill-list', role: 'list' }, skills.map((skill) => el('div', { class: 'agent-skill-row', role: 'listitem' }, [
        el('div', { class: 'agent-tool-name', text: text(skill.name) ?? text(skill.id) ?? '' }),
        text(skill.description) ? el('div', { class: 'agent-tool-desc', text: skill.description }) : null,
      ]))));
    }
    if (!text(card.rpc_url)) {
      const cardUrl = text(card.card_url) ?? endpoint?.url;
      pane.append(el('div', { class: 'agent-banner agent-banner-info', role: 'status', text: 'This card has no JSON-RPC URL, so NERIM can’t send it a message.' }));
      if (cardUrl) pane.append(el('button', { type: 'button', class: 'agent-btn', text: 'Open card JSON', onclick: () => openInNewTab(cardUrl) }));
      return;
    }
    s.send = buildSendForm(s, card, skills);
    pane.append(s.send.root);
    gate(s);
    applyPrefill(s.send.area, currentCtx());
    requestContext();
  }

  function buildSendForm(s, card, skills) {
    const send = {};
    send.select = el('select', { class: 'agent-input', id: `agent-skill-${s.name}` }, [
      el('option', { value: '', text: 'Any skill' }),
      ...skills.filter((skill) => text(skill.id)).map((skill) => el('option', { value: skill.id, text: text(skill.name) ?? skill.id })),
    ]);
    const message = renderField({ name: 'message', kind: 'textarea', prop: { title: 'Message' }, required: false });
    send.area = message.input;
    send.area.placeholder = 'Message to the agent…';
    send.sendBtn = el('button', { type: 'submit', class: 'agent-btn agent-btn-primary', text: 'Send' });
    send.note = el('span', { class: 'agent-muted agent-key-hint' });
    send.resultSlot = el('div', { class: 'agent-result-slot' });
    send.form = el('form', {
      class: 'agent-form agent-send-form', novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        sendMessage(s, send, card);
      },
      onkeydown: (e) => {
        if (e.key === 'Enter' && e.ctrlKey) {
          e.preventDefault();
          sendMessage(s, send, card);
        }
      },
    }, [
      el('div', { class: 'agent-field' }, [el('label', { class: 'agent-label', for: send.select.id, text: 'Skill' }), send.select]),
      message,
      el('div', { class: 'agent-form-actions' }, [send.sendBtn, send.note]),
    ]);
    send.root = el('section', { class: 'agent-send' }, [el('h3', { text: 'Send a message' }), send.form, send.resultSlot]);
    return send;
  }

  async function sendMessage(s, send, card) {
    if (!s.send || s.sendBusy || blocked(s)) return;
    const message = send.area.value;
    if (!message.trim()) return;
    const skillId = send.select.value || null;
    const pageTitle = currentCtx().title ?? null;
    s.sendBusy = true;
    clear(send.resultSlot);
    gate(s);
    redrawRow(s);
    let result;
    try {
      result = { ok: true, res: await invoke('agent_a2a_send', { url: card.rpc_url, text: message, skillId }), pageTitle };
    } catch (error) {
      result = { ok: false, error: error ?? 'Unknown error', pageTitle };
    }
    if (s.disposed) return;
    s.sendBusy = false;
    send.resultSlot.append(renderA2aResult(result));
    gate(s);
    redrawRow(s);
    if (isShown(s)) announce(result.ok ? 'Reply received' : 'Couldn’t send the message');
  }

  // ---- about ------------------------------------------------------------------------------

  function fact(label, ...value) {
    return el('div', { class: 'agent-row' }, [el('span', { class: 'agent-row-label', text: label }), ...value]);
  }

  const factText = (value, cls) => el('span', { class: `agent-row-value${cls ? ` ${cls}` : ''}`, text: value });

  function manifestFacts(s) {
    const m = s.manifest;
    if (!m) return [];
    const out = [];
    if (text(m.pricing)) {
      const detail = m.pricing_detail && typeof m.pricing_detail === 'object' && Object.keys(m.pricing_detail).length > 1
        ? ` · ${JSON.stringify(m.pricing_detail)}` : '';
      out.push(fact('Pricing', factText(`${m.pricing}${detail}`)));
    }
    if (text(m.owner)) out.push(fact('Owner', factText(m.owner, 'agent-mono')));
    if (text(m.website)) {
      out.push(fact('Website', /^https?:\/\//i.test(m.website)
        ? el('button', { type: 'button', class: 'agent-link-btn', title: m.website, text: hostnameOf(m.website), onclick: () => openInNewTab(m.website) })
        : factText(m.website)));
    }
    const caps = (Array.isArray(m.capability_details) ? m.capability_details : []).filter((c) => c && text(c.id));
    if (caps.length) {
      out.push(fact('Capabilities', el('div', { class: 'agent-row-value' }, caps.map((c) => el('div', {}, [
        el('span', { class: 'agent-mono', text: c.id }), text(c.description) ? ` ${c.description}` : null,
      ])))));
    }
    return out;
  }

  function drawAbout(s) {
    const pane = s.slots?.panes.about;
    if (!pane) return;
    keepFocus(pane, () => {
      const agent = s.agent;
      const display = text(agent.display_name);
      const facts = [
        fact('Name', factText(display && display !== agent.name ? `${display} (${agent.name})` : agent.name)),
        fact('Trust', trustPill(effectiveState(agent))),
      ];
      for (const endpoint of Array.isArray(agent.endpoints) ? agent.endpoints : []) {
        if (!endpoint || typeof endpoint.url !== 'string') continue;
        const version = text(endpoint.version) ? `  v${endpoint.version}` : '';
        facts.push(fact(String(endpoint.protocol ?? '').toUpperCase(), factText(`${endpoint.url}${version}`, 'agent-mono')));
      }
      const rpc = text(s.a2aCard?.rpc_url);
      if (rpc && rpc !== endpointFor(agent, 'a2a')?.url) facts.push(fact('A2A RPC', factText(rpc, 'agent-mono')));
      facts.push(...manifestFacts(s));
      if (text(agent.manifest_uri)) facts.push(fact('Manifest', factText(agent.manifest_uri, 'agent-mono')));
      if (text(agent.resolved_via)) facts.push(fact('Resolved via', factText(resolvedViaText(agent.resolved_via))));
      const device = [
        fact('Installed', factText(fmtDate(agent.installed_at))),
        fact('Last used', factText(agent.last_used ? fmtDate(agent.last_used) : 'Never')),
        fact('Refreshed', el('span', { class: 'agent-row-value', title: fmtDate(agent.last_refreshed), text: timeAgo(agent.last_refreshed) })),
      ];
      fill(pane,
        text(agent.description) ? el('p', { class: 'agent-about-desc', text: agent.description }) : null,
        el('div', { class: 'agent-facts' }, facts),
        el('h3', { text: 'On this device' }),
        el('div', { class: 'agent-facts' }, device),
        aboutActions(s),
      );
    });
  }

  function aboutActions(s) {
    const actions = el('div', { class: 'agent-actions' }, [
      el('button', {
        type: 'button', class: 'agent-btn', 'data-key': 'about:refresh', title: 'Re-resolve the name and update this snapshot',
        'aria-busy': s.refreshing ? 'true' : null, text: s.refreshing ? 'Refreshing…' : 'Refresh',
        onclick: () => { if (!s.refreshing) maybeRefresh(s, true); },
      }),
      el('button', { type: 'button', class: 'agent-btn', 'data-key': 'about:open', text: 'Open in new tab', onclick: () => openInNewTab(s.name) }),
      el('button', {
        type: 'button', class: 'agent-btn agent-btn-danger', 'data-key': 'about:uninstall', text: 'Uninstall',
        onclick: () => {
          s.confirmUninstall = true;
          drawAbout(s);
          s.slots.panes.about.querySelector('.agent-confirm')?.focus();
        },
      }),
    ]);
    if (!s.confirmUninstall) return actions;
    const cancel = () => {
      s.confirmUninstall = false;
      drawAbout(s);
      s.slots.panes.about.querySelector('[data-key="about:uninstall"]')?.focus();
    };
    return el('div', {}, [actions, el('div', {
      class: 'agent-confirm', role: 'group', tabindex: '-1', 'aria-label': `Uninstall ${s.name}`,
      onkeydown: (e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        e.preventDefault();
        cancel();
      },
    }, [
      el('p', { text: `Remove ${s.name} from NERIM? Nothing is sent to the agent.` }),
      el('div', { class: 'agent-actions' }, [
        el('button', { type: 'button', class: 'agent-btn agent-btn-danger', text: 'Uninstall', onclick: () => removeAgent(s.name) }),
        el('button', { type: 'button', class: 'agent-btn', text: 'Cancel', onclick: cancel }),
      ]),
    ])]);
  }

  // ---- removing an agent ------------------------------------------------------------------

  async function removeAgent(name) {
    const position = installed.findIndex((agent) => agent.name === name);
    try {
      await invoke('uninstall_agent', { name });
    } catch (err) {
      // The store still holds the agent: keep it, its session and the view, and say so.
      const message = `Couldn’t remove ${name}. ${errorText(err)}`;
      console.warn('uninstall_agent', err);
      const s = sessions.get(name);
      if (s) {
        s.confirmUninstall = false;
        setBanner(s, { kind: 'error', text: message });
        if (s.slots && s.view === 'about') drawAbout(s);
      }
      if (route === 'home') {
        listConfirm = null;
        listBanner = message;
        renderList();
        focusRow(name);
      }
      announce(message);
      return;
    }
    const s = sessions.get(name);
    if (s) dispose(s);
    if (current === name) current = null;
    if (homeFocus === name) homeFocus = null;
    listConfirm = null;
    await refreshAgentStrip();
    const active = getActiveTab();
    if (active?.displayMode === 'agent' && typeof syncAgentInstallState === 'function') syncAgentInstallState(active);
    showList({ focus: false });
    const rows = [...bodyEl.querySelectorAll('.agent-list-row')];
    const row = rows[Math.min(position, rows.length - 1)];
    if (row) row.focus();
    else AgentDrawer.focusHeading();
    announce(`Removed ${name}`);
  }

  // ---- page context -----------------------------------------------------------------------

  const shellSelections = new Map();
  const emptyContext = (tabId) => ({ tabId, url: null, title: null, selection: null, domain: null, selectionUnavailable: false });
  let ctx = emptyContext(null);
  let contextTimer = null;
  let reading = false;
  let readAgain = false;
  let readGen = 0;
  let lastTouch = 0;

  const currentCtx = () => (ctx.tabId !== null && ctx.tabId === activeTabId ? ctx : emptyContext(activeTabId));

  function contextNeeded() {
    const s = shownSession();
    if (!s || !shownOpen()) return false;
    if (s.view === 'tools') return Boolean(s.selectedTool && s.forms.has(s.selectedTool));
    return s.view === 'skills' && Boolean(s.send?.root?.isConnected);
  }

  function requestContext() {
    if (!contextNeeded()) return;
    clearTimeout(contextTimer);
    contextTimer = setTimeout(readContext, CONTEXT_DELAY_MS);
  }

  async function readContext() {
    if (reading) {
      readAgain = true;
      return;
    }
    reading = true;
    const gen = ++readGen;
    const tab = getActiveTab();
    let found;
    try {
      found = await computeContext(tab);
    } finally {
      reading = false;
    }
    if (gen === readGen && tab && tab.id === activeTabId) {
      ctx = found;
      applyContext();
    }
    if (readAgain) {
      readAgain = false;
      readContext();
    }
  }

  function typedAddress(tab) {
    if (!tab.domain || /^ipfs\//i.test(tab.domain)) return null;
    return tab.path && tab.path !== '/' ? `${tab.domain}${tab.path}` : tab.domain;
  }

  async function computeContext(tab) {
    if (!tab) return emptyContext(null);
    const out = emptyContext(tab.id);
    if (tab.isWelcome && !tab.domain && tab.displayMode !== 'markdown') return out;
    if (isErrorShown()) {
      out.domain = pageDomain(null, tab.domain);
      return out;
    }
    if (tab.displayMode === 'webview') {
      try {
        const found = await invoke('get_content_context', { tabId: tab.id });
        out.url = text(found?.url) ?? tab.directUrl ?? null;
        out.title = text(found?.title) ?? text(tab.title);
        out.selection = text(found?.selection);
      } catch {
        out.url = tab.directUrl ?? null;
        out.title = text(tab.title);
      }
    } else {
      out.title = tab.title && tab.title !== 'New Tab' ? tab.title : null;
      out.url = typedAddress(tab);
      if (tab.displayMode === 'blob' && tab.blobUrl) out.selectionUnavailable = true;
      else out.selection = shellSelections.get(tab.id) ?? null;
    }
    out.domain = pageDomain(out.url, tab.domain);
    return out;
  }

  function applyContext() {
    const s = shownSession();
    if (!s) return;
    const entry = s.selectedTool ? s.forms.get(s.selectedTool) : null;
    if (entry) applyContextToForm(s, entry);
    if (s.send) applyPrefill(s.send.area, currentCtx());
  }

  const CHIPS = [
    ['URL', 'url', 'URL'],
    ['Domain', 'domain', 'domain'],
    ['Title', 'title', 'title'],
    ['Selection', 'selection', 'selected text'],
  ];

  const chipValue = (value) => (value.length > 60 ? `${value.slice(0, 57)}…` : value);

  function textFieldsOf(form) {
    return [...form.querySelectorAll('.agent-field')]
      .filter((wrap) => wrap.field?.kind === 'string' || wrap.field?.kind === 'textarea');
  }

  function applyContextToForm(s, entry) {
    const context = currentCtx();
    applyPrefillToForm(entry.form, context);
    const box = clear(entry.ctxBox);
    const fields = textFieldsOf(entry.form);
    box.hidden = true;
    if (!fields.length) return;
    const offered = new Set();
    const chips = [];
    for (const [label, key, what] of CHIPS) {
      let value = text(context[key]);
      if (value && key === 'selection') value = value.replace(/\s+/g, ' ').trim() || null;
      if (!value || offered.has(value)) continue;
      offered.add(value);
      chips.push(chip(s, entry, label, what, value));
    }
    const selectionField = fields.some((wrap) => prefillKeyFor(wrap.field.name) === 'selection');
    const unavailable = context.selectionUnavailable && selectionField;
    if (!chips.length && !unavailable) return;
    box.hidden = false;
    box.append(el('div', { class: 'agent-context-title', text: `Insert from ${context.title || 'this page'}` }));
    if (chips.length) box.append(el('div', { class: 'agent-chips' }, chips));
    if (unavailable) box.append(el('p', { class: 'agent-muted', text: 'Selection isn’t available on this page.' }));
  }

  function chipTarget(s, entry) {
    const last = s.lastFocusedField;
    if (last?.isConnected && entry.form.contains(last)) return last;
    return textFieldsOf(entry.form)[0]?.input ?? null;
  }

  function chip(s, entry, label, what, value) {
    const button = el('button', { type: 'button', class: 'agent-chip' }, [el('b', { text: label }), ' ', chipValue(value)]);
    const describe = () => {
      const target = chipTarget(s, entry);
      const fieldLabel = target?.closest('.agent-field')?.querySelector('.agent-label-text')?.textContent ?? 'the field';
      button.title = `Put this page’s ${what} into ${fieldLabel}`;
    };
    button.addEventListener('pointerenter', describe);
    button.addEventListener('focus', describe);
    button.addEventListener('click', () => {
      const target = chipTarget(s, entry);
      if (!target) return;
      target.value = value;
      markUserValue(target);
      target.dispatchEvent(new Event('input', { bubbles: true }));
      target.focus();
    });
    return button;
  }

  function touchContext() {
    const now = Date.now();
    if (now - lastTouch < CONTEXT_TOUCH_MS) return;
    lastTouch = now;
    requestContext();
  }

  // The shell's own selection (an agent card, a Markdown file), remembered per tab.
  function rememberShellSelection() {
    const tab = getActiveTab();
    if (!tab || tab.displayMode === 'webview') return;
    const panel = AgentDrawer.panelEl;
    const focused = document.activeElement;
    if (panel.contains(focused)) return;
    let selected = '';
    if (focused instanceof HTMLTextAreaElement || (focused instanceof HTMLInputElement && focused.type === 'text')) {
      selected = focused.value.slice(focused.selectionStart ?? 0, focused.selectionEnd ?? 0);
    } else {
      const selection = document.getSelection();
      if (selection && !panel.contains(selection.anchorNode)) selected = selection.toString();
    }
    selected = selected.trim();
    if (selected) shellSelections.set(tab.id, selected.slice(0, SELECTION_KEPT));
    else shellSelections.delete(tab.id);
    requestContext();
  }

  // ---- wiring -----------------------------------------------------------------------------

  AgentDrawer.onRequestOpen(reopen);
  AgentDrawer.setAgentProvider(() => (route === 'agent' ? current : null));
  AgentDrawer.onChange(() => {
    updatePressed();
    if (shownOpen()) requestContext();
  });
  backBtn.addEventListener('click', () => showList({ focus: true }));
  AgentDrawer.panelEl.addEventListener('pointerenter', touchContext);
  AgentDrawer.panelEl.addEventListener('focusin', touchContext);
  bodyEl.addEventListener('scroll', () => {
    const s = shownSession();
    if (s?.root?.isConnected) s.scrollTop = bodyEl.scrollTop;
  });
  document.addEventListener('active-tab-changed', requestContext);
  document.addEventListener('selectionchange', rememberShellSelection);
  if (typeof listen === 'function') {
    Promise.resolve(listen('content-page-loaded', (event) => {
      if (event?.payload?.tab_id === activeTabId) requestContext();
    })).catch((err) => console.warn('listen content-page-loaded', err));
  }

  globalThis.refreshAgentStrip = refreshAgentStrip;
  globalThis.openAgentPanel = openAgentPanel;
  globalThis.openAgentListPanel = openAgentListPanel;

  refreshAgentStrip();
  AgentDrawer.ready.then(async (restored) => {
    if (!restored.open) return;
    if (!loaded) await refreshAgentStrip();
    AgentDrawer.open({ focus: false });
    if (restored.agent && agentNamed(restored.agent)) showAgent(restored.agent, { restored: true });
    else showList({ focus: false });
  });
})();
