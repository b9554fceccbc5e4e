// Helpers of the agent views: building elements, icons, the trust vocabulary, error sentences,
// drawer widths, text shortening, and the copy button. No state and no agent traffic.
//
// Everything an agent sends us (manifest, card, schema, tool output, error) reaches the page as
// text content or as an attribute value set by `el`; nothing here writes markup.

import { copyToClipboard } from '../shell/clipboard.js';

export const PANEL_DEFAULT_WIDTH = 380;
export const PANEL_MIN_WIDTH = 300;
export const PANEL_MAX_WIDTH = 640;
// The page column keeps at least this much beside the open drawer.
const PAGE_MIN_WIDTH = 360;

// Where badge images of agents without an https icon come from.
const BADGE_ORIGIN = 'https://badge.nerim.ai';

export const TRUST_LABEL = {
  verified: 'Verified by owner',
  unverified: 'Unverified',
  unavailable: 'Manifest unavailable',
  none: 'On-chain records only',
  legacy: 'Legacy records',
  downgraded: 'No longer verifies',
};

const TRUST_TONE = {
  verified: 'pill-ok',
  unverified: 'pill-warn',
  legacy: 'pill-warn',
  downgraded: 'pill-warn',
};

const TRUST_NOTE = {
  unverified: 'The manifest isn’t signed by the on-chain owner.',
  unavailable: 'The signed manifest couldn’t be fetched right now, so these details come from on-chain records.',
  none: 'The owner hasn’t published a manifest.',
  legacy: 'This name uses legacy kiv-* TXT records. Nothing is signed.',
  downgraded: 'This agent was verified when you installed it, but its manifest no longer verifies.',
};

const VERIFIED_TITLE = 'Signed by the on-chain owner';

export const ERROR_COPY = {
  invalid_url: 'The endpoint URL in this agent’s manifest is not valid.',
  blocked_url: 'NERIM only talks to agents over https (plain http is allowed for localhost).',
  timeout: 'The agent did not answer in time.',
  network: 'Could not reach the agent. It may be offline, or the endpoint may not exist yet.',
  http: 'The agent answered with an HTTP error.',
  protocol: 'The agent answered, but not in the shape the protocol requires.',
  rpc: 'The agent reported an error.',
  too_large: 'The response was larger than NERIM accepts.',
  unsupported_transport: 'This agent publishes the legacy HTTP+SSE transport, which NERIM does not support. '
    + 'Ask the owner to publish a Streamable HTTP endpoint.',
};

const own = (object, key) => typeof key === 'string' && Object.hasOwn(object, key);

// ---- elements ---------------------------------------------------------------------------

const BOOLEAN_PROPS = new Set(['checked', 'disabled', 'readOnly', 'hidden']);

// Builds an element. Attribute names come from our code only; values may come from agents and
// are set as values, never parsed. An "on…" key whose value is not a function is dropped.
export function el(tag, attrs = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith('on')) {
      if (typeof value === 'function') node.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'class') node.className = String(value);
    else if (key === 'text') node.textContent = String(value);
    else if (BOOLEAN_PROPS.has(key)) node[key] = Boolean(value);
    else if (key === 'value') node.value = String(value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of [].concat(children ?? [])) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(node) {
  while (node?.firstChild) node.firstChild.remove();
  return node;
}

// Replaces a node's children with the given ones, leaving out the absent (append would write a
// null as the text "null").
export function fill(node, ...children) {
  clear(node).append(...children.filter((child) => child !== null && child !== undefined));
}

// Re-drawing keeps the focus on the control that had it, found again by its key.
export function keepFocus(container, draw) {
  const key = container.contains(document.activeElement) ? document.activeElement?.dataset?.key : null;
  draw();
  if (key) container.querySelector(`[data-key="${CSS.escape(key)}"]`)?.focus();
}

// ---- icons ------------------------------------------------------------------------------

