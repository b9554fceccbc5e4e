// The agents drawer's contents: installed agents are treated like extensions, listed in the
// drawer ("home") or shown one at a time ("agent") with their Tools (MCP), Skills (A2A) and
// About views. This module moves between the two and keeps the installed agents as the store
// holds them; the views draw themselves (views.js). Nothing is sent to an agent without a click.

import { invoke } from '../shell/bridge.js';
import {
  drawerBack, drawerBody, drawerTitle, focusDrawerHeading, isAgentDrawerOpen, openAgentDrawer, saveAgentDrawer,
} from './drawer.js';
import { text } from './lib.js';
import { agentNamed, isShown, rowSubtitle, sessionFor, setInstalled, shownSession, state } from './panel-state.js';
import { maybeRefresh, redrawTrust } from './refresh.js';
import { mountSession, showLastView } from './session.js';
import { view } from './views.js';

export async function refreshAgentStrip() {
  let list = [];
  try {
    const answer = await invoke('get_installed_agents');
    list = Array.isArray(answer) ? answer : [];
  } catch (err) {
    console.warn('get_installed_agents', err);
  }
  setInstalled(list);
  view('strip').draw();
  if (state.route === 'agent' && state.current && !agentNamed(state.current)) {
    state.current = null;
    if (isAgentDrawerOpen()) showList({ focus: false });
    else state.route = 'home';
  } else if (isAgentDrawerOpen()) {
    if (state.route === 'home') view('home').draw();
    else redrawTrust(shownSession());
  }
}

export async function openAgentPanel(name) {
  if (!agentNamed(name)) {
    await refreshAgentStrip();
    if (!agentNamed(name)) return;
  }
  openAgentDrawer({ focus: true });
  showAgent(name, { focus: true });
}

export function openAgentListPanel() {
  openAgentDrawer({ focus: true });
  showList({ focus: true });
}

// The drawer opened by the user shows what it showed when it closed.
export function reopen() {
  openAgentDrawer({ focus: true });
  if (state.route === 'agent' && state.current && agentNamed(state.current)) showAgent(state.current, { focus: true });
  else showList({ focus: true });
}

// The shown agent's view keeps where it was scrolled to.
export function keepScroll() {
  const s = shownSession();
  if (s?.root?.isConnected) s.scrollTop = drawerBody.scrollTop;
}

export function showList({ focus = false } = {}) {
  keepScroll();
  const left = state.current ?? state.homeFocus;
  state.homeFocus = left;
  state.route = 'home';
  state.current = null;
  drawerTitle.textContent = 'Agents';
  drawerTitle.removeAttribute('title');
  drawerBack.classList.add('hidden');
  view('home').draw();
  drawerBody.scrollTop = 0;
  saveAgentDrawer();
  view('strip').markShown();
  if (focus) focusRow(left) || focusDrawerHeading();
}

export function focusRow(name) {
  const row = name ? [...drawerBody.querySelectorAll('.agent-list-row')].find((r) => r.dataset.agent === name) : null;
  row?.focus();
  return Boolean(row);
}

// `restored`: brought back at launch, when nothing may be sent to the agent until the user asks.
export function showAgent(name, { focus = false, restored = false } = {}) {
  const s = sessionFor(name);
  if (!s) {
    showList({ focus });
    return;
  }
  if (restored) s.restored = true;
  else if (focus) s.restored = false;
  state.listConfirm = null;
  if (state.current !== name) keepScroll();
  state.route = 'agent';
  state.current = name;
  drawerTitle.textContent = name;
  drawerTitle.title = text(s.agent.display_name) ?? name;
  drawerBack.classList.remove('hidden');
  drawerBack.title = 'All agents';
  drawerBack.setAttribute('aria-label', 'All agents');
  mountSession(s);
  drawerBody.scrollTop = s.scrollTop;
  showLastView(s);
  saveAgentDrawer();
  view('strip').markShown();
  if (!restored) noteUse(s);
  maybeRefresh(s, false);
  if (focus) focusDrawerHeading();
}

// Showing an agent is using it: the store notes the time, and About shows the time the store
// now holds.
async function noteUse(s) {
  try {
    await invoke('touch_agent', { name: s.name });
    const answer = await invoke('get_installed_agents');
    const stored = Array.isArray(answer) ? answer.find((agent) => agent?.name === s.name) : null;
    if (!stored || s.disposed) return;
    s.agent.last_used = stored.last_used;
    if (isShown(s) && s.view === 'about') view('about').draw(s);
  } catch (err) {
    console.warn('touch_agent', err);
  }
}

export function redrawHome() {
  if (state.route === 'home' && isAgentDrawerOpen()) view('home').draw();
}

// A call under way shows in its agent's row of the list.
export function redrawRow(s) {
  if (state.route !== 'home' || !isAgentDrawerOpen()) return;
  const row = [...drawerBody.querySelectorAll('.agent-list-row')].find((r) => r.dataset.agent === s.name);
  const sub = row?.querySelector('.agent-list-sub');
  if (sub) sub.textContent = rowSubtitle(s.agent);
}
