// The agents drawer and strip in the real program under Xvfb: installed agents and a drawer left
// open and pinned are seeded in the stores; at launch the strip shows them and the drawer comes
// back on its agent without calling it; the agent key closes and reopens it, and only the
// reopening by the user asks the agent for its tools. Checked by the program's log, the store
// files and pixel probes; screenshots are kept in build/artifacts/agents/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  root, x, until, click, screenshot, onScreen, pixel, line, near, browsingSetUp, windowOf, TAB_BAR, TOOLBAR,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/agents');

// Places on the shell page of the 1024 x 768 window (its style sheet; the page is 1016 wide).
const PAGE_WIDTH = 1016;
const URL_BAR = [400, TAB_BAR + TOOLBAR / 2];
const IN_DRAWER = [PAGE_WIDTH - 190, 700];
const IN_PAGE = [200, 700];
// The drawer's and the new-tab page's backgrounds; the row through the verified dot of a strip
// icon, whose centre lies 8 px above the bottom edge of the toolbar's strip buttons.
const DRAWER_BG = [0x1a, 0x1a, 0x1a];
const PAGE_BG = [0x14, 0x14, 0x14];
const DOT_ROW = TAB_BAR + (TOOLBAR - 32) / 2 + 32 - 8;

let step = 0;
const shot = (name) => screenshot(join(artifacts, `${String(++step).padStart(2, '0')}-${name}.png`));
const key = (keys) => x('xdotool', 'key', '--clearmodifiers', keys);
const store = (home, file) => JSON.parse(readFileSync(join(home, 'data', 'ai.nerim.browser', file), 'utf8'));

function agent(name, order, endpoint) {
  const now = Date.now();
  return {
    name, label: name.split('.')[0], display_name: `${name} agent`, description: 'A seeded agent', icon: null,
    endpoints: [{ protocol: 'mcp', url: endpoint }], manifest_status: 'verified', verified: true, manifest_uri: null,
    resolved_via: 'kiv', installed_at: now, last_used: 0, last_refreshed: now, order,
  };
}

test('installed agents in the strip, the pinned drawer restored without agent traffic, the agent key', async (t) => {
  const { home, launch, peers } = await browsingSetUp(t, { artifacts, name: 'agents' });
  const storeDir = join(home, 'data', 'ai.nerim.browser');
  mkdirSync(storeDir, { recursive: true });
  // The agent's endpoint is a loopback address nothing listens on: a call fails, but is logged.
  const endpoint = 'http://127.0.0.1:9/mcp';
  writeFileSync(join(storeDir, 'agents.json'), JSON.stringify({ agents: [agent('demo.kiv', 0, endpoint), agent('other.kiv', 1, endpoint)] }));
  writeFileSync(join(storeDir, 'session.json'), JSON.stringify({ sidePanel: { open: true, pinned: true, width: 380, agent: 'demo.kiv' } }));
  assert.ok(peers);

  const app = launch();
  const id = await windowOf(app);
  const at = (place) => onScreen(id, place);
  const called = (cmd) => app.output.includes(`bridge: command ${cmd}`);
  await until('the drawer state and the agents asked for', () => called('get_side_panel') && called('get_installed_agents'));
  const poll = join(tmpdir(), `nerim-agents-poll-${process.pid}.png`);
  const drawerShows = (bg) => near(pixel(screenshot(poll), ...at(IN_DRAWER)), bg);
  await until('the drawer open in its lane', () => drawerShows(DRAWER_BG), 20000);
  await sleep(500);

  let file = shot('restored');
  assert.ok(near(pixel(file, ...at(IN_PAGE)), PAGE_BG), 'the page beside it');
  const [left, row] = at([PAGE_WIDTH / 2, DOT_ROW]);
  // The small round dot is drawn smoothed: any clearly green pixel on its row counts.
  const green = ([, [r, g, b]]) => g > 180 && r < 110 && b < 150;
  assert.ok(line(file, { row, from: left, length: PAGE_WIDTH / 2 }).some(green), 'a verified agent shows its dot in the strip');
  for (const cmd of ['agent_mcp_list_tools', 'agent_a2a_card', 'touch_agent']) assert.equal(called(cmd), false, `${cmd} at launch`);

  // The agent key closes the drawer, pinned or not, and the closed state is saved.
  click(at(URL_BAR));
  key('ctrl+shift+a');
  await until('the drawer closed', () => drawerShows(PAGE_BG), 20000);
  shot('closed');
  await until('the closed drawer saved', () => store(home, 'session.json').sidePanel?.open === false);

  // Reopened by the user, it shows the agent again and lists its tools.
  key('ctrl+shift+a');
  await until('the tools asked for', () => called('agent_mcp_list_tools'), 20000);
  await until('the agent used', () => store(home, 'agents.json').agents.find((a) => a.name === 'demo.kiv').last_used > 0);
  await until('the drawer open again', () => drawerShows(DRAWER_BG), 20000);
  shot('reopened');
});