export function badgeUrl(label) {
  return `${BADGE_ORIGIN}/api/badge/${encodeURIComponent(label || 'agent')}.svg`;
}

// The agent's https icon, else its badge; a failed icon falls back to the badge once, and a
// failed badge hides the image rather than showing a broken-image mark.
export function iconImg(agent, cls) {
  const badge = badgeUrl(agent?.label || '');
  const icon = typeof agent?.icon === 'string' && /^https:\/\//i.test(agent.icon) ? agent.icon : null;
  let onBadge = !icon;
  const img = el('img', { class: cls, alt: '', draggable: 'false' });
  img.addEventListener('error', () => {
    if (onBadge) img.hidden = true;
    else {
      onBadge = true;
      img.src = badge;
    }
  });
  img.src = icon || badge;
  return img;
}

const ICON_PATHS = {
  back: ['M10 3L5 8l5 5'],
  chevron: ['M6 3l5 5-5 5'],
  external: ['M9 2.5h4.5V7', 'M13.5 2.5L7.5 8.5', 'M12 9.5v3a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h3'],
  copy: ['M5.5 5.5h7v8h-7z', 'M3.5 10.5v-8h7'],
  check: ['M3 8.5l3 3 7-7'],
  close: ['M4 4l8 8', 'M12 4l-8 8'],
  plus: ['M8 3v10', 'M3 8h10'],
  trash: ['M3 4.5h10', 'M6.5 4.5V3h3v1.5', 'M4.5 4.5l.7 9h5.6l.7-9'],
};

const SVG_NS = 'http://www.w3.org/2000/svg';

export function svgIcon(name, size = 16, cls) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  if (cls) svg.setAttribute('class', cls);
  for (const d of ICON_PATHS[name] ?? []) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', '1.5');
    path.setAttribute('stroke-linecap', 'round');
    path.setAttribute('stroke-linejoin', 'round');
    svg.append(path);
  }
  return svg;
}

// ---- trust ------------------------------------------------------------------------------

export function manifestStatus(manifest) {
  if (!manifest || typeof manifest !== 'object') return 'unverified';
  if (typeof manifest.manifest_status === 'string' && manifest.manifest_status) return manifest.manifest_status;
  if (manifest.verified === true) return 'verified';
  if (Number(manifest.version) >= 3) return 'unverified';
  return 'legacy';
}

const knownState = (state) => (own(TRUST_LABEL, state) ? state : 'unverified');
export const trustLabel = (state) => TRUST_LABEL[knownState(state)];
export const trustNote = (state) => (knownState(state) === 'verified' ? null : TRUST_NOTE[knownState(state)]);

export function trustPill(state, withTitle = true) {
  const known = knownState(state);
  const title = known === 'verified' ? VERIFIED_TITLE : TRUST_NOTE[known];
  return el('span', {
    class: ['pill', TRUST_TONE[known]].filter(Boolean).join(' '),
    'data-state': known,
    title: withTitle ? title : null,
    text: TRUST_LABEL[known],
  });
}

// ---- copying ----------------------------------------------------------------------------

export const FEEDBACK_MS = 1500;

// A 28-pixel icon button that copies `text` and shows a check mark (or the copy mark again on
// failure) for a moment; `onCopied` hears the outcome.
export function copyButton(text, label, onCopied) {
  const button = el('button', { type: 'button', class: 'agent-icon-btn', title: label, 'aria-label': label });
  button.append(svgIcon('copy'));
  let timer = null;
  button.addEventListener('click', async () => {
    const ok = await copyToClipboard(text);
    clear(button).append(svgIcon(ok ? 'check' : 'copy'));
    clearTimeout(timer);
    timer = setTimeout(() => clear(button).append(svgIcon('copy')), FEEDBACK_MS);
    onCopied?.(ok);
  });
  return button;
}

// ---- texts ------------------------------------------------------------------------------

export function shortAddr(text) {
  const s = String(text ?? '');
  return s.length > 20 ? `${s.slice(0, 6)}…${s.slice(-4)}` : s;
}

