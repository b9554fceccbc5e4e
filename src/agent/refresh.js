// Keeping an installed agent's snapshot fresh and watching its trust: when its agent is shown
// and the snapshot is old (or the user asks), the name is resolved again; a manifest that no
// longer verifies holds its calls until the user says so, and changed endpoints replace what the
// views knew of the old ones.

import { invoke } from '../shell/bridge.js';
import { timeAgo } from '../shell/time.js';
import { isAgentDrawerOpen } from './drawer.js';
import { TRUST_LABEL, clear, endpointsEqual, errorText, manifestStatus, text } from './lib.js';
import { isShown, state, viewsOf } from './panel-state.js';
import { gate, mountSession, renderBanner, renderHeader, renderHero, setBanner, showLastView } from './session.js';
import { view } from './views.js';

const REFRESH_AFTER_MS = 10 * 60 * 1000;

// Everything that shows an agent's trust: the strip, the list, the agent's header and About.
export function redrawTrust(s) {
  view('strip').draw();
  if (state.route === 'home' && isAgentDrawerOpen()) view('home').draw();
  if (s) {
    renderHeader(s);
    if (s.view === 'about') view('about').draw(s);
  }
}

function cachedBanner(s, err) {
  setBanner(s, { kind: 'info', text: `Using cached endpoints (resolved ${timeAgo(s.agent.last_refreshed)}). ${errorText(err)}` });
}

function finishRefresh(s) {
  s.refreshing = false;
  if (isShown(s) && s.view === 'about') view('about').draw(s);
}

export async function maybeRefresh(s, force) {
  if (!force && Date.now() - (Number(s.agent.last_refreshed) || 0) < REFRESH_AFTER_MS) return;
  const gen = ++s.gen.refresh;
  const stale = () => s.disposed || gen !== s.gen.refresh;
  s.refreshing = true;
  if (isShown(s) && s.view === 'about') view('about').draw(s);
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
  const at = state.installed.findIndex((agent) => agent.name === s.name);
  if (at >= 0) state.installed[at] = updated;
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

// What the views fetched from the old endpoints goes; a shown view fetches again from the new ones
// (unless the session was restored at launch: it waits for the user's word), and a change of the
// protocols offered changes the views themselves.
function forgetEndpointData(s, before) {
  s.gen.tools += 1;
  s.gen.card += 1;
  Object.assign(s, { tools: null, toolsError: null, toolsLoading: false, a2aCard: null, a2aError: null, a2aLoading: false, send: null });
  const protocolsChanged = viewsOf(before).join() !== viewsOf(s.agent).join();
  if (protocolsChanged) {
    s.root = null;
    s.slots = null;
    if (isShown(s)) {
      mountSession(s);
      showLastView(s);
    }
    return;
  }
  if (s.slots?.panes.skills) clear(s.slots.panes.skills);
  if (!isShown(s)) return;
  if (s.view === 'tools' || s.view === 'skills') view(s.view).show(s, false);
}
