// The agent views wired into the page: the drawer's frame, the views of its panel registered
// with it, the page values, and the drawer brought back as it was left (pinned open, on its
// agent) without a request to the agent.

import { aboutView } from './about.js';
import {
  agentDrawerReady, drawerBack, drawerBody, onAgentDrawerChange, onAgentDrawerOpenRequest, openAgentDrawer,
  setShownAgentProvider, wireAgentDrawer,
} from './drawer.js';
import { homeView } from './list.js';
import { requestContext, wirePageValues } from './page-values.js';
import { keepScroll, refreshAgentStrip, reopen, showAgent, showList } from './panel.js';
import { agentNamed, shownOpen, state } from './panel-state.js';
import { skillsView } from './skills.js';
import { stripView } from './strip.js';
import { toolsView } from './tools.js';
import { registerView } from './views.js';

export function wireAgents() {
  wireAgentDrawer();
  registerView('home', homeView);
  registerView('strip', stripView);
  registerView('tools', toolsView);
  registerView('skills', skillsView);
  registerView('about', aboutView);
  onAgentDrawerOpenRequest(reopen);
  setShownAgentProvider(() => (state.route === 'agent' ? state.current : null));
  onAgentDrawerChange(() => {
    stripView.markShown();
    if (shownOpen()) requestContext();
  });
  drawerBack.addEventListener('click', () => showList({ focus: true }));
  drawerBody.addEventListener('scroll', keepScroll);
  wirePageValues();
  refreshAgentStrip();
  agentDrawerReady.then(async (restored) => {
    if (!restored.open) return;
    if (!state.loaded) await refreshAgentStrip();
    openAgentDrawer({ focus: false });
    if (restored.agent && agentNamed(restored.agent)) showAgent(restored.agent, { restored: true });
    else showList({ focus: false });
  });
}
