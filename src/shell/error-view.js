// The error view over the content area: a failed navigation of the active tab, or a file that
// could not be read or written, with its hint and a Retry of the tab's address.

import { byId } from './elements.js';
import { follow } from './events.js';
import { chosenHint } from './failure-hints.js';
import { navigate } from './navigation.js';
import { hideContentWebview } from './placement.js';
import { addressOf, getActiveTab, isActive, tabById } from './tabs.js';
import { escapeHtml } from './text.js';

const errorView = byId('error-overlay');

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

// The failure of the tab's last navigation (its `navError`).
export function showNavigationError(tab) {
  const failed = tab.navError;
  showError(failed.title, failed.message, failed.hint, failed.detail, { navigation: true });
}

export function hideError() {
  errorView.classList.add('hidden');
}

export function isErrorShown() {
  return !errorView.classList.contains('hidden');
}

// Only the active tab's navigations show here: a new one takes its tab's error away.
export function wireErrorView() {
  follow('navigation-started', ({ tabId }) => {
    const tab = tabById(tabId);
    if (tab && isActive(tab)) hideError();
  });
  follow('navigation-failed', ({ tabId }) => {
    const tab = tabById(tabId);
    if (tab && isActive(tab)) showNavigationError(tab);
  });
}
