// The page's keyboard shortcuts.

import { invoke } from './bridge.js';

// The engine's developer-tools keys are off; the page asks the back end itself.
export function wireKeys() {
  document.addEventListener('keydown', (e) => {
    const devtools = e.key === 'F12' || (e.ctrlKey && e.shiftKey && e.key.toUpperCase() === 'I');
    if (!devtools) return;
    e.preventDefault();
    invoke('toggle_devtools').catch(() => {});
  });
}
