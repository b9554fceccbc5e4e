// The values of the page in front that the agent forms take: which field takes which value (by
// its name), the domain a page belongs to, and the fields filled from the page, tagged so, until
// the user edits them.

import { el } from './lib.js';

// The public IPFS subdomain gateway: its hosts are gateway addresses, never a page's domain.
const SUBDOMAIN_GATEWAY_DOMAIN = 'dweb.link';

export const PREFILL_RULES = [
  ['url', ['url', 'link', 'href', 'page_url', 'pageurl', 'source_url', 'sourceurl', 'uri']],
  ['title', ['title', 'page_title', 'pagetitle', 'heading', 'subject']],
  ['selection', ['text', 'query', 'q', 'input', 'content', 'prompt', 'message', 'selection', 'selected_text',
    'selectedtext', 'body']],
  ['domain', ['domain', 'domain_name', 'domainname', 'host', 'hostname', 'fqdn', 'site']],
];

export function prefillKeyFor(name) {
  const lower = String(name).toLowerCase();
  return PREFILL_RULES.find(([, names]) => names.includes(lower))?.[0] ?? null;
}

function isIpv4(host) {
  return /^\d{1,3}(\.\d{1,3}){3}$/.test(host);
}

function isGatewayHost(host) {
  const labels = host.split('.');
  const gateway = SUBDOMAIN_GATEWAY_DOMAIN.split('.');
  const at = labels.length - gateway.length - 1;
  return at >= 1 && (labels[at] === 'ipfs' || labels[at] === 'ipns')
    && labels.slice(at + 1).join('.') === SUBDOMAIN_GATEWAY_DOMAIN;
}

// The domain a page belongs to: the host of its URL when that names a site, else the name the
// user typed (a page served by a gateway or under a bare address still belongs to that name).
export function pageDomain(url, typed) {
  try {
    const parsed = new URL(url);
    const host = parsed.hostname.toLowerCase();
    const web = parsed.protocol === 'http:' || parsed.protocol === 'https:';
    if (web && host.includes('.') && !isIpv4(host) && !host.startsWith('[') && host !== 'localhost'
      && !host.endsWith('.localhost') && !isGatewayHost(host)) return host;
  } catch {
    // not a URL: the typed name decides
  }
  if (!typed || /^(ipfs|ipns)\//i.test(typed)) return null;
  const name = String(typed).replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '').split(/[/?#]/)[0].replace(/:\d*$/, '');
  return name.toLowerCase() || null;
}

function removePageTag(input) {
  input.closest('.agent-field')?.querySelector('.agent-from-page')?.remove();
}

export function markUserValue(input) {
  input.dataset.origin = 'user';
  delete input.dataset.pageValue;
  removePageTag(input);
}

function showPageTag(input, pageTitle) {
  removePageTag(input);
  const label = input.closest('.agent-field')?.querySelector('.agent-label');
  if (!label) return;
  const clearButton = el('button', {
    type: 'button', class: 'agent-from-page-clear', title: 'Clear', 'aria-label': 'Clear', text: '×',
    onclick: (e) => {
      e.preventDefault();
      input.value = '';
      markUserValue(input);
      input.focus();
    },
  });
  const title = `Filled from ${pageTitle || 'the current page'}`;
  label.after(el('span', { class: 'agent-from-page', title }, ['From page', clearButton]));
}

export function applyPrefill(input, context) {
  const key = input?.dataset?.prefillKey;
  const { origin } = input?.dataset ?? {};
  if (!key || (origin !== 'empty' && origin !== 'page')) return;
  if (origin === 'page' && input.value !== input.dataset.pageValue) {
    markUserValue(input);
    return;
  }
  const raw = context?.[key];
  const value = raw === null || raw === undefined ? '' : String(raw);
  if (!value) {
    if (origin === 'page') {
      input.value = '';
      input.dataset.origin = 'empty';
      delete input.dataset.pageValue;
      removePageTag(input);
    }
    return;
  }
  input.value = value;
  input.dataset.origin = 'page';
  input.dataset.pageValue = value;
  showPageTag(input, context?.title);
}

export function applyPrefillToForm(form, context) {
  for (const input of form.querySelectorAll('[data-prefill-key]')) applyPrefill(input, context);
}
