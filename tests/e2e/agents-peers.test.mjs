// The agents drawer against real agents: the test host runs the app's command table and stores,
// with installed agents seeded in its data directory; their endpoints are an MCP server of
// @modelcontextprotocol/sdk and an A2A agent of @a2a-js/sdk on loopback. Tools are listed and
// run through their forms, a session the server stopped knowing is started again by the user,
// skills come from the real card and messages get their replies, and an endpoint the URL policy
// refuses says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openShellPage, startTestHost, loopbackEndpoints } from './shell-page-harness.mjs';
import { until, installedAgent, startNodePeer } from './agents-fixtures.mjs';

let context;
let deadPeer;
let mcp;
let staleMcp;
let a2a;
let host;
let dataDir;

before(async () => {
  [context, mcp, staleMcp, a2a] = await Promise.all([
    launchBrowser(),
    startNodePeer('tests/mcp/sdk_server.mjs', ['--tools', 'image']),
    // Forgets sessions on request and then answers them with 403, which no client renews by itself.
    startNodePeer('tests/mcp/sdk_server.mjs', ['--stale-status', '403']),
    startNodePeer('tests/a2a/a2a_peer.mjs', ['card']),
  ]);
  // Every naming system and gateway the host could ask is this peer, which fails everything.
  deadPeer = createServer((req, res) => res.writeHead(500).end());
  await new Promise((done) => deadPeer.listen(0, '127.0.0.1', done));

  dataDir = mkdtempSync(join(tmpdir(), 'nerim-agents-peers-'));
  const storeDir = join(dataDir, 'store');
  mkdirSync(join(storeDir, 'ai.nerim.browser'), { recursive: true });
  const mcpPort = new URL(mcp.info.url).port;
  const agents = [
    installedAgent('tools.kiv', { endpoints: [{ protocol: 'mcp', url: mcp.info.url }, { protocol: 'a2a', url: `${a2a.info.origin}/` }] }),
    // The same server under a spelling of its host that the back end normalises.
    installedAgent('stale.kiv', { endpoints: [{ protocol: 'mcp', url: `http://LOCALHOST:${new URL(staleMcp.info.url).port}/mcp` }] }),
    // Loopback, but not one of the names plain http may reach.
    installedAgent('far.kiv', { endpoints: [{ protocol: 'mcp', url: `http://127.0.0.2:${mcpPort}/mcp` }] }),
  ].map((agent, order) => ({ ...agent, verified: true, order }));
  const endpoints = join(dataDir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify({
    ...loopbackEndpoints(`http://127.0.0.1:${deadPeer.address().port}`),
    ipfs_repo: join(dataDir, 'no-ipfs-repo'),
  }));
  writeFileSync(join(storeDir, 'ai.nerim.browser', 'agents.json'), JSON.stringify({ agents }));
  host = await startTestHost({ dataDir: storeDir, env: { NERIM_TEST_ENDPOINTS: endpoints } });
});

