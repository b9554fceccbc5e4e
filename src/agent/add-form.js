// Adding an agent by its .kiv name, at the top of the list: the typed name checked and looked
// up, its card previewed with its trust, and installed (after a confirmation when it is not
// verified), then shown in the drawer.

import { invoke } from '../shell/bridge.js';
import { openInNewTab } from '../shell/navigation.js';
import { getActiveTab } from '../shell/tabs.js';
import { syncAgentInstallState } from './card.js';
import { announceInDrawer as announce, drawerBody } from './drawer.js';
import { el, errorText, iconImg, isInvocable, manifestStatus, svgIcon, text, trustNote, trustPill } from './lib.js';
import { redrawHome, refreshAgentStrip, showAgent } from './panel.js';
import { addForm, agentNamed, resetAddForm } from './panel-state.js';
import { view } from './views.js';

const NOT_FOUND = /not found|not registered|did not resolve|no content|no resolver/i;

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
    drawerBody.querySelector('[data-key="add:install"]')?.focus();
    return;
  }
  if (gen !== addForm.gen) return;
  resetAddForm();
  await refreshAgentStrip();
  const active = getActiveTab();
  if (active?.displayMode === 'agent') syncAgentInstallState(active);
  showAgent(found.name, { focus: true });
  announce(`Installed ${found.name}`);
}

export function addFormEl(collapsible) {
  if (collapsible && !addForm.open) {
    return el('button', {
      type: 'button', class: 'agent-btn agent-add-btn', 'data-key': 'add:open',
      onclick: () => {
        addForm.open = true;
        view('home').draw();
        drawerBody.querySelector('[data-key="add:name"]')?.focus();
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
      view('home').draw();
      drawerBody.querySelector('[data-key="add:open"]')?.focus();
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
        view('home').draw();
        drawerBody.querySelector('[data-key="add:open"]')?.focus();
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
  const trust = manifestStatus(found.manifest);
  const note = trustNote(trust);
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
        if (trust === 'verified') installFromPreview();
        else {
          addForm.confirm = true;
          view('home').draw();
          drawerBody.querySelector('.agent-add-form .agent-confirm')?.focus();
        }
      },
    }));
  }
  if (!already) {
    actions.append(el('button', { type: 'button', class: 'agent-btn', text: 'View card', onclick: () => openInNewTab(found.name) }));
  }
  const closeConfirm = () => {
    addForm.confirm = false;
    view('home').draw();
    drawerBody.querySelector('[data-key="add:install"]')?.focus();
  };
  return el('div', { class: 'agent-preview' }, [
    el('div', { class: 'agent-preview-head' }, [
      iconImg({ icon: found.manifest.icon, label: found.name.replace(/\.kiv$/, '') }, 'agent-list-icon'),
      el('span', { class: 'agent-list-name', text: found.name }),
      trustPill(trust),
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
