// Navigation of what the user types, follows or reloads: parsing it, asking the back end, handing
// the answer to the display, and its failures; the loading blur, the resolver badge and the
// reload button. The controller the views call; it imports none of them. Owns `interstitialReady`.

import { invoke } from './bridge.js';
import { btnBack, btnForward, btnReload, byId, contentArea, urlBar } from './elements.js';
import { announce, follow } from './events.js';
import { fetchHint } from './failure-hints.js';
import { saveSession } from './session.js';
import { canGoBack, canGoForward, pushNavHistory } from './tab-history.js';
import { addressOf, createTab, getActiveTab, isActive, tabById, tabs, tabsChanged } from './tabs.js';
import { messageOf } from './text.js';

const BLUR_IN_MS = 800;

// The back end forces a naming system for these prefixes; the page keeps them in the tab's domain.
const SCHEME_PREFIX_RE = /^(dns|ens|ud|hns|fn|kiv):\/\//i;
const CID_V0_RE = /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/;
const CID_V1_RE = /^bafy[a-z2-7]{55,}$/;

const RESOLVER_LABELS = { dns: 'DNS', ens: 'ENS', ud: 'UD', hns: 'HNS', freename: 'FN', kiv: 'KIV' };
const SYSTEM_NAMES = {
  dns: 'DNS', ens: 'ENS', ud: 'Unstoppable Domains', hns: 'Handshake', freename: 'Freename', kiv: 'the KIV Registry',
};

export const DEFAULT_AGENT_ICON = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="14" fill="#7c6bbd"/></svg>');

const resolverBadge = byId('resolver-badge');

export let interstitialReady = Promise.resolve();

// Shows a navigation's answer in its tab; answers false when the navigation went stale meanwhile.
// The display, a view, registers it.
let showAnswer = null;

export function displayAnswersWith(show) {
  showAnswer = show;
}

export function beginNavigation(tab) {
  tab.navGen += 1;
  tab.navError = null;
  return tab.navGen;
}

export function isCurrentNavigation(tab, gen) {
  return tab.navGen === gen && tabs.includes(tab);
}

// A pasted "user:password@name/path" less its user-info, which goes nowhere: not into the tab,
// the session, the history or a back-end call. Everything up to the name's last "@" is
// user-info. A password may hold "/", which would otherwise end the name early; no name holds
// ":", so a colon before the first "/" marks user-info that runs on to the next "@".
function withoutUserInfo(text) {
  const name = text.split('/', 1)[0];
  const at = name.includes('@') ? name.lastIndexOf('@') : name.includes(':') ? text.indexOf('@') : -1;
  return at < 0 ? text : withoutUserInfo(text.slice(at + 1));
}

