// The agents drawer's contents in headless Chromium with a fake back end: the strip and the
// list of installed agents, adding an agent by name, the views of one agent, tool forms with
// page values, the call gate of a trust downgrade, snapshot refreshes, removal, calls that
// finish after their agent went, and agent texts that try to become markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage, argsOfCalls } from './shell-page-harness.mjs';
import {
  answer, failWith, held, settle, until, manifest, installedAgent, agentStore, agentCalls, AGENT_TRAFFIC, MCP_URL, A2A_URL,
} from './agents-fixtures.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

const TOOLS = {
  protocol_version: '2025-06-18',
  server: { name: 'demo-server', version: '1.2.0' },
  tools: [
    { name: 'echo', title: 'Echo', description: 'Says it back', input_schema: { type: 'object', properties: { message: { type: 'string' } }, required: ['message'] } },
    { name: 'lookup', input_schema: { properties: { domain: { type: 'string' }, limit: { type: 'integer' } } }, annotations: { readOnlyHint: false } },
    { name: 'flags', input_schema: { properties: { loud: { type: 'boolean' } } } },
    { name: 'ping', input_schema: { type: 'object' } },
    {
      name: 'page', input_schema: {
        properties: { Page_URL: { type: 'string' }, name: { type: 'string' }, query: { type: 'string' }, site: { type: 'string' } },
      },
    },
  ],
};

const CARD = {
  name: 'Demo', description: 'A2A side', rpc_url: 'https://a2a.demo.test/rpc', raw_kind: 'a2a',
  skills: [{ id: 'qa', name: 'Questions' }, { id: 'sum' }], card_url: 'https://a2a.demo.test/.well-known/agent-card.json',
};

async function panelPage(agents, handlers = {}) {
  const page = await startedShellPage(context, {
    get_side_panel: answer(null),
    ...agentStore(agents),
    agent_mcp_list_tools: answer(TOOLS),
    agent_a2a_card: answer(CARD),
    ...handlers,
  });
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  await until(page, (n) => document.querySelectorAll('#agent-strip .agent-strip-btn').length === n, Math.min(agents.length, 6));
  return page;
}

const texts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
const viewTabs = (page) => texts(page, '#agent-panel [role="tab"]');
const bannerTexts = (page) => texts(page, '#agent-panel .agent-banner-slot .agent-banner-text');
const openAgent = (page, name) => page.click(`#agent-strip [data-agent="${name}"]`);

async function openTool(page, name) {
  await page.click(`#agent-panel .agent-tool-row[data-tool="${name}"]`);
  await until(page, (name) => document.querySelector(`#agent-panel .agent-tool[data-tool="${name}"]`)?.isConnected, name);
}

test('the strip shows six of seven agents; a click opens an agent, a second click closes the drawer', async () => {
  const agents = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((l, i) => installedAgent(`${l}.kiv`, { manifest_status: i === 1 ? 'unverified' : 'verified' }));
  const page = await panelPage(agents);
  const strip = await page.evaluate(() => [...document.querySelectorAll('#agent-strip .agent-strip-btn')].map((b) => [b.getAttribute('aria-label'), Boolean(b.querySelector('.agent-strip-dot'))]));
  assert.deepEqual(strip.slice(0, 2), [['a agent, verified by owner', true], ['b agent, unverified', false]]);
  assert.equal(strip.length, 6);
  await page.click('#btn-agents');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-list-row').length === 7);
  await openAgent(page, 'c.kiv');
  await until(page, () => document.getElementById('agent-panel-title').textContent === 'c.kiv');
  assert.equal(await page.getAttribute('#agent-strip [data-agent="c.kiv"]', 'aria-pressed'), 'true');
  assert.deepEqual(await argsOfCalls(page, 'touch_agent'), [{ name: 'c.kiv' }]);
  await openAgent(page, 'c.kiv');
  assert.equal(await page.evaluate(() => __nerimTest.isAgentDrawerOpen()), false);
  await page.close();
});

