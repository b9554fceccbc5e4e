// The agents drawer's frame and the agent card with its install zone, in headless Chromium with
// a fake back end: widths and the resize handle, the keys, dismissal, the pin, Escape and focus
// return; the card of a .kiv name, installing verified and unverified agents, failures and
// answers that arrive after the card changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage, argsOfCalls } from './shell-page-harness.mjs';
import { answer, held, settle, until, manifest, agentStore, cardNavigation } from './agents-fixtures.mjs';

let context;
before(async () => { context = await launchBrowser(); });
after(async () => { await context?.close(); });

const drawerWidth = (page) => page.evaluate(() => Math.round(document.getElementById('agent-panel').getBoundingClientRect().width));
const isOpen = (page) => page.evaluate(() => __nerimTest.isAgentDrawerOpen());
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

async function lastSaved(page) {
  const saves = await argsOfCalls(page, 'save_side_panel');
  return saves.at(-1)?.state;
}

test('drawer width: the stored preference clamped to the window, the handle by pointer and keys, saved', async () => {
  const page = await startedShellPage(context, { get_side_panel: answer({ open: false, pinned: false, width: 600, agent: null }) });
  await page.setViewportSize({ width: 800, height: 700 });
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  await page.evaluate(() => __nerimTest.toggleAgentDrawer());
  assert.equal(await drawerWidth(page), 440);
  await page.setViewportSize({ width: 1200, height: 700 });
  await until(page, () => Math.round(document.getElementById('agent-panel').getBoundingClientRect().width) === 600);
  await page.setViewportSize({ width: 640, height: 700 });
  await until(page, () => Math.round(document.getElementById('agent-panel').getBoundingClientRect().width) === 300);
  assert.equal(await page.evaluate(() => __nerimTest.agentDrawerWidth()), 600, 'clamping leaves the preference alone');
  await page.setViewportSize({ width: 1200, height: 700 });

  await page.focus('#agent-panel-resize');
  const keys = [['ArrowLeft', 616], ['Shift+ArrowRight', 552], ['Home', 300], ['End', 640], ['ArrowLeft', 640]];
  for (const [key, width] of keys) {
    await page.keyboard.press(key);
    assert.equal(await drawerWidth(page), width, key);
  }
  assert.equal(await page.getAttribute('#agent-panel-resize', 'aria-valuetext'), '640 pixels wide');
  await page.dblclick('#agent-panel-resize');
  assert.equal(await drawerWidth(page), 380);

  const handle = await page.locator('#agent-panel-resize').boundingBox();
  const x = handle.x + 4;
  const y = handle.y + 100;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 50, y, { steps: 5 });
  assert.equal(await page.evaluate(() => document.body.classList.contains('agent-resizing')), true);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.body.classList.contains('agent-resizing')), false);
  assert.equal(await drawerWidth(page), 430);
  await until(page, () => window.__fakeBackEnd.calls.some((c) => c.cmd === 'save_side_panel' && c.args.state.width === 430));
  assert.deepEqual(await lastSaved(page), { open: true, pinned: false, width: 430, agent: null });
  await page.close();
});