// Splits typed text into the domain (with its scheme prefix, if any) and the path.
function splitAddress(text) {
  let rest = String(text);
  if (rest.startsWith('ipfs://')) rest = 'ipfs/' + rest.slice('ipfs://'.length);
  else if (rest.startsWith('ipns://')) rest = 'ipns/' + rest.slice('ipns://'.length);
  rest = rest.replace(/^https?:\/\//i, '');
  let prefix = '';
  const scheme = SCHEME_PREFIX_RE.exec(rest);
  if (scheme) {
    prefix = scheme[0].toLowerCase();
    rest = rest.slice(scheme[0].length);
  }
  rest = withoutUserInfo(rest);
  const slash = rest.indexOf('/');
  const name = slash > 0 ? rest.slice(0, slash) : rest;
  const path = slash > 0 ? rest.slice(slash) : '/';
  return { domain: prefix + name, path };
}

// Answers whether the page was shown (false when the navigation failed or a newer one of the tab
// took its place).
export async function navigate(domainOrPath) {
  const tab = getActiveTab() || createTab(undefined, true);
  const gen = beginNavigation(tab);
  // What is being opened, also when it came from a link, a bookmark or the session rather than
  // from typing: should it fail, the URL bar holds it for editing.
  urlBar.value = String(domainOrPath);
  const { domain, path } = splitAddress(domainOrPath);
  if (CID_V0_RE.test(domain) || CID_V1_RE.test(domain)) {
    return navigateDirect(tab, gen, {
      protocol: 'ipfs', cid: domain, path,
      tabDomain: 'ipfs/' + domain, shown: addressOf('ipfs/' + domain, path), entry: ['ipfs/' + domain, path],
    });
  }
  if (domain === 'ipfs' || domain === 'ipns') {
    const inner = path.slice(1);
    const slash = inner.indexOf('/');
    const cid = slash < 0 ? inner : inner.slice(0, slash);
    return navigateDirect(tab, gen, {
      protocol: domain, cid, path: slash < 0 ? '/' : inner.slice(slash),
      tabDomain: domainOrPath, shown: domainOrPath, entry: [domainOrPath, ''],
    });
  }
  return navigateName(tab, gen, domain, path);
}

function startLoading(tab) {
  tabsChanged();
  showInterstitial();
  announce('navigation-started', { tabId: tab.id });
  if (isActive(tab)) btnReload.disabled = false;
}

async function navigateDirect(tab, gen, direct) {
  tab.domain = direct.tabDomain;
  tab.path = '';
  tab.title = direct.cid.slice(0, 12) + '...';
  tab.isWelcome = false;
  startLoading(tab);
  try {
    const result = await invoke('fetch_direct', { protocol: direct.protocol, cid: direct.cid, path: direct.path });
    await interstitialReady;
    if (!isCurrentNavigation(tab, gen)) return dropStale();
    if (isActive(tab)) urlBar.value = direct.shown;
    if (result.title) tab.title = result.title;
    tab.favicon = result.favicon || null;
    // Nothing was resolved by a naming system.
    tab.resolvedVia = null;
    if (!await showAnswer(tab, result, gen)) return dropStale();
    pushNavHistory(tab, ...direct.entry);
    finishLoading(tab);
    return true;
  } catch (err) {
    failNavigation(tab, gen, 'Fetch Failed', err);
    return false;
  }
}

async function navigateName(tab, gen, domain, path) {
  tab.domain = domain;
  tab.path = path;
  tab.title = domain;
  tab.isWelcome = false;
  startLoading(tab);
  try {
    const result = await invoke('navigate_to_domain', { domain, path });
    await interstitialReady;
    if (!isCurrentNavigation(tab, gen)) return dropStale();
    if (isActive(tab)) urlBar.value = addressOf(domain, path);
    if (result.title && !/^\/ip[fn]s\//.test(result.title)) tab.title = result.title;
    if (result.system) tab.resolvedVia = result.system;
    tab.favicon = faviconOf(result);
    if (!await showAnswer(tab, result, gen)) return dropStale();
    pushNavHistory(tab, domain, path);
    finishLoading(tab);
    return true;
  } catch (err) {
    if (err && typeof err === 'object' && err.stage === 'fetch') {
      failContentFetch(tab, gen, domain, err);
      return false;
    }
    if (isCurrentNavigation(tab, gen)) {
      tab.resolvedVia = null;
      if (isActive(tab)) updateResolverBadge();
    }
    failNavigation(tab, gen, 'Resolution Failed', err);
    return false;
  }
}

// A newer navigation of the tab, or its closing, made this one stale: it only lifts the blur.
function dropStale() {
  hideInterstitial();
  return false;
}

// A page without an icon of its own shows none, not the icon of the tab's previous page. An
// agent's icon comes from its manifest and is shown only when it is an https URL.
function faviconOf(result) {
  if (result.agent) {
    const { icon } = result.agent;
    return typeof icon === 'string' && /^https:\/\//i.test(icon) ? icon : DEFAULT_AGENT_ICON;
  }
  return result.favicon || null;
}

// The bookmark star follows the load of the active tab's content (its "load" announcement).
function finishLoading(tab) {
  tabsChanged();
  hideInterstitial();
  if (isActive(tab)) {
    updateNavButtons();
    updateResolverBadge();
  }
  saveSession();
}

export function showInterstitial() {
  contentArea.classList.add('resolving');
  interstitialReady = new Promise((resolve) => setTimeout(resolve, BLUR_IN_MS));
}

export function hideInterstitial() {
  return interstitialReady.then(() => contentArea.classList.remove('resolving'));
}

export function updateResolverBadge() {
  const system = getActiveTab()?.resolvedVia;
  const label = system ? RESOLVER_LABELS[system] : null;
  resolverBadge.classList.toggle('hidden', !label);
  resolverBadge.textContent = label || '';
  resolverBadge.title = label ? `Resolved via ${system}` : '';
}

export function updateNavButtons() {
  const tab = getActiveTab();
  btnBack.disabled = !tab || !canGoBack(tab);
  btnForward.disabled = !tab || !canGoForward(tab);
}

// A failed tab shows the failure, not the icon of the page or agent it showed before.
export function failNavigation(tab, gen, title, err, opts = {}) {
  hideInterstitial();
  if (!isCurrentNavigation(tab, gen)) return;
  tab.navError = { title, message: messageOf(err), hint: opts.hint ?? null, detail: opts.detail ?? null };
  tab.favicon = null;
  tabsChanged();
  announce('navigation-failed', { tabId: tab.id });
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

export function openInNewTab(address) {
  createTab(undefined, true);
  return navigate(address);
}

// A name resolved afresh: the back end forgets what it knew of it first.
export async function reloadByName(tab) {
  try {
    await invoke('clear_domain_cache', { domain: tab.domain });
  } catch (err) {
    console.warn('clear_domain_cache', err);
  }
  return navigate(addressOf(tab.domain, tab.path));
}

// A tab the session brought back loads once it is first shown; the active tab's badge and
// buttons follow it.
export function wireNavigation() {
  follow('restored-tab-shown', ({ tabId }) => {
    const tab = tabById(tabId);
    navigate(addressOf(tab.domain, tab.path));
  });
  follow('active-tab-changed', ({ reason }) => {
    if (reason === 'load') return;
    updateNavButtons();
    updateResolverBadge();
  });
}
