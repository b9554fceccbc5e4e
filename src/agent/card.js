// The card a tab shows when its name resolved to an agent: who the agent is, how far its
// manifest is trusted, its capabilities, endpoints and details, and the zone that installs it
// into the toolbar. Install state is kept by agent name, so an answer that arrives late never
// lands on another tab's card.

import { invoke } from '../shell/bridge.js';
import { agentView as view } from '../shell/elements.js';
import { openInNewTab } from '../shell/navigation.js';
import { getActiveTab } from '../shell/tabs.js';
import { announceInDrawer } from './drawer.js';
import {
  el, clear, svgIcon, iconImg, trustPill, trustNote, manifestStatus, copyButton, shortAddr, middleTruncate,
  hostnameOf, isInvocable, agentNameFromTab, errorText, text,
} from './lib.js';
import { openAgentPanel, refreshAgentStrip } from './panel.js';

const CAPABILITIES_SHOWN = 12;
const LONG_NAME = 28;

const installing = new Set();
const installErrors = new Map();

const nameOf = (tab) => agentNameFromTab(tab) || tab?.domain || 'Unknown';
const isHttpUrl = (url) => typeof url === 'string' && /^https?:\/\//i.test(url);

function announceInCard(message) {
  const live = view.querySelector('.agent-card-live');
  if (!live) return;
  live.textContent = '';
  setTimeout(() => { live.textContent = message; }, 30);
}

const onCopied = (ok) => announceInCard(ok ? 'Copied' : 'Copy failed');

function resolvedViaText(tab, manifest) {
  if (tab.resolvedVia === 'kiv') return 'KIV Registry v2 (Polygon)';
  if (tab.resolvedVia === 'freename') return 'Freename';
  return Number(manifest.version) >= 3 ? 'KIV Registry v2 (Polygon)' : 'Freename';
}

// The name breaks at its dot, never inside its label: the style sheet sizes the heading by the
// label's length so that the label fits the title row.
function heading(name) {
  const h1 = el('h1', { class: `agent-card-name${name.length > LONG_NAME ? ' kiv-name-long' : ''}` });
  const kiv = /\.kiv$/i.test(name);
  h1.style.setProperty('--label-length', String(kiv ? name.length - 4 : name.length));
  if (kiv) h1.append(name.slice(0, -4), el('wbr'), el('span', { class: 'kiv-suffix', text: name.slice(-4) }));
  else h1.append(name);
  return h1;
}

function header(tab, manifest, name, state) {
  const note = trustNote(state);
  const reason = state === 'unverified' && text(manifest.note) ? `Reason: ${manifest.note}` : null;
  return el('header', { class: 'agent-card-header' }, [
    el('div', { class: 'agent-card-tile' }, iconImg({ icon: manifest.icon, label: name.replace(/\.kiv$/i, '') }, 'agent-card-icon')),
    el('div', { class: 'agent-card-title' }, [heading(name), trustPill(state, false)]),
    el('div', { class: 'agent-card-about' }, [
      el('p', { class: 'agent-card-desc', text: text(manifest.description) ?? 'No description provided.' }),
      note ? el('p', { class: 'agent-card-note', text: note }) : null,
      reason ? el('p', { class: 'agent-card-reason', text: reason }) : null,
    ]),
    el('div', { class: 'agent-install-zone', 'data-agent': name }, [
      el('div', { class: 'agent-install-action' }),
      el('div', { class: 'agent-install-msgs' }),
    ]),
  ]);
}

function section(title, children) {
  return el('section', { class: 'agent-card-section' }, [el('h2', { text: title }), ...children]);
}

function capabilitiesSection(capabilities) {
  const list = capabilities.filter((c) => typeof c === 'string');
  if (!list.length) return null;
  const pill = (c) => el('span', { class: 'pill agent-cap', tabindex: '-1', text: c });
  const pills = el('div', { class: 'agent-caps' }, list.slice(0, CAPABILITIES_SHOWN).map(pill));
  const more = list.length > CAPABILITIES_SHOWN ? el('button', {
    type: 'button', class: 'agent-link-btn', text: `Show all ${list.length}`,
    onclick: () => {
      const added = list.slice(CAPABILITIES_SHOWN).map(pill);
      pills.append(...added);
      more.remove();
      added[0]?.focus();
    },
  }) : null;
  return section('Capabilities', [pills, more]);
}