after(async () => {
  await context?.close();
  await host?.stop();
  await Promise.all([mcp, staleMcp, a2a].map((peer) => peer?.stop()));
  deadPeer?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

async function openPage() {
  const page = await openShellPage(context, { host });
  await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  await until(page, () => document.querySelectorAll('#agent-strip .agent-strip-btn').length === 3);
  return page;
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const toolRows = (page) => page.evaluate(() => [...document.querySelectorAll('#agent-panel .agent-tool-row')].map((r) => r.dataset.tool));
const counts = (peer) => peer.get('/control/counts');

// Opens a tool's form, types its fields (name → value) and runs it with Ctrl+Enter from the last
// one, or with its Run button when it takes none; resolves to the form once a result shows.
async function runTool(page, name, values = {}) {
  const form = `#agent-panel .agent-tool[data-tool="${name}"]`;
  await page.click(`#agent-panel .agent-tool-row[data-tool="${name}"]`);
  await until(page, (form) => document.querySelector(form)?.isConnected, form);
  for (const [field, value] of Object.entries(values)) await page.type(`${form} [data-field="${field}"] :is(input, textarea)`, value);
  if (Object.keys(values).length) await page.keyboard.press('Control+Enter');
  else await page.click(`${form} .agent-run`);
  await until(page, (form) => document.querySelector(`${form} .agent-result-title`) !== null, form);
  return form;
}

test('tools of a real MCP server: listed, and echo, image and an isError result run through their forms', async () => {
  const page = await openPage();
  await page.click('#agent-strip [data-agent="tools.kiv"]');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length > 0);
  assert.deepEqual(await toolRows(page), ['echo', 'fail', 'chatty', 'structured', 'image']);
  assert.equal(await text(page, '#agent-panel .agent-server'), 'Server: loopback-sdk 1.0.0 · MCP 2025-06-18');

  let form = await runTool(page, 'echo', { message: 'hi <b>there</b>' });
  assert.equal(await text(page, `${form} .agent-result-title`), 'Result');
  assert.equal(await text(page, `${form} .agent-result-text`), 'echo: hi <b>there</b>');
  await page.click(`${form} .agent-back-tools`);

  form = await runTool(page, 'image', { colour: '#00ff00' });
  const image = await page.evaluate(async (form) => {
    const img = document.querySelector(`${form} img.agent-result-image`);
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    return { src: img.src.slice(0, 22), size: [img.naturalWidth, img.naturalHeight], pixel: [...g.getImageData(32, 32, 1, 1).data] };
  }, form);
  assert.deepEqual(image, { src: 'data:image/png;base64,', size: [64, 64], pixel: [0, 255, 0, 255] });
  await page.click(`${form} .agent-back-tools`);

  form = await runTool(page, 'fail');
  assert.equal(await text(page, `${form} .agent-result-is-error [role="alert"]`), 'The tool returned an error');
  assert.equal(await text(page, `${form} .agent-result-text`), 'it failed');

  assert.deepEqual(await mcp.get('/control/calls'), [
    { name: 'echo', arguments: { message: 'hi <b>there</b>' } },
    { name: 'image', arguments: { colour: '#00ff00' } },
    { name: 'fail', arguments: {} },
  ]);
  assert.equal((await counts(mcp)).initialize, 1, 'one session serves the list and every call');
  await page.close();
});

test('a session the server forgot (403) fails the list until "Reset session" starts a new one', async () => {
  const page = await openPage();
  // The first tool request of the session made for the list is refused: the session is gone.
  await staleMcp.post('/control/reject', { count: 1 });
  await page.click('#agent-strip [data-agent="stale.kiv"]');
  await until(page, () => document.querySelector('#agent-panel .agent-error-box') !== null);
  assert.match(await text(page, '#agent-panel .agent-error-box .agent-banner'), /HTTP 403/);
  assert.equal((await counts(staleMcp)).initialize, 1, 'a 403 is not renewed by the back end');

  await page.click('#agent-panel .agent-error-box button:text-is("Reset session")');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-tool-row').length > 0);
  assert.deepEqual(await toolRows(page), ['echo', 'fail', 'chatty', 'structured']);
  const seen = await counts(staleMcp);
  assert.deepEqual([seen.initialize, seen['tools/list']], [2, 2]);
  await page.close();
});

test('skills from the real A2A card; a message gets its reply texts, a task its status and artifacts', async () => {
  const page = await openPage();
  await page.click('#agent-strip [data-agent="tools.kiv"]');
  await page.click('#agent-panel [role="tab"][data-view="skills"]');
  await until(page, () => document.querySelectorAll('#agent-panel .agent-skill-row').length === 2);
  const skills = await page.evaluate(() => [...document.querySelectorAll('#agent-panel .agent-skill-row')].map((r) => r.textContent));
  assert.match(skills[0], /Echo.*Says it back/);
  assert.match(skills[1], /Tasks.*Works as a task/);

  const send = '#agent-panel .agent-send';
  // Sends `message` for `skill` and resolves to the reply's texts once they begin with `first`.
  const reply = async (skill, message, first) => {
    await page.selectOption(`${send} select`, skill);
    await page.fill(`${send} textarea`, message);
    await page.keyboard.press('Control+Enter');
    const texts = () => page.evaluate(() => [...document.querySelectorAll('#agent-panel .agent-send .agent-result-body > .agent-result-text')].map((e) => e.textContent));
    await until(page, (first) => document.querySelector('#agent-panel .agent-send .agent-result-body > .agent-result-text')?.textContent === first, first);
    return texts();
  };
  assert.deepEqual(await reply('echo', 'hello agent', 'echo: hello agent'), ['echo: hello agent']);
  assert.deepEqual(await reply('tasks', 'task', 'done'), ['done', 'first artifact', 'second artifact']);
  assert.deepEqual((await a2a.get('/received')).map(({ skillId, text }) => ({ skillId, text })),
    [{ skillId: 'echo', text: 'hello agent' }, { skillId: 'tasks', text: 'task' }]);
  await page.close();
});

test('an http endpoint on another loopback address is refused with the blocked sentence', async () => {
  const before = await counts(mcp);
  const page = await openPage();
  await page.click('#agent-strip [data-agent="far.kiv"]');
  await until(page, () => document.querySelector('#agent-panel .agent-error-box') !== null);
  assert.equal(await text(page, '#agent-panel .agent-error-box .agent-banner'),
    'NERIM only talks to agents over https (plain http is allowed for localhost). (Only https endpoints are allowed (plain http is limited to localhost))');
  assert.deepEqual(await counts(mcp), before, 'nothing reached the server');
  await page.close();
});