export function middleTruncate(text, max = 44) {
  const s = String(text ?? '');
  if (s.length <= max) return s;
  const tail = Math.floor(max / 3);
  return `${s.slice(0, max - tail - 1)}…${s.slice(s.length - tail)}`;
}

export function hostnameOf(url) {
  try {
    return new URL(url).hostname || String(url);
  } catch {
    return String(url ?? '');
  }
}

const endpointsOf = (agent) => (Array.isArray(agent?.endpoints) ? agent.endpoints : []);
export const endpointFor = (agent, protocol) => endpointsOf(agent).find((e) => e?.protocol === protocol) ?? null;
export const isInvocable = (agent) => endpointsOf(agent).some((e) => e?.protocol === 'mcp' || e?.protocol === 'a2a');
export const protocolsLabel = (agent) => endpointsOf(agent).map((e) => String(e?.protocol ?? '').toUpperCase()).join(' · ');

export function agentNameFromTab(tab) {
  if (!tab || typeof tab.domain !== 'string') return '';
  let name = tab.domain.replace(/^[A-Za-z]+:\/\//, '');
  const slash = name.indexOf('/');
  if (slash >= 0) name = name.slice(0, slash);
  if (name.endsWith('.')) name = name.slice(0, -1);
  return name.toLowerCase();
}

// A text an agent sent, when it is one and says something.
export const text = (value) => (typeof value === 'string' && value ? value : null);

// The words of a sentence without case, surrounding blanks or a closing full stop.
const gist = (words) => words.trim().replace(/\.$/, '').toLowerCase();

// The message says "HTTP 404" of this very status (not "HTTP 4040").
const namesStatus = (message, status) => [...message.matchAll(/\bHTTP (\d+)/g)].some((m) => m[1] === String(status));

export function errorText(error) {
  if (error === null || error === undefined || error === '') return 'Unknown error';
  if (typeof error === 'string') return error;
  if (typeof error === 'object') {
    const sentence = own(ERROR_COPY, error.kind) ? ERROR_COPY[error.kind] : null;
    const message = typeof error.message === 'string' && error.message ? error.message : null;
    if (sentence && message) {
      // No text repeats itself: a message that says what the sentence says is left out, and a
      // status the message already names is not added again.
      const hasStatus = error.status !== undefined && error.status !== null;
      const status = hasStatus && !namesStatus(message, error.status) ? `HTTP ${error.status}` : '';
      if (gist(message) === gist(sentence)) return status ? `${sentence} (${status})` : sentence;
      return `${sentence} (${[message, status].filter(Boolean).join(', ')})`;
    }
    if (sentence) return sentence;
    if (message) return message;
    try {
      return JSON.stringify(error);
    } catch {
      return 'Unknown error';
    }
  }
  return String(error);
}

export function endpointsEqual(a, b) {
  const key = (list) => (Array.isArray(list) ? list : [])
    .map((e) => [e?.protocol ?? '', e?.url ?? '', e?.version ?? ''].join(' ')).sort();
  const [x, y] = [key(a), key(b)];
  return x.length === y.length && x.every((entry, i) => entry === y[i]);
}

// ---- widths -----------------------------------------------------------------------------

export const maxWidthFor = (windowWidth) => Math.max(PANEL_MIN_WIDTH, Math.min(PANEL_MAX_WIDTH, windowWidth - PAGE_MIN_WIDTH));

export function clampWidth(stored, windowWidth) {
  const width = Number.isFinite(stored) ? stored : PANEL_DEFAULT_WIDTH;
  return Math.min(Math.max(width, PANEL_MIN_WIDTH), maxWidthFor(windowWidth));
}

function stableJson(value) {
  return JSON.stringify(value, (key, v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return v;
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]));
  });
}

export function jsonEqual(a, b) {
  try {
    return stableJson(a) === stableJson(b);
  } catch {
    return false;
  }
}
