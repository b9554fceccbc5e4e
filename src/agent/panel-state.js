// The agent panel's shared state, owned here and read and changed by its views: the installed
// agents, what the drawer shows (the list of agents, "home", or one "agent"), the session of every
// agent opened since launch, and the list's and the add form's own state. No DOM.

import { isAgentDrawerCovered, isAgentDrawerOpen } from './drawer.js';
import { endpointFor, protocolsLabel, text } from './lib.js';

export const state = {
  installed: [],      // the installed agents, as the store answered them
  loaded: false,      // whether the store was asked once
  route: 'home',      // "home" or "agent"
  current: null,      // the agent shown on the "agent" route
  homeFocus: null,    // the agent whose row takes the focus when the list comes back
  listConfirm: null,  // the agent whose removal the list asks about
  listBanner: null,   // the list's error text
};

// One per agent opened since launch: what its views hold, its calls and its trust.
export const sessions = new Map();

// Adding an agent by name: the typed name, the lookup or install under way and their outcome.
export const addForm = {
  open: false, value: '', phase: 'idle', result: null, error: null, installError: null, confirm: false, gen: 0,
};

export const agentNamed = (name) => state.installed.find((agent) => agent.name === name) ?? null;
export const shownOpen = () => isAgentDrawerOpen() && !isAgentDrawerCovered();
export const shownSession = () => (state.route === 'agent' && state.current ? sessions.get(state.current) ?? null : null);
export const isShown = (s) => isAgentDrawerOpen() && shownSession() === s;

export function viewsOf(agent) {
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

export function sessionFor(name) {
  let s = sessions.get(name);
  if (!s) {
    const agent = agentNamed(name);
    if (!agent) return null;
    s = newSession(agent);
    sessions.set(name, s);
  }
  return s;
}

// A session whose agent went: calls still under way write into it no more.
export function dispose(s) {
  s.disposed = true;
  sessions.delete(s.name);
}

// The installed agents as the store now answers them: the session of an agent still installed
// takes its new record, the others go.
export function setInstalled(list) {
  state.installed = list;
  state.loaded = true;
  for (const s of [...sessions.values()]) {
    const agent = agentNamed(s.name);
    if (agent) s.agent = agent;
    else dispose(s);
  }
}

export function effectiveState(agent) {
  return sessions.get(agent?.name)?.liveStatus === 'downgraded' ? 'downgraded' : agent?.manifest_status;
}

// Calls wait for the user's word while a downgrade is not acknowledged.
export const blocked = (s) => s.liveStatus === 'downgraded' && !s.downgradeAck;

// The second line of an agent's row in the list.
export function rowSubtitle(agent) {
  const s = sessions.get(agent.name);
  if (s && (s.callBusy !== null || s.sendBusy)) return 'Running…';
  return text(agent.description) ?? (protocolsLabel(agent) || text(agent.display_name) || '');
}

export function resetAddForm() {
  Object.assign(addForm, {
    open: false, value: '', phase: 'idle', result: null, error: null, installError: null, confirm: false,
  });
  addForm.gen += 1;
}