test('adding an agent by name: the name is normalised or refused, then found, previewed and installed', async () => {
  const page = await panelPage([], {
    resolve_agent_card: `({ domain }) => {
      if (domain === 'demoagent.kiv') return { manifest: ${JSON.stringify(manifest({ manifest_status: 'unverified', verified: false }))}, system: 'kiv' };
      if (domain === 'broken.kiv') throw 'upstream exploded';
      throw 'Domain not found: ' + domain;
    }`,
  });
  await page.click('#btn-agents');
  const cases = [
    ['   ', 'Type an agent name, like demoagent.kiv.'],
    ['name.eth', 'name.eth isn’t a .kiv name. Agents have names like demoagent.kiv.'],
    ['-bad.kiv', 'That isn’t a valid .kiv name.'],
    ['a.b.kiv', 'That isn’t a valid .kiv name.'],
    ['nobody', 'No agent found at nobody.kiv.'],
    ['broken.kiv', 'Couldn’t look up broken.kiv. upstream exploded'],
  ];
  for (const [typed, error] of cases) {
    await page.fill('.agent-add-form .agent-input', typed);
    await page.press('.agent-add-form .agent-input', 'Enter');
    await until(page, (e) => document.querySelector('.agent-add-form .agent-alert')?.textContent === e, error);
  }
  for (const typed of ['DemoAgent', 'kiv://DemoAgent.KIV/path?q=1']) {
    await page.fill('.agent-add-form .agent-input', typed);
    await page.click('.agent-add-form button[type="submit"]');
    await until(page, () => document.querySelector('.agent-preview') !== null);
  }
  assert.deepEqual((await argsOfCalls(page, 'resolve_agent_card')).map((a) => a.domain),
    ['nobody.kiv', 'broken.kiv', 'demoagent.kiv', 'demoagent.kiv']);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.agent-link-btn')].some((b) => b.textContent === 'Try demoagent.kiv')), false);
  await page.click('.agent-preview button:text-is("Install")');
  assert.match(await page.textContent('.agent-preview .agent-confirm p'), /You can uninstall it from this panel at any time\.$/);
  await page.click('text=Install anyway');
  await until(page, () => document.getElementById('agent-panel-title').textContent === 'demoagent.kiv');
  assert.deepEqual((await argsOfCalls(page, 'install_agent')).map((a) => [a.name, a.system]), [['demoagent.kiv', 'kiv']]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-strip .agent-strip-btn').length), 1);
  await page.close();
});

test('views follow the endpoints; a restored drawer sends nothing until asked', async () => {
  const agents = [
    installedAgent('both.kiv'),
    installedAgent('talk.kiv', { endpoints: [{ protocol: 'a2a', url: A2A_URL }] }),
    installedAgent('site.kiv', { endpoints: [{ protocol: 'http', url: 'https://site.test/' }] }),
  ];
  const page = await panelPage(agents, { get_side_panel: answer({ open: true, pinned: true, width: 380, agent: 'both.kiv' }) });
  await until(page, () => document.querySelector('#agent-panel .agent-view-pane[data-view="tools"]:not([hidden]) button')?.textContent === 'Show tools');
  assert.match(await page.textContent('#agent-panel .agent-view-pane[data-view="tools"]'), /nothing is sent to the agent at launch/);
  assert.deepEqual(await agentCalls(page, [...AGENT_TRAFFIC, 'touch_agent']), [], 'nothing at launch');
  await page.click('text=Show tools');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  assert.deepEqual(await agentCalls(page, AGENT_TRAFFIC), [{ cmd: 'agent_mcp_list_tools', args: { url: MCP_URL } }]);
  assert.equal(await page.textContent('#agent-panel .agent-server'), 'Server: demo-server 1.2.0 · MCP 2025-06-18');
  assert.deepEqual(await viewTabs(page), ['Tools', 'Skills', 'About']);

  await openAgent(page, 'talk.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-skill-row').length === 2);
  assert.deepEqual(await viewTabs(page), ['Skills', 'About']);
  assert.equal(await page.textContent('#agent-panel .agent-view-pane[data-view="skills"] p'), '2 skills from the agent’s A2A card');
  await openAgent(page, 'site.kiv');
  await until(page, () => document.getElementById('agent-panel-title').textContent === 'site.kiv');
  assert.deepEqual(await viewTabs(page), ['About']);
  await page.focus('#agent-panel [role="tab"]');
  await page.click('#agent-panel-back');
  await until(page, () => document.activeElement?.dataset?.agent === 'site.kiv');
  await page.close();
});