test('drawer: Ctrl+Shift+A, Escape and focus return; outside presses and tab switches close it unless pinned', async () => {
  const page = await startedShellPage(context, { get_side_panel: answer(null), get_bookmarks: answer([]) });
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  await page.focus('#url-bar');
  await page.keyboard.press('Control+Shift+A');
  assert.equal(await isOpen(page), true);
  assert.equal(await page.getAttribute('#btn-agents', 'aria-expanded'), 'true');
  assert.equal(await page.evaluate(() => document.body.classList.contains('agent-lane')), true);
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(page), false);
  assert.equal(await focusedId(page), 'url-bar', 'focus goes back where it was');

  await page.click('#btn-agents');
  assert.equal(await isOpen(page), true);
  await page.click('#url-bar');
  assert.equal(await isOpen(page), false, 'a press on the toolbar closes an unpinned drawer');

  await page.click('#btn-agents');
  await page.click('#agent-panel-pin');
  assert.equal(await page.getAttribute('#agent-panel-pin', 'aria-pressed'), 'true');
  await page.click('#url-bar');
  await page.evaluate(() => { const tab = __nerimTest.createTab('second', true); __nerimTest.switchTab(tab.id); });
  assert.equal(await isOpen(page), true, 'pinned: presses and tab switches keep it');
  await page.focus('#agent-panel-close');
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(page), true);
  assert.equal(await focusedId(page), 'agent-panel-title', 'Escape in a pinned drawer moves focus to its heading');
  await until(page, () => window.__fakeBackEnd.calls.some((c) => c.cmd === 'save_side_panel' && c.args.state.pinned));

  // Another drawer over the pinned one covers it; the agent key brings it back to the front.
  await page.keyboard.press('Control+b');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.isAgentDrawerCovered(), __nerimTest.agentPanel.inert]), [true, true]);
  assert.equal(await page.getAttribute('#btn-agents', 'aria-pressed'), 'false');
  await page.keyboard.press('Control+Shift+A');
  assert.deepEqual(await page.evaluate(() => [__nerimTest.isAgentDrawerCovered(), __nerimTest.isPanelVisible(document.getElementById('bookmarks-panel'))]), [false, false]);

  await page.click('#btn-agents');
  assert.equal(await isOpen(page), false, 'the Agents button closes even a pinned drawer');
  await page.evaluate(() => { document.getElementById('agent-panel-pin').click(); __nerimTest.toggleAgentDrawer(); });
  assert.equal(await page.evaluate(() => __nerimTest.isAgentDrawerPinned()), false);
  await page.evaluate(() => __nerimTest.switchTab(__nerimTest.tabs[0].id));
  assert.equal(await isOpen(page), false, 'an unpinned drawer closes on a tab switch');
  await page.close();
});

const verified = manifest();
const unverified = manifest({ manifest_status: 'unverified', verified: false, note: 'signature by 0xabc, not the owner' });
const manifests = {
  'demo.kiv': verified,
  'raw.kiv': unverified,
  'web.kiv': manifest({ endpoints: [{ protocol: 'http', url: 'https://web.test/' }] }),
  'agent.eth': manifest({ manifest_status: 'legacy' }),
  'other.kiv': manifest({ name: 'Other' }),
  'a-very-long-agent-name-for-the-card.kiv': manifest({ icon: 'http://plain.test/icon.png' }),
};

async function cardPage(handlers = {}) {
  const page = await startedShellPage(context, {
    get_side_panel: answer(null), navigate_to_domain: cardNavigation(manifests), ...agentStore([]), ...handlers,
  });
  await page.evaluate(() => __nerimTest.agentDrawerReady);
  return page;
}

async function showCard(page, name) {
  await page.fill('#url-bar', name);
  await page.press('#url-bar', 'Enter');
  await until(page, (name) => document.querySelector('#agent-view .agent-install-zone')?.dataset.agent === name, name);
}

const zoneText = (page) => page.evaluate(() => document.querySelector('#agent-view .agent-install-zone').textContent);

