// Failed navigations and the error view.

import { byId } from './elements.js';
import { hideInterstitial, isCurrentNavigation, navigate, updateResolverBadge } from './navigation.js';
import { hideContentWebview } from './placement.js';
import { renderTabs } from './tab-strip.js';
import { addressOf, getActiveTab, isActive } from './tabs.js';

const SYSTEM_NAMES = {
  dns: 'DNS', ens: 'ENS', ud: 'Unstoppable Domains', hns: 'Handshake', freename: 'Freename', kiv: 'the KIV Registry',
};

const errorView = byId('error-overlay');

// A failed tab shows the failure, not the icon of the page or agent it showed before.
export function failNavigation(tab, gen, title, err, opts = {}) {
  hideInterstitial();
  if (!isCurrentNavigation(tab, gen)) return;
  const message = err && typeof err === 'object' && err.message != null ? err.message : String(err);
  tab.navError = { title, message, hint: opts.hint ?? null, detail: opts.detail ?? null };
  tab.favicon = null;
  renderTabs();
  if (isActive(tab)) showError(title, message, tab.navError.hint, tab.navError.detail, { navigation: true });
}

// The hint of a failed content fetch follows what went wrong, as the fetch's own text tells it:
// nothing at the address, a refused certificate, a server out of reach, or the gateway (or web
// site) that serves the content failing.
const FETCH_HINTS = {
  notFound: 'Nothing was found at this address: the content may have been removed, or the name may point at the wrong place.',
  certificate: 'The server\u2019s security certificate was not accepted, so nothing was loaded from it. The address may be wrong, or the connection may be intercepted.',
  network: 'The server holding the content could not be reached. Check your connection and try again.',
  gateway: 'The content gateway may be down or slow. Try again in a moment.',
  site: 'The web site may be down or slow. Try again in a moment.',
  ipns: 'IPNS records expire unless their owner republishes them, so this one may have no current record. Try again later, or ask the owner to republish it.',
};

// The words of each kind of failure, in the order they are looked for.
const FAILURE_WORDS = [
  ['certificate', /\bssl\b|certificate/],
  ['gateway', /gateway timeout|bad gateway|service unavailable/],
  ['network', /resolve host|failed to connect|could not connect|connection refused|unreachable|timed out|timeout|connection reset/],
  ['notFound', /not found/],
];

// A status the fetch reports ("HTTP status client error (404 Not Found) for url (...)", "...
// returned HTTP 502") decides first; then the words of the failure, with addresses left out
// (a host may be called "gateway"). Anything else is taken for the gateway's failure.
function fetchFailureKind(message) {
  const text = String(message ?? '');
  const status = Number(/(?:returned HTTP |error \()(\d{3})\b/.exec(text)?.[1]);
  if (status === 404 || status === 410) return 'notFound';
  if (status >= 500) return 'gateway';
  const words = text.replace(/\b[a-z][a-z0-9+.-]*:\/\/\S*/gi, '').toLowerCase();
  return FAILURE_WORDS.find(([, pattern]) => pattern.test(words))?.[0] ?? 'gateway';
}

function fetchHint(err) {
  const content = String(err.content ?? '');
  const kind = fetchFailureKind(err.message);
  if ((kind === 'gateway' || kind === 'notFound') && content.startsWith('ipns://')) return FETCH_HINTS.ipns;
  if (kind === 'gateway' && /^https?:\/\//i.test(content)) return FETCH_HINTS.site;
  return FETCH_HINTS[kind];
}

export function failContentFetch(tab, gen, domain, err) {
  if (isCurrentNavigation(tab, gen) && err.system) {
    tab.resolvedVia = err.system;
    if (isActive(tab)) updateResolverBadge();
  }
  const via = SYSTEM_NAMES[err.system] || err.system || 'its naming system';
  const content = err.content || 'its content';
  const message = `${domain} resolved through ${via} to ${content}, but the content couldn\u2019t be loaded.`;
  failNavigation(tab, gen, 'Couldn\u2019t load the content', message, { hint: fetchHint(err), detail: err.message });
}

function chosenHint(message) {
  const text = String(message ?? '').toLowerCase();
  const has = (...words) => words.some((w) => text.includes(w));
  if (has('not found', 'no resolver set', 'no content', 'content hash')) {
    return 'This domain may not exist or has no content configured.';
  }
  if (has('timeout', 'timed out')) return 'The request took too long. The resolver or gateway may be slow.';
  if (has('network', 'connect', 'fetch')) return 'Could not reach the resolver or content gateway.';
  return null;
}

// Being offline explains every failed navigation, but not a local file that could not be read:
// `navigation` marks the errors of navigations.
export function showError(title, message, explicitHint, detail, { navigation = false } = {}) {
  let hint = explicitHint || chosenHint(message);
  if (navigation && navigator.onLine === false) {
    title = 'Offline';
    message = 'Unable to reach resolver or content gateway.';
    hint = 'Check your internet connection and try again.';
    detail = null;
  }
  const tab = getActiveTab();
  if (tab?.hasWebview) hideContentWebview(tab.id);
  const retryTarget = tab?.domain ? addressOf(tab.domain, tab.path) : null;

  const parts = [paragraphOf('h2', null, title), paragraphOf('p', 'error-message', message)];
  if (hint) parts.push(paragraphOf('p', 'error-hint', hint));
  if (detail && navigator.onLine !== false) parts.push(paragraphOf('p', 'error-detail', detail));
  if (retryTarget) {
    const retry = paragraphOf('button', 'btn error-retry-btn', 'Retry');
    retry.type = 'button';
    retry.addEventListener('click', () => navigate(retryTarget));
    parts.push(retry);
  }
  errorView.replaceChildren(...parts);
  errorView.classList.remove('hidden');
}

function paragraphOf(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.innerHTML = escapeHtml(text);
  return el;
}

export function hideError() {
  errorView.classList.add('hidden');
}

export function isErrorShown() {
  return !errorView.classList.contains('hidden');
}

export function escapeHtml(str) {
  const holder = document.createElement('div');
  holder.textContent = String(str ?? '');
  return holder.innerHTML;
}
