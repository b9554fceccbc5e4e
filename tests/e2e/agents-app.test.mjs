// The agents drawer and strip in the real program under Xvfb. First, installed agents and a
// drawer left open and pinned are seeded in the stores; at launch the strip shows them and the
// drawer comes back on its agent without calling it; the agent key closes and reopens it, and
// only the reopening by the user asks the agent for its tools. Then the whole road with real
// agents: a kiv name on a local EVM whose records name an MCP server and an A2A agent on
// loopback is typed, its card installed, its tools run and a message sent, and after a restart
// the pinned drawer comes back without a request to either. Checked by the program's log, the
// store files, what the peers received and pixel probes; screenshots are kept in
// build/artifacts/agents/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  root, x, until, click, screenshot, onScreen, pixel, line, near, browsingSetUp, windowOf, titleBar, ended, geometry,
  boxOf, centreOf, typeInUrlBar, difference, BORDER, TAB_BAR, TOOLBAR,
} from './app-harness.mjs';
import { startNodePeer } from './agents-fixtures.mjs';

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
const poll = () => screenshot(join(tmpdir(), `nerim-agents-poll-${process.pid}.png`));
const key = (keys) => x('xdotool', 'key', '--clearmodifiers', keys);
const store = (home, file) => JSON.parse(readFileSync(join(home, 'data', 'ai.nerim.browser', file), 'utf8'));
// The store file, or null while the program has not written it yet.
const storeOrNull = (home, file) => {
  try {
    return store(home, file);
  } catch {
    return null;
  }
};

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

// The primary buttons' grey, the image tool's magenta and the badge service's amber; the card's
// text and muted text (the ".kiv" of its name).
const BUTTON = [0xb0, 0xb0, 0xb0];
const TEXT = [0xe8, 0xe8, 0xe8];
const MUTED = [0x88, 0x88, 0x88];
const MAGENTA = [0xff, 0x00, 0xff];
const AMBER = [0xff, 0xab, 0x00];
// The fill the desktop theme gives a select that the engine draws itself.
const THEME_WHITE = [0xf4, 0xf4, 0xf4];
// Places in the 380 px drawer open on an agent: the first tool row, the link from a tool's form
// back to the list, the Skills view's tab and the pin button of its header.
const ECHO_ROW = [PAGE_WIDTH - 190, 313];
const ALL_TOOLS = [688, 280];
const SKILLS_TAB = [739, 235];
const PIN = [961, 95];