test('agent card: header, sections, and who may be installed', async () => {
  const page = await cardPage();
  await showCard(page, 'demo.kiv');
  const card = await page.evaluate(() => {
    const view = document.getElementById('agent-view');
    return {
      heading: view.querySelector('h1').textContent,
      suffix: view.querySelector('h1 .kiv-suffix')?.textContent,
      pill: view.querySelector('.agent-card-title .pill').textContent,
      sections: [...view.querySelectorAll('.agent-card-section h2')].map((h) => h.textContent),
      endpointButtons: [...view.querySelectorAll('.agent-card-section button')].map((b) => b.getAttribute('aria-label') ?? b.textContent),
      owner: view.querySelector('[title^="0x5290"]').textContent,
      via: [...view.querySelectorAll('.agent-row')].find((r) => r.textContent.startsWith('Resolved via')).textContent,
    };
  });
  assert.deepEqual(card, {
    heading: 'demo.kiv', suffix: '.kiv', pill: 'Verified by owner', sections: ['Capabilities', 'Endpoints', 'Details'],
    endpointButtons: ['Copy MCP endpoint URL', 'Open A2A endpoint in a new tab', 'Copy A2A endpoint URL', 'demo.test',
      'Copy owner address', 'Copy manifest URI'],
    owner: '0x5290…9EE7', via: 'Resolved viaKIV Registry v2 (Polygon)',
  });
  await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Install agent');

  await showCard(page, 'agent.eth');
  assert.equal(await zoneText(page), '', 'only .kiv names are installed');
  assert.equal(await page.evaluate(() => document.querySelector('#agent-view .pill').textContent), 'Legacy records');
  await showCard(page, 'web.kiv');
  await until(page, () => document.querySelector('#agent-view .agent-install-zone').textContent !== '');
  assert.equal(await zoneText(page), 'Only agents with an MCP or A2A endpoint can be installed.');

  await showCard(page, 'a-very-long-agent-name-for-the-card.kiv');
  assert.equal(await page.evaluate(() => document.querySelector('#agent-view h1').classList.contains('kiv-name-long')), true);
  // An http icon is not used; the badge cannot load here, so the tile stays empty.
  await until(page, () => document.querySelector('.agent-card-icon').hidden);
  assert.match(await page.getAttribute('.agent-card-icon', 'src'), /^https:\/\/badge\.nerim\.ai\/api\/badge\/a-very-long-agent-name-for-the-card\.svg$/);
  await page.close();
});

test('installing from the card: verified at once, unverified after confirming, failures kept by name', async () => {
  const page = await cardPage();
  await showCard(page, 'demo.kiv');
  await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Install agent');
  await page.click('.agent-install-btn');
  await until(page, () => __nerimTest.isAgentDrawerOpen() && document.getElementById('agent-panel-title').textContent === 'demo.kiv');
  assert.deepEqual(await argsOfCalls(page, 'install_agent'), [{ name: 'demo.kiv', manifest: verified, system: 'kiv' }]);
  await until(page, () => document.querySelector('#agent-view .agent-installed')?.textContent === 'Installed');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-strip .agent-strip-btn').length), 1);
  await page.keyboard.press('Escape');

  await page.evaluate(() => {
    window.__fakeBackEnd.handlers.install_agent = (args) => new Promise((resolve, reject) => {
      (window.__held ??= []).push({ cmd: 'install_agent', args, resolve, reject });
    });
  });
  await showCard(page, 'raw.kiv');
  assert.match(await page.textContent('#agent-view'), /Reason: signature by 0xabc, not the owner/);
  await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Install agent');
  await page.click('.agent-install-btn');
  assert.equal(await page.textContent('.agent-confirm p'),
    'This agent isn’t verified. The manifest isn’t signed by the on-chain owner. You can uninstall it from the Agents panel at any time.');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('agent-confirm')), true);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [Boolean(document.querySelector('.agent-confirm')), document.activeElement.textContent]),
    [false, 'Install agent']);
  await page.click('.agent-install-btn');
  await page.click('text=Install anyway');
  await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Installing…');
  assert.deepEqual(await page.evaluate(() => {
    const b = document.querySelector('.agent-install-btn');
    return [b.getAttribute('aria-disabled'), b.getAttribute('aria-busy'), b.disabled];
  }), ['true', 'true', false]);
  await settle(page, 'install_agent', 'You can install up to 64 agents; uninstall one first', { fail: true });
  await until(page, () => document.querySelector('#agent-view .agent-alert') !== null);
  assert.equal(await page.textContent('#agent-view .agent-alert'), 'Couldn’t install. You can install up to 64 agents; uninstall one first');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Install agent', 'the retry has focus');

  // An install answered after the tab moved on to another card changes only its own name's state.
  await page.click('.agent-install-btn');
  await page.click('text=Install anyway');
  await showCard(page, 'other.kiv');
  await settle(page, 'install_agent', { name: 'raw.kiv' });
  await until(page, () => document.querySelector('.agent-install-btn')?.textContent === 'Install agent');
  assert.equal(await page.evaluate(() => document.querySelector('#agent-view .agent-install-zone').dataset.agent), 'other.kiv');
  assert.equal(await page.evaluate(() => document.querySelector('#agent-view .agent-alert')), null);
  assert.equal(await isOpen(page), false, 'the drawer does not open for a card no longer shown');
  await page.close();
});
