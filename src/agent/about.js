// An agent's About view: what the installed snapshot says of it, what this device knows (when it
// was installed, used and refreshed), and its actions: refresh the snapshot, open its card in a
// tab, uninstall.

import { openInNewTab } from '../shell/navigation.js';
import { dateAndTime, timeAgo } from '../shell/time.js';
import { el, endpointFor, fill, hostnameOf, keepFocus, text, trustPill } from './lib.js';
import { effectiveState } from './panel-state.js';
import { maybeRefresh } from './refresh.js';
import { removeAgent } from './removal.js';

const resolvedViaText = (via) => (via === 'kiv' ? 'KIV Registry v2 (Polygon)' : via === 'freename' ? 'Freename' : via ?? '');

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
      fact('Installed', factText(dateAndTime(agent.installed_at))),
      fact('Last used', factText(agent.last_used ? dateAndTime(agent.last_used) : 'Never')),
      fact('Refreshed', el('span', { class: 'agent-row-value', title: dateAndTime(agent.last_refreshed), text: timeAgo(agent.last_refreshed) })),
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

export const aboutView = { show: drawAbout, draw: drawAbout };
