// The list of installed agents ("home"): a row per agent with its trust, the call it runs, and
// its removal (asked about in place of its row); the add form above it, or alone while no agent
// is installed.

import { addFormEl } from './add-form.js';
import { drawerBody } from './drawer.js';
import { el, clear, iconImg, keepFocus, svgIcon, text, trustPill } from './lib.js';
import { focusRow, showAgent } from './panel.js';
import { effectiveState, rowSubtitle, state } from './panel-state.js';
import { removeAgent } from './removal.js';
import { bannerEl } from './session.js';

function renderList() {
  keepFocus(drawerBody, () => {
    const home = el('div', { class: 'agent-home' });
    if (state.listBanner) home.append(bannerEl({ kind: 'error', text: state.listBanner }, () => { state.listBanner = null; renderList(); }));
    if (!state.installed.length) {
      home.append(
        el('h2', { class: 'agent-empty-title', text: 'No agents yet' }),
        el('p', { class: 'agent-muted', text: 'Add an agent by its .kiv name. It stays in the toolbar and in this panel while you browse.' }),
        addFormEl(false),
      );
    } else {
      home.append(addFormEl(true), el('div', { class: 'agent-list', role: 'list' }, state.installed.map(listRow)));
    }
    clear(drawerBody).append(home);
  });
}

function listRow(agent) {
  if (state.listConfirm === agent.name) return removalBox(agent.name);
  const trust = effectiveState(agent);
  const row = el('div', {
    class: 'agent-list-row', role: 'listitem', tabindex: '0', 'data-agent': agent.name, 'data-key': `row:${agent.name}`,
    onclick: () => showAgent(agent.name, { focus: true }),
    onkeydown: (e) => {
      if (e.target !== row) return;
      if (e.key === 'Enter') showAgent(agent.name, { focus: true });
      else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const rows = [...drawerBody.querySelectorAll('.agent-list-row')];
        rows[rows.indexOf(row) + (e.key === 'ArrowDown' ? 1 : -1)]?.focus();
      } else if (e.key === 'Delete') askRemoval(agent.name);
    },
  }, [
    iconImg(agent, 'agent-list-icon'),
    el('div', { class: 'agent-list-main' }, [
      el('div', { class: 'agent-list-line' }, [
        el('span', { class: 'agent-list-name', title: text(agent.display_name), text: agent.name }),
        trust === 'verified' ? el('span', { class: 'agent-verified-dot', title: 'Verified by owner' }) : trustPill(trust),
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
  state.listConfirm = name;
  renderList();
  drawerBody.querySelector('.agent-confirm')?.focus();
}

function removalBox(name) {
  const cancel = () => {
    state.listConfirm = null;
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

export const homeView = { draw: renderList };