function endpointsSection(endpoints) {
  const rows = endpoints.filter((e) => e && typeof e.url === 'string').map((endpoint) => {
    const protocol = String(endpoint.protocol ?? '').toUpperCase();
    const openable = (endpoint.protocol === 'http' || endpoint.protocol === 'a2a') && isHttpUrl(endpoint.url);
    const openLabel = `Open ${protocol} endpoint in a new tab`;
    return el('div', { class: 'agent-row' }, [
      el('span', { class: 'agent-row-label', text: protocol }),
      el('span', { class: 'agent-row-value agent-mono', text: endpoint.url }),
      openable ? el('button', {
        type: 'button', class: 'agent-icon-btn', title: openLabel, 'aria-label': openLabel,
        onclick: () => openInNewTab(endpoint.url),
      }, svgIcon('external')) : null,
      copyButton(endpoint.url, `Copy ${protocol} endpoint URL`, onCopied),
    ]);
  });
  return rows.length ? section('Endpoints', rows) : null;
}

function detailRow(label, ...value) {
  return el('div', { class: 'agent-row' }, [el('span', { class: 'agent-row-label', text: label }), ...value]);
}

function detailsSection(tab, manifest) {
  const rows = [];
  if (text(manifest.pricing)) rows.push(detailRow('Pricing', el('span', { class: 'agent-row-value', text: manifest.pricing })));
  if (text(manifest.website)) {
    rows.push(detailRow('Website', isHttpUrl(manifest.website)
      ? el('button', { type: 'button', class: 'agent-link-btn', text: hostnameOf(manifest.website), title: manifest.website,
        onclick: () => openInNewTab(manifest.website) })
      : el('span', { class: 'agent-row-value', text: manifest.website })));
  }
  if (text(manifest.owner)) {
    rows.push(detailRow('Owner', el('span', { class: 'agent-row-value agent-mono', title: manifest.owner, text: shortAddr(manifest.owner) }),
      copyButton(manifest.owner, 'Copy owner address', onCopied)));
  }
  rows.push(detailRow('Resolved via', el('span', { class: 'agent-row-value', text: resolvedViaText(tab, manifest) })));
  if (text(manifest.manifest_uri)) {
    rows.push(detailRow('Manifest', el('span', { class: 'agent-row-value agent-mono', title: manifest.manifest_uri, text: middleTruncate(manifest.manifest_uri, 44) }),
      copyButton(manifest.manifest_uri, 'Copy manifest URI', onCopied)));
  }
  return section('Details', rows);
}

export function renderAgentCard(tab) {
  const manifest = tab?.agentManifest;
  if (!manifest || typeof manifest !== 'object') return;
  const name = nameOf(tab);
  const state = manifestStatus(manifest);
  const card = el('article', { class: 'agent-card', 'aria-label': name }, [
    header(tab, manifest, name, state),
    capabilitiesSection(Array.isArray(manifest.capabilities) ? manifest.capabilities : []),
    endpointsSection(Array.isArray(manifest.endpoints) ? manifest.endpoints : []),
    detailsSection(tab, manifest),
    el('div', { class: 'agent-card-live visually-hidden', role: 'status', 'aria-live': 'polite' }),
  ]);
  clear(view).append(card);
  view.scrollTop = 0;
  syncAgentInstallState(tab);
}

// ---- install zone -----------------------------------------------------------------------

const currentZone = () => view.querySelector('.agent-install-zone');

function activeCardShows(name) {
  const tab = getActiveTab();
  return tab?.displayMode === 'agent' && tab.agentManifest && nameOf(tab) === name ? tab : null;
}

function closeConfirm(zone, focusButton) {
  zone.querySelector('.agent-confirm')?.remove();
  if (focusButton) zone.querySelector('.agent-install-btn')?.focus();
}