test('an agent without a description or a naming system shows neither, not the word "null"', async () => {
  const page = await panelPage([installedAgent('bare.kiv', { description: null, resolved_via: null, display_name: null })]);
  await openAgent(page, 'bare.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  await page.click('#agent-panel [role="tab"][data-view="about"]');
  await until(page, () => document.querySelector('#agent-panel .agent-view-pane[data-view="about"] .agent-facts') !== null);
  const shown = await page.evaluate(() => ['.agent-session-head', '.agent-hero', '.agent-view-pane[data-view="about"]']
    .map((part) => document.querySelector(`#agent-panel ${part}`).textContent));
  assert.deepEqual(shown.filter((t) => /null/.test(t)), [], shown.join(' | '));
  await page.close();
});

test('tool forms: key hints, running with Ctrl+Enter, one call at a time, and errors in the list and the result', async () => {
  const page = await panelPage([installedAgent('demo.kiv')], { agent_mcp_call_tool: held('agent_mcp_call_tool') });
  await openAgent(page, 'demo.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  const hints = {};
  for (const tool of ['echo', 'lookup', 'flags', 'ping']) {
    await openTool(page, tool);
    hints[tool] = await page.textContent(`#agent-panel .agent-tool[data-tool="${tool}"] .agent-key-hint`);
    await page.click(`#agent-panel .agent-tool[data-tool="${tool}"] .agent-back-tools`);
  }
  assert.deepEqual(hints, { echo: 'Ctrl+Enter to run', lookup: 'Press Enter to run', flags: 'Ctrl+Enter to run', ping: '' });
  // Opened from the keyboard, the form waits for its values: the Enter that opened it runs nothing.
  await page.focus('#agent-panel .agent-tool-row[data-tool="lookup"]');
  await page.keyboard.press('Enter');
  await until(page, () => document.activeElement?.closest('.agent-field')?.dataset.field === 'domain');
  await page.waitForTimeout(300);
  assert.deepEqual(await argsOfCalls(page, 'agent_mcp_call_tool'), []);
  assert.match(await page.textContent('#agent-panel .agent-tool[data-tool="lookup"]'), /This tool may change things on the agent’s side\./);
  await page.click('#agent-panel .agent-back-tools');
  await openTool(page, 'ping');
  assert.match(await page.textContent('#agent-panel .agent-tool[data-tool="ping"]'), /This tool takes no arguments\./);
  await page.click('#agent-panel .agent-back-tools');

  await openTool(page, 'echo');
  await page.keyboard.press('Control+Enter');
  assert.equal(await page.textContent('#agent-panel .agent-tool[data-tool="echo"] .agent-field-error'), 'Required');
  await page.type('#agent-panel .agent-tool[data-tool="echo"] textarea', 'hi there');
  await page.keyboard.press('Control+Enter');
  await until(page, () => document.querySelector('#agent-panel .agent-run').textContent === 'Running…');
  await page.keyboard.press('Control+Enter');
  await settle(page, 'agent_mcp_call_tool', { content: [{ type: 'text', text: 'hi there' }], is_error: false });
  await until(page, () => document.querySelector('#agent-panel .agent-result-title')?.textContent === 'Result');
  assert.deepEqual(await argsOfCalls(page, 'agent_mcp_call_tool'), [{ url: MCP_URL, name: 'echo', arguments: { message: 'hi there' } }],
    'a second run while one is running sends nothing');
  await page.keyboard.press('Control+Enter');
  await settle(page, 'agent_mcp_call_tool', { kind: 'http', message: 'Internal Server Error', status: 500 }, { fail: true });
  await until(page, () => document.querySelector('#agent-panel .agent-result-error') !== null);
  assert.equal(await page.textContent('#agent-panel .agent-result-error'), 'The agent answered with an HTTP error. (Internal Server Error, HTTP 500)');

  await page.close();
});

test('a failed tool list shows its sentence, Retry and Reset session; Skills failures and sending', async () => {
  const page = await panelPage([installedAgent('demo.kiv')], {
    agent_mcp_list_tools: failWith({ kind: 'blocked_url', message: 'Plain http is only allowed for loopback hosts' }),
    agent_a2a_card: failWith('Bad URL: relative URL without a base'),
    agent_a2a_send: answer({ texts: ['pong'], raw: { kind: 'message' } }),
  });
  await openAgent(page, 'demo.kiv');
  await until(page, () => document.querySelector('#agent-panel .agent-error-box') !== null);
  assert.equal(await page.textContent('#agent-panel .agent-error-box .agent-banner'),
    'NERIM only talks to agents over https (plain http is allowed for localhost). (Plain http is only allowed for loopback hosts)');
  await page.click('text=Reset session');
  await until(page, () => window.__fakeBackEnd.calls.filter((c) => c.cmd === 'agent_mcp_list_tools').length === 2);
  assert.deepEqual((await agentCalls(page, AGENT_TRAFFIC)).map((c) => c.cmd),
    ['agent_mcp_list_tools', 'agent_mcp_reset_session', 'agent_mcp_list_tools']);

  await page.click('#agent-panel [role="tab"][data-view="skills"]');
  await until(page, () => document.querySelector('#agent-panel .agent-view-pane[data-view="skills"] .agent-error-box') !== null);
  assert.equal(await page.textContent('#agent-panel .agent-view-pane[data-view="skills"] .agent-banner'), 'Bad URL: relative URL without a base');
  await page.evaluate((card) => { window.__fakeBackEnd.handlers.agent_a2a_card = () => card; }, CARD);
  await page.click('#agent-panel .agent-view-pane[data-view="skills"] button:text-is("Retry")');
  await until(page, () => document.querySelector('#agent-panel .agent-send') !== null);
  await page.selectOption('#agent-panel .agent-send select', 'qa');
  await page.click('#agent-panel .agent-send button[type="submit"]');
  assert.deepEqual(await argsOfCalls(page, 'agent_a2a_send'), [], 'an empty message sends nothing');
  await page.fill('#agent-panel .agent-send textarea', '  ping  ');
  await page.keyboard.press('Control+Enter');
  await until(page, () => document.querySelector('#agent-panel .agent-send .agent-result-title')?.textContent === 'Reply');
  assert.deepEqual(await argsOfCalls(page, 'agent_a2a_send'), [{ url: CARD.rpc_url, text: '  ping  ', skillId: 'qa' }]);
  assert.equal(await page.textContent('#agent-panel .agent-send .agent-result-text'), 'pong');
  await page.close();
});

test('page values: prefill that follows the page until edited, chips in order without repeats', async () => {
  const page = await panelPage([installedAgent('demo.kiv')], {
    get_content_context: '() => window.__ctx',
  });
  await page.evaluate(() => {
    window.__ctx = { url: 'https://www.example.com/a?b=1', title: 'www.example.com', selection: '  picked\n text ' };
    const tab = __nerimTest.getActiveTab();
    Object.assign(tab, { displayMode: 'webview', hasWebview: true, directUrl: 'https://www.example.com/a?b=1', domain: 'example.com', title: 'Example', isWelcome: false });
  });
  await openAgent(page, 'demo.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  await openTool(page, 'page');
  const form = '#agent-panel .agent-tool[data-tool="page"]';
  const value = (field) => page.inputValue(`${form} [data-field="${field}"] .agent-input`);
  await until(page, (form) => document.querySelector(`${form} [data-field="query"] .agent-input`).value !== '', form);
  assert.deepEqual([await value('Page_URL'), await value('name'), await value('query'), await value('site')],
    ['https://www.example.com/a?b=1', '', '  picked\n text ', 'www.example.com']);
  assert.deepEqual(await texts(page, `${form} .agent-from-page`), ['From page×', 'From page×', 'From page×']);
  assert.equal(await page.getAttribute(`${form} [data-field="query"] .agent-from-page`, 'title'), 'Filled from www.example.com');
  assert.deepEqual(await texts(page, `${form} .agent-chip`),
    ['URL https://www.example.com/a?b=1', 'Domain www.example.com', 'Selection picked text'], 'the title repeats the domain');
  assert.equal(await page.textContent(`${form} .agent-context-title`), 'Insert from www.example.com');

  // A new selection replaces the page value; after the user edits, the field is theirs.
  await page.evaluate(() => { window.__ctx = { ...window.__ctx, selection: 'second' }; });
  await page.evaluate(() => window.__fakeBackEnd.emit('content-page-loaded', { tab_id: __nerimTest.activeTabId, url: 'x' }));
  await until(page, (form) => document.querySelector(`${form} [data-field="query"] .agent-input`).value === 'second', form);
  await page.type(`${form} [data-field="query"] .agent-input`, '!');
  await page.evaluate(() => { window.__ctx = { ...window.__ctx, selection: 'third' }; });
  await page.evaluate(() => window.__fakeBackEnd.emit('content-page-loaded', { tab_id: __nerimTest.activeTabId, url: 'x' }));
  await until(page, (form) => document.querySelector(`${form} .agent-chip:last-child`).textContent === 'Selection third', form);
  assert.equal(await value('query'), 'second!');
  assert.equal(await page.evaluate((form) => document.querySelector(`${form} [data-field="query"] .agent-input`).dataset.origin, form), 'user');

  // A chip goes into the text field focused last, which becomes the user's.
  await page.focus(`${form} [data-field="name"] .agent-input`);
  await page.hover(`${form} .agent-chip:first-child`);
  assert.equal(await page.getAttribute(`${form} .agent-chip:first-child`, 'title'), 'Put this page’s URL into name');
  await page.click(`${form} .agent-chip:first-child`);
  assert.equal(await value('name'), 'https://www.example.com/a?b=1');
  // The page tag's clear button empties its field for good.
  await page.click(`${form} [data-field="site"] .agent-from-page-clear`);
  assert.equal(await value('site'), '');
  await page.evaluate(() => window.__fakeBackEnd.emit('content-page-loaded', { tab_id: __nerimTest.activeTabId, url: 'x' }));
  await page.waitForTimeout(600);
  assert.equal(await value('site'), '');
  assert.deepEqual(await agentCalls(page, ['agent_mcp_call_tool']), [], 'page values are never sent by themselves');

  // A page served by the local gateway belongs to the typed name.
  await page.evaluate(() => {
    window.__ctx = { url: 'http://bafyabc.ipfs.localhost:41234/', title: null, selection: null };
    Object.assign(__nerimTest.getActiveTab(), { domain: 'site.eth', title: 'Site' });
  });
  await page.evaluate(() => window.__fakeBackEnd.emit('content-page-loaded', { tab_id: __nerimTest.activeTabId, url: 'x' }));
  await until(page, (form) => [...document.querySelectorAll(`${form} .agent-chip`)].some((c) => c.textContent === 'Domain site.eth'), form);
  await page.close();
});

// Refreshed 11 minutes ago: due for a refresh when shown.
const old = () => Date.now() - 11 * 60 * 1000;

test('a downgrade gates Run and Send until "Use anyway" and shows everywhere; the stored snapshot stays', async () => {
  const page = await panelPage([installedAgent('demo.kiv', { last_refreshed: old() })], {
    resolve_agent_card: answer({ manifest: manifest({ manifest_status: 'unverified', verified: false, note: 'key rotated' }), system: 'kiv' }),
    agent_mcp_call_tool: answer({ content: [], is_error: false }),
  });
  await openAgent(page, 'demo.kiv');
  await until(page, () => document.querySelector('#agent-panel .agent-banner-warn') !== null);
  assert.deepEqual(await bannerTexts(page),
    ['This agent’s manifest no longer verifies (unverified: key rotated). Keeping the endpoints from when you installed it.']);
  assert.deepEqual(await argsOfCalls(page, 'resolve_agent_card'), [{ domain: 'demo.kiv', force: true }]);
  assert.deepEqual(await argsOfCalls(page, 'refresh_agent_snapshot'), []);
  assert.match(await page.getAttribute('#agent-strip [data-agent="demo.kiv"]', 'aria-label'), /, no longer verifies$/);
  assert.equal(await page.evaluate(() => document.querySelector('#agent-strip .agent-strip-dot')), null);
  assert.equal(await page.textContent('#agent-panel .agent-session-head .pill'), 'No longer verifies');

  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  await openTool(page, 'flags');
  const run = '#agent-panel .agent-tool[data-tool="flags"] .agent-run';
  assert.equal(await page.getAttribute(run, 'aria-disabled'), 'true');
  assert.equal(await page.textContent('#agent-panel .agent-tool[data-tool="flags"] .agent-key-hint'), 'Acknowledge the trust warning above to run tools.');
  await page.$eval(run, (button) => button.click());
  await page.click('#agent-panel [role="tab"][data-view="skills"]');
  await until(page, () => document.querySelector('#agent-panel .agent-send') !== null);
  assert.equal(await page.textContent('#agent-panel .agent-send .agent-key-hint'), 'Acknowledge the trust warning above to send messages.');
  await page.fill('#agent-panel .agent-send textarea', 'hello');
  await page.$eval('#agent-panel .agent-send button[type="submit"]', (button) => button.click());
  assert.deepEqual(await agentCalls(page, ['agent_mcp_call_tool', 'agent_a2a_send']), [], 'nothing is sent while gated');

  await page.click('text=Use anyway');
  assert.equal(await page.getAttribute('#agent-panel .agent-send button[type="submit"]', 'aria-disabled'), null);
  await page.click('#agent-panel [role="tab"][data-view="tools"]');
  await page.click(run);
  await until(page, () => window.__fakeBackEnd.calls.some((c) => c.cmd === 'agent_mcp_call_tool'));
  await page.close();
});

test('refreshes: changed endpoints rebuild the views; a failed snapshot save keeps the old endpoints and says so', async () => {
  const onlyA2a = manifest({ endpoints: [{ protocol: 'a2a', url: A2A_URL }] });
  const page = await panelPage([installedAgent('demo.kiv', { last_refreshed: old() }), installedAgent('keep.kiv', { last_refreshed: old() })], {
    resolve_agent_card: answer({ manifest: onlyA2a, system: 'kiv' }),
    refresh_agent_snapshot: `({ name, manifest }) => {
      if (name === 'keep.kiv') throw 'disk full';
      return { ...window.__installed.find((a) => a.name === name), endpoints: manifest.endpoints, last_refreshed: Date.now() };
    }`,
  });
  await openAgent(page, 'demo.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel [role="tab"]').length === 2);
  assert.deepEqual(await viewTabs(page), ['Skills', 'About']);
  assert.deepEqual(await bannerTexts(page), ['Endpoints updated from the agent’s current manifest.']);

  await openAgent(page, 'keep.kiv');
  await until(page, () => document.querySelector('#agent-panel .agent-banner-info') !== null);
  assert.deepEqual(await bannerTexts(page), ['Using cached endpoints (resolved 11 min ago). disk full']);
  assert.deepEqual(await viewTabs(page), ['Tools', 'Skills', 'About']);
  await page.click('#agent-panel [role="tab"][data-view="about"]');
  assert.match(await page.textContent('#agent-panel .agent-view-pane[data-view="about"]'), new RegExp(`MCP${MCP_URL}`));
  await page.click('#agent-panel [data-key="about:refresh"]');
  await until(page, () => window.__fakeBackEnd.calls.filter((c) => c.cmd === 'refresh_agent_snapshot').length === 3);
  await page.click('#agent-panel [role="tab"][data-view="tools"]');
  const lists = (await argsOfCalls(page, 'agent_mcp_list_tools')).map((a) => a.url);
  assert.deepEqual(lists.at(-1), MCP_URL, 'calls keep the stored endpoints');
  assert.equal((await bannerTexts(page)).some((t) => t.startsWith('Endpoints updated')), false);
  await page.close();
});

test('removing agents: a failed removal keeps the agent and says so; a call that ends after removal writes nothing', async () => {
  const page = await panelPage([installedAgent('demo.kiv'), installedAgent('next.kiv')], {
    uninstall_agent: failWith('Permission denied'),
    agent_mcp_call_tool: held('agent_mcp_call_tool'),
  });
  await page.click('#btn-agents');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-list-row').length === 2);
  await page.focus('#agent-panel .agent-list-row[data-agent="demo.kiv"]');
  await page.keyboard.press('Delete');
  assert.equal(await page.textContent('#agent-panel .agent-confirm p'), 'Remove demo.kiv from NERIM? Nothing is sent to the agent.');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.agent), 'demo.kiv');
  await page.keyboard.press('Delete');
  await page.click('#agent-panel .agent-confirm button:text-is("Remove")');
  await until(page, () => document.querySelector('#agent-panel .agent-banner-error') !== null);
  assert.equal(await page.textContent('#agent-panel .agent-banner-error .agent-banner-text'), 'Couldn’t remove demo.kiv. Permission denied');
  await until(page, () => document.getElementById('agent-panel-live').textContent === 'Couldn’t remove demo.kiv. Permission denied');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-strip .agent-strip-btn').length), 2);

  await openAgent(page, 'demo.kiv');
  await page.click('#agent-panel [role="tab"][data-view="about"]');
  await page.click('#agent-panel [data-key="about:uninstall"]');
  await page.click('#agent-panel .agent-confirm button:text-is("Uninstall")');
  await until(page, () => document.querySelector('#agent-panel .agent-banner-error') !== null);
  assert.deepEqual(await bannerTexts(page), ['Couldn’t remove demo.kiv. Permission denied']);
  assert.equal(await page.textContent('#agent-panel-title'), 'demo.kiv', 'the agent stays shown');

  // Now the store lets go, while a tool call is still running.
  await page.evaluate(() => {
    window.__fakeBackEnd.handlers.uninstall_agent = ({ name }) => { window.__installed = window.__installed.filter((a) => a.name !== name); return null; };
  });
  await page.click('#agent-panel [role="tab"][data-view="tools"]');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 5);
  await openTool(page, 'flags');
  await page.click('#agent-panel .agent-tool[data-tool="flags"] .agent-run');
  await until(page, () => (window.__held ?? []).length === 1);
  await page.evaluate(() => { window.__slot = document.querySelector('#agent-panel .agent-tool[data-tool="flags"] .agent-result-slot'); });
  await page.click('#agent-panel [role="tab"][data-view="about"]');
  await page.click('#agent-panel [data-key="about:uninstall"]');
  await page.click('#agent-panel .agent-confirm button:text-is("Uninstall")');
  await until(page, () => document.getElementById('agent-panel-live').textContent === 'Removed demo.kiv');
  assert.deepEqual(await texts(page, '#agent-panel .agent-list-name'), ['next.kiv']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.agent), 'next.kiv');
  await settle(page, 'agent_mcp_call_tool', { content: [{ type: 'text', text: 'late' }], is_error: false });
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__slot.childNodes.length), 0);
  await page.close();
});

