// The toolbar's strip of installed agents: the first few, each with its icon and, when verified,
// a dot; a click opens the agent in the drawer, or closes the drawer that shows it.

import { byId } from '../shell/elements.js';
import { closeAgentDrawer } from './drawer.js';
import { el, clear, iconImg, text, trustLabel } from './lib.js';
import { openAgentPanel } from './panel.js';
import { effectiveState, shownOpen, state } from './panel-state.js';

const STRIP_MAX = 6;

const strip = byId('agent-strip');

function drawStrip() {
  clear(strip);
  strip.classList.toggle('hidden', state.installed.length === 0);
  for (const agent of state.installed.slice(0, STRIP_MAX)) {
    const trust = effectiveState(agent);
    const label = `${text(agent.display_name) ?? agent.name}, ${trustLabel(trust).toLowerCase()}`;
    strip.append(el('button', {
      type: 'button', class: 'agent-strip-btn', 'data-agent': agent.name, title: label, 'aria-label': label,
      'aria-pressed': 'false',
      onclick: () => {
        if (shownOpen() && state.route === 'agent' && state.current === agent.name) closeAgentDrawer();
        else openAgentPanel(agent.name);
      },
    }, [iconImg(agent, 'agent-strip-icon'), trust === 'verified' ? el('span', { class: 'agent-strip-dot' }) : null]));
  }
  markShown();
}

// The button of the agent the open drawer shows is pressed.
function markShown() {
  const shown = shownOpen() && state.route === 'agent' ? state.current : null;
  for (const button of strip.querySelectorAll('.agent-strip-btn')) {
    button.setAttribute('aria-pressed', String(button.dataset.agent === shown));
  }
}

export const stripView = { draw: drawStrip, markShown };
