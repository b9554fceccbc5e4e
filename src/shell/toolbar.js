// The toolbar: the URL form, the new-tab button, back, forward and reload.

import { goBack, goForward } from './back-forward.js';
import { btnBack, btnForward, btnReload, byId, urlBar } from './elements.js';
import { navigateFromUrlBar } from './page-focus.js';
import { reloadActiveTab } from './reload.js';
import { hideAutocomplete } from './suggestions.js';
import { createTab } from './tabs.js';

// Pressing a control never reaches the tab bar's drag region nor the page's outside-press check.
export function keepPressesOnControls() {
  const controls = document.querySelectorAll(
    '#tab-bar button, #toolbar button, #url-bar, .dropdown-panel, #agent-strip');
  for (const control of controls) {
    control.setAttribute('data-nerim-no-drag', '');
    control.addEventListener('mousedown', (e) => e.stopPropagation());
  }
}

export function wireToolbar() {
  byId('url-form').addEventListener('submit', (e) => {
    e.preventDefault();
    hideAutocomplete();
    const text = urlBar.value.trim();
    if (text) navigateFromUrlBar(text);
  });
  byId('btn-new-tab').addEventListener('click', () => {
    createTab(undefined, true);
    urlBar.focus();
  });
  btnBack.addEventListener('click', goBack);
  btnForward.addEventListener('click', goForward);
  btnReload.addEventListener('click', () => { reloadActiveTab(); });
}
