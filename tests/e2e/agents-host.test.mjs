// The agent card and drawer over the real back end: the test host runs the app's command table
// and stores on the fake platform, under the app's content security policy. An agent installed
// from a card lands in the real agents store, the pinned drawer comes back after a restart
// without calling the agent, and removing it empties the store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { browserAndDeadPeerForSuite, openShellPage, startTestHost } from './shell-page-harness.mjs';
import { until, manifest, AGENT_TRAFFIC } from './agents-fixtures.mjs';

// Every naming system and gateway the host could ask is the suite's dead peer.
const suite = browserAndDeadPeerForSuite();

async function hostOver(dataDir) {
  const dead = `http://127.0.0.1:${suite.deadPeer.address().port}`;
  const endpoints = join(dataDir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify({
    doh_endpoint: `${dead}/dns-query`, eth_rpc_urls: [`${dead}/rpc`], ipfs_public_gateways: [dead],
    ipfs_repo: join(dataDir, 'no-ipfs-repo'), arweave_gateways: [dead],
  }));
  return startTestHost({ dataDir, env: { NERIM_TEST_ENDPOINTS: endpoints } });
}

async function openPage(host) {
  const page = await openShellPage(suite.context, { host });
  await page.waitForFunction(() => __nerimTest.sessionRestored && __nerimTest.tabs.length > 0);
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  return page;
}

const HOSTILE = '<img src=x onerror="window.__pwned=1"></script><script>window.__pwned=1</script>';

// Shows `agent` as the card of the active tab, as a navigation of `name` would.
function showCard(page, name, agent) {
  return page.evaluate(([name, agent]) => {
    const tab = __nerimTest.getActiveTab();
    Object.assign(tab, { domain: name, path: '/', title: name, isWelcome: false, displayMode: 'agent', agentManifest: agent, resolvedVia: 'kiv' });
    __nerimTest.switchTab(tab.id);
    document.getElementById('welcome').classList.add('hidden');
    document.getElementById('agent-view').classList.remove('hidden');
    __nerimTest.renderAgentCard(tab);
  }, [name, agent]);
}

test('install from a card into the real store, restore the pinned drawer after a restart, uninstall', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'nerim-agents-'));
  const host = await hostOver(dataDir);
  try {
    let page = await openPage(host);
    const agent = manifest({
      name: HOSTILE, description: HOSTILE, manifest_status: 'unverified', verified: false, note: HOSTILE, capabilities: [HOSTILE],
      pricing_detail: { amount: 1, unit: 'call' }, capability_details: [{ id: 'search', description: HOSTILE, input: { b: 1, a: 2 } }],
      endpoints: [{ protocol: 'mcp', url: 'https://mcp.demo.test/mcp' }, { protocol: 'a2a', url: 'https://a2a.demo.test/', version: '0.3' }],
    });
    await page.evaluate(() => { window.__pwned = 0; });
    await showCard(page, 'demo.kiv', agent);
    await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Install agent');
    await page.click('.agent-install-btn');
    await page.click('text=Install anyway');
    await until(page, () => __nerimTest.isAgentDrawerOpen() && document.getElementById('agent-panel-title').textContent === 'demo.kiv');
    const stored = (await host.invoke('get_installed_agents')).value;
    assert.deepEqual(stored.map((a) => [a.name, a.display_name, a.manifest_status, a.resolved_via, a.endpoints.length]),
      [['demo.kiv', HOSTILE, 'unverified', 'kiv', 2]]);
    assert.equal(await page.evaluate(() => document.querySelector('#agent-view .agent-installed')?.textContent ?? null), 'Installed');
    // Shown in the drawer, the agent is used: About says when, as the store holds it.
    let usedAt = 0;
    for (const deadline = Date.now() + 30000; !usedAt && Date.now() < deadline; await sleep(50)) {
      usedAt = (await host.invoke('get_installed_agents')).value[0].last_used;
    }
    assert.ok(usedAt > 0, 'showing the agent used it');
    await page.click('#agent-panel [role="tab"][data-view="about"]');
    await until(page, (shown) => [...document.querySelectorAll('#agent-panel .agent-row')]
      .find((row) => row.firstChild.textContent === 'Last used')?.lastChild.textContent === shown,
    await page.evaluate((used) => new Date(used).toLocaleString(), usedAt));
    const page1 = await page.evaluate(() => ({ pwned: window.__pwned, violations: window.__nerimHost.violations }));
    assert.deepEqual(page1, { pwned: 0, violations: [] });

    // Pinned and left open on the agent: after a restart the drawer offers the tools and sends nothing.
    await page.click('#agent-panel-pin');
    await until(page, () => window.__nerimHost.calls.some((c) => c.cmd === 'save_side_panel' && c.args.state.pinned && c.args.state.agent === 'demo.kiv'));
    await page.waitForTimeout(500);
    const lastUsed = (await host.invoke('get_installed_agents')).value[0].last_used;
    await page.close();
    await host.restart();
    page = await openPage(host);
    await until(page, () => document.querySelector('#agent-panel .agent-view-pane[data-view="tools"]:not([hidden]) button')?.textContent === 'Show tools');
    assert.equal(await page.evaluate(() => __nerimTest.isAgentDrawerPinned()), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-strip .agent-strip-btn').length), 1);
    const sent = await page.evaluate((names) => window.__nerimHost.calls.filter((c) => names.includes(c.cmd)).map((c) => c.cmd),
      [...AGENT_TRAFFIC, 'touch_agent']);
    assert.deepEqual(sent, []);
    assert.equal((await host.invoke('get_installed_agents')).value[0].last_used, lastUsed, 'a restored drawer does not use the agent');

    await page.click('#agent-panel [role="tab"][data-view="about"]');
    await page.click('#agent-panel [data-key="about:uninstall"]');
    await page.click('#agent-panel .agent-confirm button:text-is("Uninstall")');
    await until(page, () => document.getElementById('agent-panel-live').textContent === 'Removed demo.kiv');
    assert.deepEqual((await host.invoke('get_installed_agents')).value, []);
    assert.equal(await page.evaluate(() => document.getElementById('agent-strip').classList.contains('hidden')), true);
    assert.deepEqual(await page.evaluate(() => window.__nerimHost.violations), []);
    await page.close();
  } finally {
    await host.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