function askToInstall(zone, tab, name, state) {
  const open = zone.querySelector('.agent-confirm');
  if (open) {
    open.focus();
    return;
  }
  const note = trustNote(state) ?? trustNote('unverified');
  const box = el('div', {
    class: 'agent-confirm', role: 'group', tabindex: '-1', 'aria-label': 'Confirm install',
    onkeydown: (e) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      closeConfirm(zone, true);
    },
  }, [
    el('p', { text: `This agent isn’t verified. ${note} You can uninstall it from the Agents panel at any time.` }),
    el('div', { class: 'agent-actions' }, [
      el('button', { type: 'button', class: 'agent-btn agent-btn-primary', text: 'Install anyway',
        onclick: () => install(tab, name) }),
      el('button', { type: 'button', class: 'agent-btn', text: 'Cancel', onclick: () => closeConfirm(zone, true) }),
    ]),
  ]);
  zone.querySelector('.agent-install-msgs').append(box);
  box.focus();
}

function buildZone(zone, tab, name, installed) {
  const action = clear(zone.querySelector('.agent-install-action'));
  const msgs = clear(zone.querySelector('.agent-install-msgs'));
  const state = manifestStatus(tab.agentManifest);
  if (installing.has(name)) {
    action.append(el('button', {
      type: 'button', class: 'agent-btn agent-btn-primary agent-install-btn', 'aria-disabled': 'true', 'aria-busy': 'true',
      text: 'Installing…',
    }));
  } else if (installed) {
    action.append(
      el('button', { type: 'button', class: 'agent-btn', text: 'Open in Agents panel', onclick: () => openAgentPanel(name) }),
      el('span', { class: 'agent-installed' }, [svgIcon('check'), 'Installed']),
    );
  } else {
    action.append(el('button', {
      type: 'button', class: 'agent-btn agent-btn-primary agent-install-btn', text: 'Install agent',
      onclick: () => {
        if (installing.has(name)) return;
        if (state === 'verified') install(tab, name);
        else askToInstall(zone, tab, name, state);
      },
    }));
    if (installErrors.has(name)) {
      msgs.append(el('div', { class: 'agent-alert', role: 'alert', text: `Couldn’t install. ${installErrors.get(name)}` }));
    }
  }
}

export async function syncAgentInstallState(tab) {
  const zone = currentZone();
  if (!zone || !tab?.agentManifest) return;
  const name = nameOf(tab);
  if (zone.dataset.agent !== name) return;
  if (!/\.kiv$/i.test(name)) {
    clear(zone);
    return;
  }
  if (!isInvocable(tab.agentManifest)) {
    clear(zone.querySelector('.agent-install-action'));
    clear(zone.querySelector('.agent-install-msgs'))
      .append(el('p', { class: 'agent-muted', text: 'Only agents with an MCP or A2A endpoint can be installed.' }));
    return;
  }
  let installed = false;
  if (!installing.has(name)) {
    try {
      installed = (await invoke('is_agent_installed', { name })) === true;
    } catch {
      installed = false;
    }
  }
  if (currentZone() !== zone || !zone.isConnected) return;
  buildZone(zone, tab, name, installed);
}

async function install(tab, name) {
  if (installing.has(name)) return;
  installing.add(name);
  installErrors.delete(name);
  const zone = currentZone();
  if (zone?.dataset.agent === name) buildZone(zone, tab, name, false);
  zone?.querySelector('.agent-install-btn')?.focus();
  announceInDrawer(`Installing ${name}`);
  let failed = null;
  try {
    await invoke('install_agent', { name, manifest: tab.agentManifest, system: tab.resolvedVia ?? null });
  } catch (err) {
    failed = errorText(err);
  } finally {
    installing.delete(name);
  }
  const shown = activeCardShows(name);
  if (failed !== null) {
    installErrors.set(name, failed);
    if (!shown) return;
    const focused = document.activeElement;
    const focusWasOnButton = !focused || focused === document.body || focused.classList?.contains('agent-install-btn');
    await syncAgentInstallState(shown);
    if (focusWasOnButton) currentZone()?.querySelector('.agent-install-btn')?.focus();
    return;
  }
  refreshAgentStrip();
  if (!shown) return;
  await syncAgentInstallState(shown);
  await openAgentPanel(name);
  announceInDrawer(`Installed ${name}`);
}
