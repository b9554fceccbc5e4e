// Removing an installed agent, from its row in the list or from its About view. Nothing is sent
// to the agent; a removal the store refuses keeps the agent, its session and the view as they
// were, and says so.

import { invoke } from '../shell/bridge.js';
import { getActiveTab } from '../shell/tabs.js';
import { syncAgentInstallState } from './card.js';
import { announceInDrawer as announce, drawerBody, focusDrawerHeading } from './drawer.js';
import { errorText } from './lib.js';
import { focusRow, refreshAgentStrip, showList } from './panel.js';
import { dispose, sessions, state } from './panel-state.js';
import { setBanner } from './session.js';
import { view } from './views.js';

export async function removeAgent(name) {
  const position = state.installed.findIndex((agent) => agent.name === name);
  try {
    await invoke('uninstall_agent', { name });
  } catch (err) {
    // The store still holds the agent: keep it, its session and the view, and say so.
    const message = `Couldn’t remove ${name}. ${errorText(err)}`;
    console.warn('uninstall_agent', err);
    const s = sessions.get(name);
    if (s) {
      s.confirmUninstall = false;
      setBanner(s, { kind: 'error', text: message });
      if (s.slots && s.view === 'about') view('about').draw(s);
    }
    if (state.route === 'home') {
      state.listConfirm = null;
      state.listBanner = message;
      view('home').draw();
      focusRow(name);
    }
    announce(message);
    return;
  }
  const s = sessions.get(name);
  if (s) dispose(s);
  if (state.current === name) state.current = null;
  if (state.homeFocus === name) state.homeFocus = null;
  state.listConfirm = null;
  await refreshAgentStrip();
  const active = getActiveTab();
  if (active?.displayMode === 'agent') syncAgentInstallState(active);
  showList({ focus: false });
  const rows = [...drawerBody.querySelectorAll('.agent-list-row')];
  const row = rows[Math.min(position, rows.length - 1)];
  if (row) row.focus();
  else focusDrawerHeading();
  announce(`Removed ${name}`);
}
