// An agent's Skills view (A2A): its card, fetched when the view shows (or, for a session restored
// at launch, when the user asks), the skills it lists, and the form that sends it a message, with
// the reply under it.

import { invoke } from '../shell/bridge.js';
import { openInNewTab } from '../shell/navigation.js';
import { announceInDrawer as announce } from './drawer.js';
import { renderField } from './forms.js';
import { el, clear, endpointFor, text } from './lib.js';
import { currentCtx, requestContext } from './page-values.js';
import { redrawRow } from './panel.js';
import { blocked, isShown } from './panel-state.js';
import { applyPrefill } from './prefill.js';
import { renderA2aResult } from './results.js';
import { errorBox, gate } from './session.js';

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

// The view as it shows when selected: fetched now unless a restored session waits for a click.
function showSkills(s, byClick) {
  const idle = !s.a2aCard && !s.a2aLoading && !s.a2aError;
  if (idle && (!s.restored || byClick)) fetchCard(s);
  else drawSkills(s);
}

export const skillsView = { show: showSkills, draw: drawSkills };
