// The window's own buttons in the title bar.

import { nerim } from './bridge.js';
import { byId } from './elements.js';

export function wireWindowControls() {
  byId('btn-minimize').addEventListener('click', () => nerim.window.minimize());
  byId('btn-maximize').addEventListener('click', () => nerim.window.toggle_maximize());
  byId('btn-close').addEventListener('click', () => nerim.window.close());
}