const HOSTILE = ['<img src=x onerror="window.__pwned=1">', '</script><script>window.__pwned=1</script>', 'javascript:window.__pwned=1'];

test('agent texts show verbatim and never become markup', async () => {
  const [img, script, js] = HOSTILE;
  const hostileManifest = manifest({
    name: img, description: script, capabilities: [img, script], pricing: img, owner: script, icon: js, website: js,
    manifest_uri: img, note: script, manifest_status: 'unverified', verified: false,
    endpoints: [{ protocol: 'mcp', url: MCP_URL }, { protocol: 'a2a', url: js }],
  });
  const agent = installedAgent('evil.kiv', { display_name: img, description: script, icon: js, manifest_uri: img, resolved_via: script });
  const page = await panelPage([agent], {
    navigate_to_domain: `() => ({ body: '', content_type: '', favicon: null, title: null, direct_url: null,
      agent: ${JSON.stringify(hostileManifest)}, system: ${JSON.stringify(img)}, content_system: null })`,
    agent_mcp_list_tools: answer({
      protocol_version: script, server: { name: img, version: js },
      tools: [{ name: img, title: script, description: js, input_schema: {
        properties: { [img]: { type: 'string', title: script, description: img, default: js }, choice: { enum: [img, script] } },
      } }],
    }),
    agent_mcp_call_tool: failWith({ kind: 'rpc', message: img }),
    agent_a2a_card: answer({ name: img, description: script, rpc_url: 'https://a2a.demo.test/rpc', skills: [{ id: js, name: img, description: script }], raw_kind: 'a2a' }),
    agent_a2a_send: answer({ texts: [img, script, js], raw: { html: img } }),
  });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.evaluate(() => { window.__pwned = 0; window.__scripts = document.scripts.length; });
  await page.fill('#url-bar', 'evil.kiv');
  await page.press('#url-bar', 'Enter');
  await until(page, () => document.querySelector('#agent-view .agent-card') !== null);
  await openAgent(page, 'evil.kiv');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length === 1);
  await page.click('#agent-panel .agent-tool-row');
  await page.click('#agent-panel .agent-run');
  await until(page, () => document.querySelector('#agent-panel .agent-result-error') !== null);
  await page.click('#agent-panel [role="tab"][data-view="skills"]');
  await until(page, () => document.querySelector('#agent-panel .agent-send') !== null);
  await page.fill('#agent-panel .agent-send textarea', script);
  await page.click('#agent-panel .agent-send button[type="submit"]');
  await until(page, () => document.querySelector('#agent-panel .agent-send .agent-result-title')?.textContent === 'Reply');
  await page.click('#agent-panel [role="tab"][data-view="about"]');

  const found = await page.evaluate(() => {
    const roots = ['#agent-view', '#agent-panel', '#agent-strip'].map((s) => document.querySelector(s));
    const all = roots.flatMap((r) => [...r.querySelectorAll('*')]);
    return {
      pwned: window.__pwned,
      scripts: document.scripts.length - window.__scripts,
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${e.tagName} ${a.name}`)),
      imgs: all.filter((e) => e.tagName === 'IMG').map((e) => e.getAttribute('src')).filter((src) => !src.startsWith('https://badge.nerim.ai/')),
      links: all.filter((e) => e.hasAttribute('href')).length,
      text: roots.map((r) => r.textContent).join('\n'),
    };
  });
  assert.deepEqual([found.pwned, found.scripts, found.handlers, found.imgs, found.links], [0, 0, [], [], 0]);
  for (const hostile of HOSTILE) assert.ok(found.text.includes(hostile), `shown verbatim: ${hostile}`);
  assert.deepEqual(requests.filter((u) => /\/x$|^javascript:/.test(u)), []);
  await page.close();
});
