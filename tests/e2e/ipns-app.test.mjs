// An IPNS page in the real program when the user's IPFS node is not running: every IPNS fetch
// then races the public gateways. blog.eth (nerim_test_peers) names an IPNS name in ENS; here the
// node's repository names ports where nothing listens and the only public gateway is this test's
// own server, first down, then answering. Screenshots are kept in build/artifacts/ipns/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  root, until, ended, titleBar, click, screenshot, ORANGE, PAGE_COLOURS, typeInUrlBar, pixel, near, waitForColour,
  browsingSetUp, windowOf, geometry, BORDER, TAB_BAR, TOOLBAR,
} from './app-harness.mjs';

const artifacts = join(root, 'build/artifacts/ipns');
const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>Blog on IPNS</title>'
  + '<style>html,body{margin:0;height:100%;background:#ff6d00}</style></head><body></body></html>';

// A port of 127.0.0.1 where nothing listens (the system's choice, given back at once).
async function deadPort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// The content area under the toolbar, where the sandboxed frame shows a page.
function frameArea(id) {
  const g = geometry(id);
  return { left: g.x + BORDER, top: g.y + BORDER + TAB_BAR + TOOLBAR, right: g.x + g.width - BORDER - 1, bottom: g.y + g.height - BORDER - 1 };
}

test('an IPNS page with no local node: the error view while the gateways are down, the page once one answers, and the program still running', async (t) => {
  const endpointFile = join(mkdtempSync(join(tmpdir(), 'nerim-ipns-')), 'endpoints.json');
  const { peers, launch } = await browsingSetUp(t, { artifacts, name: 'ipns', env: { NERIM_TEST_ENDPOINTS: endpointFile } });

  const node = await deadPort();
  const repo = join(tmpdir(), `nerim-ipns-repo-${process.pid}`);
  mkdirSync(repo, { recursive: true });
  const address = `/ip4/127.0.0.1/tcp/${node}`;
  writeFileSync(join(repo, 'config'), JSON.stringify({ Addresses: { Gateway: address, API: address } }));
  const gatewayPort = await deadPort();
  writeFileSync(endpointFile, JSON.stringify({
    ...peers.endpoints,
    ipfs_repo: repo,
    ipfs_public_gateways: [`http://127.0.0.1:${gatewayPort}`],
  }));

  const app = launch();
  // A program that ends on the way says so at once, with what it wrote.
  const alive = (check) => () => {
    assert.equal(app.exit, null, `the program ended:\n${app.output}`);
    return check();
  };
  const id = await windowOf(app);
  const area = frameArea(id);
  const centre = [Math.round((area.left + area.right) / 2), Math.round((area.top + area.bottom) / 2)];

  typeInUrlBar(id, 'blog.eth');
  await until('the failed IPNS navigation', alive(() => app.output.includes('nav: blog.eth failed at fetch')), 30000);
  assert.match(app.output, /IPNS no local node, racing gateways in parallel/);
  await until('the error view', () => !PAGE_COLOURS.some((c) => near(pixel(screenshot(join(artifacts, '1-error-view.png')), ...centre), c)));

  const gateway = createServer((request, response) => {
    if (!request.url.startsWith('/ipns/')) return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE);
  });
  await new Promise((done) => gateway.listen(gatewayPort, '127.0.0.1', done));
  t.after(() => gateway.close());

  typeInUrlBar(id, 'blog.eth');
  await until('the IPNS navigation', alive(() => /nav: domain=blog\.eth .*content_system=ipns render=blob/.test(app.output)), 30000);
  await waitForColour(id, area, ORANGE, 'the IPNS page to show in the frame');
  screenshot(join(artifacts, '2-ipns-page.png'));

  assert.equal(app.exit, null, `the program ended:\n${app.output}`);
  click(titleBar(id).close);
  await ended(app);
  assert.deepEqual(app.exit, { code: 0, signal: null }, `the program did not end by its close button:\n${app.output}`);
});
