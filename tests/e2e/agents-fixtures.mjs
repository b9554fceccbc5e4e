// Agent records and fake back-end handlers shared by the agent page tests.
//
// The fake back end runs handler sources in the page, so handlers here are source texts: fixed
// answers, the page's own agent store (window.__installed, changed by install and uninstall),
// and held calls that a test answers later (window.__held).
import { spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { loopbackRequest } from './shell-page-harness.mjs';

const root = resolve(import.meta.dirname, '../..');

// A handler source that always answers `value`.
export const answer = (value) => `() => (${JSON.stringify(value)})`;

// A handler source that always fails with `error` (a text or an agent error object).
export const failWith = (error) => `() => { throw ${JSON.stringify(error)}; }`;

// A handler source whose calls wait until the test answers them with `settle`.
export const held = (cmd) => `(args) => new Promise((resolve, reject) => {
  (window.__held ??= []).push({ cmd: ${JSON.stringify(cmd)}, args, resolve, reject });
})`;

// Answers (or with `fail`, rejects) the oldest held call of `cmd`.
export async function settle(page, cmd, value, { fail = false } = {}) {
  await until(page, (cmd) => (window.__held ?? []).some((c) => c.cmd === cmd), cmd);
  await page.evaluate(([cmd, value, fail]) => {
    const at = window.__held.findIndex((c) => c.cmd === cmd);
    const [call] = window.__held.splice(at, 1);
    (fail ? call.reject : call.resolve)(value);
  }, [cmd, value, fail]);
}

// Waits for a condition in the page, polling (a paused page clock holds animation frames).
export async function until(page, check, arg, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(check, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${check}`);
    await sleep(25);
  }
}

export const MCP_URL = 'https://mcp.demo.test/mcp';
export const A2A_URL = 'https://a2a.demo.test/';

export function manifest(overrides = {}) {
  return {
    version: 3, name: 'Demo Agent', description: 'Answers questions.', protocols: ['mcp', 'a2a'], capabilities: ['search'],
    endpoints: [{ protocol: 'mcp', url: MCP_URL }, { protocol: 'a2a', url: A2A_URL, version: '0.3' }],
    pricing: null, owner: '0x52908400098527886E0F7030069857D2E4169EE7', icon: null, website: 'https://demo.test/',
    verified: true, manifest_uri: 'ipfs://bafymanifest', note: null, capability_details: [], manifest_status: 'verified',
    ...overrides,
  };
}

// An installed agent as the store answers it.
export function installedAgent(name, overrides = {}) {
  const now = Date.now();
  return {
    name, label: name.split('.')[0], display_name: `${name.split('.')[0]} agent`, description: `The ${name} agent`,
    icon: null, endpoints: [{ protocol: 'mcp', url: MCP_URL }, { protocol: 'a2a', url: A2A_URL }],
    manifest_status: 'verified', manifest_uri: null, resolved_via: 'kiv', installed_at: now, last_used: 0,
    last_refreshed: now, ...overrides,
  };
}

// The page's agent store: get_installed_agents answers it; install and uninstall change it.
export function agentStore(agents) {
  return {
    get_installed_agents: `() => (window.__installed ??= ${JSON.stringify(agents)})`,
    install_agent: `({ name, manifest, system }) => {
      window.__installed ??= ${JSON.stringify(agents)};
      const agent = { name, label: name.split('.')[0], display_name: manifest.name, description: manifest.description,
        icon: manifest.icon, endpoints: manifest.endpoints, manifest_status: manifest.manifest_status,
        manifest_uri: manifest.manifest_uri, resolved_via: system, installed_at: Date.now(), last_used: 0,
        last_refreshed: Date.now() };
      window.__installed = window.__installed.filter((a) => a.name !== name).concat([agent]);
      return agent;
    }`,
    uninstall_agent: `({ name }) => { window.__installed = (window.__installed ?? []).filter((a) => a.name !== name); return null; }`,
    is_agent_installed: `({ name }) => (window.__installed ?? ${JSON.stringify(agents)}).some((a) => a.name === name)`,
  };
}

// A navigation answer that shows `agent` as the card of the typed name.
export function cardNavigation(manifests, system = 'kiv') {
  return `({ domain }) => {
    const manifests = ${JSON.stringify(manifests)};
    const agent = manifests[domain.toLowerCase()];
    if (!agent) throw { stage: 'resolve', message: 'Domain not found: ' + domain, system: null, content: null };
    return { body: '', content_type: 'application/json', favicon: null, title: null, direct_url: null, agent,
      system: ${JSON.stringify(system)}, content_system: null };
  }`;
}

// The names of the agent commands the page called so far, in order.
export async function agentCalls(page, names) {
  const calls = await page.evaluate(() => window.__fakeBackEnd.calls.filter((c) => c.kind === 'invoke'));
  return calls.filter((c) => names.includes(c.cmd)).map((c) => ({ cmd: c.cmd, args: c.args }));
}

export const AGENT_TRAFFIC = ['agent_mcp_list_tools', 'agent_mcp_call_tool', 'agent_mcp_reset_session', 'agent_a2a_card',
  'agent_a2a_send'];

// A loopback peer from a node script of the repository (tests/mcp, tests/a2a, tests/evm):
// resolves to { info, stop, get(path), post(path, body) } once the script printed its JSON
// line; `base` is the origin or URL the info names, against which `get` and `post` go.
export function startNodePeer(script, args = []) {
  const child = spawn(process.execPath, [join(root, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdin.on('error', () => {});
  const exited = new Promise((done) => child.on('exit', done));
  return new Promise((ready, fail) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); fail(new Error(`${script} did not start`)); }, 120000);
    exited.then((code) => { clearTimeout(timer); fail(new Error(`${script} ended (${code}) before it was ready`)); });
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const info = JSON.parse(line);
      const base = new URL(info.origin ?? info.url).origin;
      const request = async (method, path, body) => JSON.parse((await loopbackRequest(`${base}${path}`, { method, body })).text);
      ready({
        info,
        get: (path) => request('GET', path),
        post: (path, body) => request('POST', path, body),
        stop: () => { child.stdin.end(); return Promise.race([exited, sleep(5000).then(() => child.kill('SIGKILL'))]); },
      });
    });
  });
}
