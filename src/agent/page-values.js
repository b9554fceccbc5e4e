// The values of the page in front that the agent forms offer: its URL, domain, title and
// selected text, read (after a short pause) while a tool's form or the message form shows, filled
// into the fields that take them and offered as chips for the others. The shell's own selection
// (an agent card, a Markdown file) is remembered per tab.

import { invoke, listen } from '../shell/bridge.js';
import { agentPanel } from '../shell/drawers.js';
import { isErrorShown } from '../shell/error-view.js';
import { follow } from '../shell/events.js';
import { activeTabId, getActiveTab } from '../shell/tabs.js';
import { el, clear, text } from './lib.js';
import { applyPrefill, applyPrefillToForm, markUserValue, pageDomain, prefillKeyFor } from './prefill.js';
import { shownOpen, shownSession } from './panel-state.js';

const CONTEXT_DELAY_MS = 250;
const CONTEXT_TOUCH_MS = 1000;
const SELECTION_KEPT = 4000;

const shellSelections = new Map();
const emptyContext = (tabId) => ({ tabId, url: null, title: null, selection: null, domain: null, selectionUnavailable: false });
let ctx = emptyContext(null);
let contextTimer = null;
let reading = false;
let readAgain = false;
let readGen = 0;
let lastTouch = 0;

export const currentCtx = () => (ctx.tabId !== null && ctx.tabId === activeTabId ? ctx : emptyContext(activeTabId));

function contextNeeded() {
  const s = shownSession();
  if (!s || !shownOpen()) return false;
  if (s.view === 'tools') return Boolean(s.selectedTool && s.forms.has(s.selectedTool));
  return s.view === 'skills' && Boolean(s.send?.root?.isConnected);
}

export function requestContext() {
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

export function applyContextToForm(s, entry) {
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

function rememberShellSelection() {
  const tab = getActiveTab();
  if (!tab || tab.displayMode === 'webview') return;
  const focused = document.activeElement;
  if (agentPanel.contains(focused)) return;
  let selected = '';
  if (focused instanceof HTMLTextAreaElement || (focused instanceof HTMLInputElement && focused.type === 'text')) {
    selected = focused.value.slice(focused.selectionStart ?? 0, focused.selectionEnd ?? 0);
  } else {
    const selection = document.getSelection();
    if (selection && !agentPanel.contains(selection.anchorNode)) selected = selection.toString();
  }
  selected = selected.trim();
  if (selected) shellSelections.set(tab.id, selected.slice(0, SELECTION_KEPT));
  else shellSelections.delete(tab.id);
  requestContext();
}

// The page is read again when the drawer is touched, another tab shows or its page loads.
export function wirePageValues() {
  agentPanel.addEventListener('pointerenter', touchContext);
  agentPanel.addEventListener('focusin', touchContext);
  follow('active-tab-changed', requestContext);
  document.addEventListener('selectionchange', rememberShellSelection);
  Promise.resolve(listen('content-page-loaded', (event) => {
    if (event?.payload?.tab_id === activeTabId) requestContext();
  })).catch((err) => console.warn('listen content-page-loaded', err));
}