test('a kiv agent found, installed and used in the real window, and restored after a restart without a request', async (t) => {
  const [mcp, a2a] = await Promise.all([
    startNodePeer('tests/mcp/sdk_server.mjs', ['--tools', 'image']),
    startNodePeer('tests/a2a/a2a_peer.mjs', ['card']),
  ]);
  t.after(() => Promise.all([mcp.stop(), a2a.stop()]));
  const specDir = mkdtempSync(join(tmpdir(), 'nerim-agents-chain-'));
  t.after(() => rmSync(specDir, { recursive: true, force: true }));
  const spec = join(specDir, 'spec.json');
  writeFileSync(spec, JSON.stringify({ names: [{ name: 'myagent.kiv', owner: 1, endpoints: { mcp: mcp.info.url, a2a: `${a2a.info.origin}/` } }] }));
  const chain = await startNodePeer('tests/evm/kiv_chain.mjs', [spec]);
  t.after(() => chain.stop());
  const endpoints = join(specDir, 'endpoints.json');
  const { home, launch, peers } = await browsingSetUp(t, { artifacts, name: 'agents-flow', env: { NERIM_TEST_ENDPOINTS: endpoints } });
  writeFileSync(endpoints, JSON.stringify({ ...peers.endpoints, kiv_rpc_urls: [chain.info.url], kiv_registry: chain.info.registry }));

  let app = launch();
  let id = await windowOf(app);
  const at = (place) => onScreen(id, place);
  const called = (cmd) => app.output.includes(`bridge: command ${cmd}`);
  const page = () => {
    const g = geometry(id);
    return { left: g.x + BORDER, top: g.y + BORDER, right: g.x + BORDER + PAGE_WIDTH - 1, bottom: g.y + g.height - BORDER - 1 };
  };
  const drawer = () => ({ ...page(), left: page().right - 380, top: page().top + TAB_BAR + TOOLBAR });
  // The toolbar's right half, where the strip of installed agents sits.
  const strip = () => ({ left: page().left + PAGE_WIDTH / 2, right: page().right, top: page().top + TAB_BAR, bottom: page().top + TAB_BAR + TOOLBAR - 1 });

  // 1. The typed name shows its agent card, with its install button.
  typeInUrlBar(id, 'myagent.kiv');
  await until('the card', () => app.output.includes('nav: domain=myagent.kiv '), 30000);
  const card = { ...page(), top: page().top + TAB_BAR + TOOLBAR };
  const install = await until('the install button', () => boxOf(poll(), BUTTON, card, 40), 20000);
  shot('flow-card');

  // 2. Installed after its confirmation: the drawer opens on it and lists its tools.
  click(centreOf(install));
  // Keys go to the confirmation only once it shows: its own button, below the card's.
  await until('the confirmation', () => boxOf(poll(), BUTTON, { ...card, top: install.bottom + 10 }, 40), 20000);
  await sleep(300);
  shot('flow-confirm');
  key('Tab');
  key('Return');
  await until('the agent installed', () => storeOrNull(home, 'agents.json')?.agents?.some((a) => a.name === 'myagent.kiv'), 20000);
  await until('the tools listed', async () => (await mcp.get('/control/counts'))['tools/list'] >= 1, 20000);
  await until('the drawer open in its lane', () => near(pixel(poll(), ...at(IN_DRAWER)), DRAWER_BG), 20000);
  await sleep(1000);
  const installed = shot('flow-installed');
  assert.ok(boxOf(poll(), AMBER, strip(), 10), 'the strip shows the agent\u2019s badge');
  // Beside the open drawer, the card's heading keeps the name on one line, its muted ".kiv" after
  // the label (broken inside the label, the rest of it and ".kiv" would make a second line).
  const tile = boxOf(installed, AMBER, { ...card, right: drawer().left - 1 }, 60);
  const nameZone = { left: tile.right + 1, right: tile.right + 200, top: tile.top - 10, bottom: tile.top + 40 };
  const [label, suffix] = [boxOf(installed, TEXT, nameZone), boxOf(installed, MUTED, nameZone)];
  const oneLine = (top, bottom) => bottom - top < 28;
  assert.ok(label && suffix && oneLine(label.top, label.bottom) && oneLine(label.top, suffix.bottom) && suffix.right > label.right + 10,
    `the name on one line: ${JSON.stringify({ label, suffix })} (${installed})`);

  // 3. A tool run from its form with Ctrl+Enter reaches the server with the typed value; back in
  //    the list, the image tool's square shows in the drawer.
  // A tool's form is open once its Run button shows (the list has no such button).
  const formOpen = (what) => until(what, () => boxOf(poll(), BUTTON, drawer(), 30), 20000);
  click(at(ECHO_ROW));
  await formOpen('the echo form');
  x('xdotool', 'type', '--delay', '15', 'hello from the window');
  key('ctrl+Return');
  const echoed = { name: 'echo', arguments: { message: 'hello from the window' } };
  // A loaded machine may take long to send it; if it never comes, say what the server did get.
  let calls = [];
  await until('the echo call', async () => (calls = await mcp.get('/control/calls')).some((c) => JSON.stringify(c) === JSON.stringify(echoed)), 60000)
    .catch((e) => { shot('flow-echo-missing'); throw new Error(`${e.message}; the server got ${JSON.stringify(calls)}`); });
  await sleep(500);
  shot('flow-echo');
  click(at(ALL_TOOLS));
  await sleep(300);
  for (let i = 0; i < 4; i += 1) key('Down');
  key('Return');
  await formOpen('the image form');
  key('ctrl+Return');
  const square = await until('the image in the drawer', () => boxOf(poll(), MAGENTA, drawer(), 20), 20000);
  shot('flow-image');
  assert.ok(square.right - square.left >= 40 && square.bottom - square.top >= 40, `the image shows whole: ${JSON.stringify(square)}`);
  assert.deepEqual((await mcp.get('/control/calls')).map((c) => c.name), ['echo', 'image']);

  // 4. A message sent from Skills reaches the A2A agent, and the reply shows under it.
  click(at(SKILLS_TAB));
  await until('the A2A card', async () => (await a2a.get('/requests')).some((r) => r.includes('agent-card.json')), 20000);
  await formOpen('the send form');
  await sleep(500);
  const beforeReply = shot('flow-skills');
  // The Skill list is drawn in the drawer's colours, not white under its light text.
  assert.equal(boxOf(beforeReply, THEME_WHITE, drawer(), 40), null, 'a white control in the drawer');
  key('Tab');
  key('Tab');
  x('xdotool', 'type', '--delay', '15', 'hello agent');
  key('ctrl+Return');
  await until('the message received', async () => (await a2a.get('/received')).some((m) => m.text === 'hello agent'), 20000);
  await until('the reply shown', () => difference(beforeReply, poll(), drawer()) > 200, 20000);
  await sleep(500);
  shot('flow-reply');

  // 5. Pinned, the drawer comes back after a restart on the agent, offering its tools, and
  //    neither agent hears from the program.
  click(at(PIN));
  await until('the pinned drawer saved', () => storeOrNull(home, 'session.json')?.sidePanel?.pinned === true, 20000);
  click(titleBar(id).close);
  await ended(app);
  const heard = async () => [await mcp.get('/control/counts'), await a2a.get('/requests'), await a2a.get('/received')];
  const before = await heard();
  app = launch();
  id = await windowOf(app);
  await until('the drawer restored', () => near(pixel(poll(), ...at(IN_DRAWER)), DRAWER_BG), 20000);
  await until('"Show tools" offered', () => boxOf(poll(), BUTTON, drawer(), 40), 20000);
  await sleep(2000);
  const file = shot('flow-restored');
  assert.ok(boxOf(file, AMBER, strip(), 10), 'the strip shows the badge after the restart');
  assert.deepEqual(await heard(), before, 'no request reached the agents at launch');
  for (const cmd of ['agent_mcp_list_tools', 'agent_a2a_card', 'agent_a2a_send', 'touch_agent']) assert.equal(called(cmd), false, `${cmd} at launch`);
});
