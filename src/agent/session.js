// One agent in the drawer: its subtree (header, banners, hero, the tabs of its views and their
// panes), kept for the session so that the drawer shows it again as it was, the choice of its
// view, and the gate that holds its calls while a trust downgrade waits for the user's word.

import { drawerBody } from './drawer.js';
import { el, clear, errorText, fill, iconImg, text, trustPill } from './lib.js';
import { requestContext } from './page-values.js';
import { blocked, effectiveState, viewsOf } from './panel-state.js';
import { view as registered } from './views.js';

const VIEW_LABEL = { tools: 'Tools', skills: 'Skills', about: 'About' };

const systemText = (via) => (via === 'kiv' ? 'KIV Registry v2' : via === 'freename' ? 'Freename' : via ?? '');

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

// The session's subtree in the drawer's body (made on its first showing), its parts drawn afresh.
export function mountSession(s) {
  if (!s.root) buildSubtree(s);
  renderHeader(s);
  renderBanner(s);
  renderHero(s);
  clear(drawerBody).append(s.root);
}

// The view the session showed last, or its first while the agent offers no such view.
export function showLastView(s) {
  selectView(s, viewsOf(s.agent).includes(s.view) ? s.view : viewsOf(s.agent)[0], false);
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
  registered(view).show(s, byClick);
  requestContext();
}

export function renderHeader(s) {
  if (!s?.slots) return;
  fill(s.slots.header,
    trustPill(effectiveState(s.agent)),
    text(systemText(s.agent.resolved_via)) ? el('span', { class: 'agent-system', text: systemText(s.agent.resolved_via) }) : null,
  );
}

export function bannerEl(banner, onDismiss, onAck) {
  const alert = banner.kind === 'warn' || banner.kind === 'error';
  return el('div', { class: `agent-banner agent-banner-${banner.kind}`, role: alert ? 'alert' : 'status' }, [
    el('span', { class: 'agent-banner-text', text: banner.text }),
    onAck
      ? el('button', { type: 'button', class: 'agent-small-btn', text: 'Use anyway', onclick: onAck })
      : el('button', { type: 'button', class: 'agent-small-btn', text: 'Dismiss', onclick: onDismiss }),
  ]);
}

export function renderBanner(s) {
  if (!s?.slots) return;
  const slot = clear(s.slots.banner);
  if (s.trustBanner) {
    slot.append(bannerEl(s.trustBanner, () => { s.trustBanner = null; renderBanner(s); },
      blocked(s) ? () => { s.downgradeAck = true; renderBanner(s); gate(s); } : null));
  }
  if (s.banner) slot.append(bannerEl(s.banner, () => { s.banner = null; renderBanner(s); }));
}

export function setBanner(s, banner) {
  s.banner = banner;
  renderBanner(s);
}

export function renderHero(s) {
  if (!s?.slots) return;
  const description = text(s.manifest?.description) ?? text(s.agent.description);
  const icon = s.manifest ? { icon: s.manifest.icon, label: s.agent.label } : s.agent;
  fill(s.slots.hero,
    el('div', { class: 'agent-hero-tile' }, iconImg(icon, 'agent-hero-icon')),
    description ? el('p', { class: 'agent-hero-desc', text: description }) : null,
  );
}

// A failed listing or card fetch, the endpoint it asked and what the user can do.
export function errorBox(err, url, actions) {
  return el('div', { class: 'agent-error-box' }, [
    el('div', { class: 'agent-banner agent-banner-error', role: 'alert', text: errorText(err) }),
    url ? el('div', { class: 'agent-muted agent-mono', text: url }) : null,
    el('div', { class: 'agent-actions' }, actions),
  ]);
}

// ---- the call gate ----------------------------------------------------------------------

function gateButton(button, disabled) {
  if (disabled) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
}

export function gate(s) {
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
