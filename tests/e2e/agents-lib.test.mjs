// The agent views' shared helpers in headless Chromium with a fake back end: texts, widths,
// trust, error sentences, forms built from schemas (every kind of field, the argument checks),
// and the rendering of tool results and agent replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startedShellPage } from './shell-page-harness.mjs';

let context;
let page;
before(async () => {
  context = await launchBrowser();
  page = await startedShellPage(context);
});
after(async () => { await context?.close(); });

test('drawer widths: clamped to the window, the stored preference never changed by clamping', async () => {
  const cases = [
    [600, 800, 440], [600, 1200, 600], [600, 659, 300], [900, 659, 300], [900, 2000, 640], [200, 1200, 300],
    ['wide', 1200, 380], [NaN, 1200, 380], [null, 1200, 380],
  ];
  const got = await page.evaluate((cases) => cases.map(([w, win]) => __nerimTest.clampWidth(w === 'NaN' ? NaN : w, win)),
    cases.map(([w, win]) => [Number.isNaN(w) ? 'NaN' : w, win]));
  assert.deepEqual(got, cases.map((c) => c[2]));
});

test('trust state of a manifest, its label, tone and note', async () => {
  const got = await page.evaluate(() => ({
    states: [
      { manifest_status: 'none', verified: true }, { verified: true, version: 1 }, { verified: false, version: 3 },
      { verified: false, version: 2 }, {}, null,
    ].map(__nerimTest.manifestStatus),
    pills: ['verified', 'downgraded', 'none', 'bogus'].map((s) => {
      const pill = __nerimTest.trustPill(s);
      return [pill.textContent, pill.className, pill.title];
    }),
    untitled: __nerimTest.trustPill('unverified', false).hasAttribute('title'),
  }));
  assert.deepEqual(got.states, ['none', 'verified', 'unverified', 'legacy', 'legacy', 'unverified']);
  assert.deepEqual(got.pills, [
    ['Verified by owner', 'pill pill-ok', 'Signed by the on-chain owner'],
    ['No longer verifies', 'pill pill-warn', 'This agent was verified when you installed it, but its manifest no longer verifies.'],
    ['On-chain records only', 'pill', 'The owner hasn’t published a manifest.'],
    ['Unverified', 'pill pill-warn', 'The manifest isn’t signed by the on-chain owner.'],
  ]);
  assert.equal(got.untitled, false);
});

test('error sentences for every kind, as an object and as a text', async () => {
  const kinds = ['invalid_url', 'blocked_url', 'timeout', 'network', 'http', 'protocol', 'rpc', 'too_large',
    'unsupported_transport'];
  const got = await page.evaluate((kinds) => ({
    withMessage: kinds.map((kind) => __nerimTest.errorText({ kind, message: 'm' })),
    sentences: kinds.map((kind) => __nerimTest.ERROR_COPY[kind]),
    others: [
      __nerimTest.errorText({ kind: 'http', message: 'Not Found', status: 500 }),
      // No text repeats itself: the sentence's own words, or a status the message names already.
      __nerimTest.errorText({ kind: 'timeout', message: 'The agent did not answer in time' }),
      __nerimTest.errorText({ kind: 'timeout', message: ' the agent did not answer in time. ' }),
      __nerimTest.errorText({ kind: 'http', message: '`tools/list` failed with HTTP 404', status: 404 }),
      __nerimTest.errorText({ kind: 'http', message: 'message/send failed with HTTP 5000', status: 500 }),
      __nerimTest.errorText({ kind: 'http', message: 'The agent answered with an HTTP error.', status: 502 }),
      __nerimTest.errorText({ kind: 'timeout' }),
      __nerimTest.errorText({ kind: 'weird', message: 'plain message' }),
      __nerimTest.errorText({ kind: 'constructor' }),
      __nerimTest.errorText('agent vanished after save'),
      __nerimTest.errorText(null),
      __nerimTest.errorText(undefined),
      __nerimTest.errorText(42),
    ],
  }), kinds);
  assert.equal(got.sentences.filter(Boolean).length, kinds.length);
  assert.deepEqual(got.withMessage, got.sentences.map((s) => `${s} (m)`));
  assert.deepEqual(got.others, [
    'The agent answered with an HTTP error. (Not Found, HTTP 500)',
    'The agent did not answer in time.',
    'The agent did not answer in time.',
    'The agent answered with an HTTP error. (`tools/list` failed with HTTP 404)',
    'The agent answered with an HTTP error. (message/send failed with HTTP 5000, HTTP 500)',
    'The agent answered with an HTTP error. (HTTP 502)',
    'The agent did not answer in time.',
    'plain message',
    '{"kind":"constructor"}',
    'agent vanished after save',
    'Unknown error',
    'Unknown error',
    '42',
  ]);
});

test('text helpers: addresses, truncation, hosts, names, endpoints, badges and page domains', async () => {
  const got = await page.evaluate(() => {
    return {
      shortAddr: ['0x52908400098527886E0F7030069857D2E4169EE7', 'short'].map(__nerimTest.shortAddr),
      middle: [__nerimTest.middleTruncate('a'.repeat(30) + 'b'.repeat(30)), __nerimTest.middleTruncate('abc')],
      hosts: ['https://Example.COM:8443/x', 'not a url'].map(__nerimTest.hostnameOf),
      names: [{ domain: 'KIV://DemoAgent.KIV./path' }, { domain: 'demo.kiv' }, {}].map(__nerimTest.agentNameFromTab),
      equal: [
        __nerimTest.endpointsEqual([{ protocol: 'mcp', url: 'u' }, { protocol: 'a2a', url: 'v', version: '1' }],
          [{ protocol: 'a2a', url: 'v', version: '1' }, { protocol: 'mcp', url: 'u' }]),
        __nerimTest.endpointsEqual([{ protocol: 'mcp', url: 'u' }], [{ protocol: 'mcp', url: 'u', version: '2' }]),
      ],
      protocols: __nerimTest.protocolsLabel({ endpoints: [{ protocol: 'mcp' }, { protocol: 'a2a' }] }),
      badges: [__nerimTest.badgeUrl('demo agent/1'), __nerimTest.badgeUrl('')],
      domains: [
        ['https://www.Example.com/a', 'example.eth'],
        ['http://127.0.0.1:8080/ipfs/bafy', 'site.eth'],
        ['http://bafyabc.ipfs.localhost:41234/', 'site.eth/path'],
        ['https://bafyabc.ipfs.dweb.link/', 'Site.ETH:8080?q#h'],
        ['http://[::1]:80/', 'v6.eth'],
        ['https://localhost/', null],
        [null, 'ipfs/bafy'],
        ['ftp://files.example.com/', 'kiv://Demo.kiv/x'],
      ].map(([url, typed]) => __nerimTest.pageDomain(url, typed)),
    };
  });
  assert.deepEqual(got.shortAddr, ['0x5290…9EE7', 'short']);
  assert.deepEqual(got.middle, [`${'a'.repeat(29)}…${'b'.repeat(14)}`, 'abc']);
  assert.equal(got.middle[0].length, 44);
  assert.deepEqual(got.hosts, ['example.com', 'not a url']);
  assert.deepEqual(got.names, ['demoagent.kiv', 'demo.kiv', '']);
  assert.deepEqual(got.equal, [true, false]);
  assert.equal(got.protocols, 'MCP · A2A');
  assert.deepEqual(got.badges, ['https://badge.nerim.ai/api/badge/demo%20agent%2F1.svg', 'https://badge.nerim.ai/api/badge/agent.svg']);
  assert.deepEqual(got.domains, ['www.example.com', 'site.eth', 'site.eth', 'site.eth', 'v6.eth', null, null, 'demo.kiv']);
});

test('el sets texts as text and drops an event key whose value is not a function', async () => {
  const got = await page.evaluate(() => {
    window.__pwned = false;
    const node = __nerimTest.el('div', {
      class: 'x', text: '<img src=x onerror="window.__pwned=true">', onclick: 'window.__pwned=true', title: '"><b>',
      hidden: false, 'data-a': true,
    }, ['<b>child</b>', null, false, 7]);
    document.body.append(node);
    node.click();
    const out = { html: node.outerHTML, elements: node.querySelectorAll('*').length, pwned: window.__pwned };
    node.remove();
    return out;
  });
  assert.equal(got.elements, 0);
  assert.equal(got.pwned, false);
  assert.doesNotMatch(got.html, /onclick/);
  assert.match(got.html, /data-a=""/);
});

// Builds the form of a schema in the page (kept as window.__form) and answers its field kinds.
function buildForm(schema) {
  return page.evaluate((schema) => {
    window.__form?.remove();
    const { fields, overflow } = __nerimTest.buildFormFromSchema(schema);
    const form = __nerimTest.el('form', { novalidate: true }, fields.map(__nerimTest.renderField));
    if (overflow.length) form.append(__nerimTest.renderOverflowField(overflow));
    document.body.append(form);
    window.__form = form;
    return { kinds: Object.fromEntries(fields.map((f) => [f.name, f.kind])), overflow };
  }, schema);
}

const input = (name) => `[data-field="${name}"] .agent-input, [data-field="${name}"] .agent-check`;
// Collects the form's arguments: { args, errors } with every field's error line.
const collect = () => page.evaluate(() => ({
  args: __nerimTest.collectFormArgs(window.__form),
  errors: Object.fromEntries([...window.__form.querySelectorAll('.agent-field')]
    .map((w) => [w.dataset.field ?? 'overflow', w.querySelector('.agent-field-error').textContent])
    .filter(([, e]) => e)),
}));
const fill = async (values) => {
  for (const [name, value] of Object.entries(values)) {
    await page.fill(input(name), '');
    if (value) await page.type(input(name), value);
  }
};

test('enum fields: const, values of every JSON type, defaults and the None choice', async () => {
  const { kinds } = await buildForm({
    properties: {
      fixed: { const: 'only' },
      mixed: { enum: [0, false, null, { a: 1 }, 'text'] },
      preset: { enum: ['x', { b: [1] }], default: { b: [1] } },
      first: { enum: ['p', 'q'] },
    },
    required: ['fixed', 'first'],
  });
  assert.deepEqual(Object.values(kinds), ['enum', 'enum', 'enum', 'enum']);
  const options = await page.evaluate(() => [...window.__form.querySelectorAll('[data-field="mixed"] option')].map((o) => o.textContent));
  assert.deepEqual(options, ['None', '0', 'false', 'null', '{"a":1}', 'text']);
  assert.deepEqual((await collect()).args, { fixed: 'only', preset: { b: [1] }, first: 'p' }, 'optional "None" is left out');
  for (const [index, value] of [[0, 0], [1, false], [2, null], [3, { a: 1 }]]) {
    await page.selectOption(input('mixed'), String(index));
    assert.deepEqual((await collect()).args.mixed, value);
  }
});

test('boolean, number and integer fields: bounds, whole numbers, empty and unparseable input', async () => {
  await buildForm({
    properties: {
      flag: { type: 'boolean', default: true },
      count: { type: 'integer', minimum: 1, maximum: 10 },
      ratio: { type: 'number', examples: [0.5] },
      needed: { type: 'number' },
    },
    required: ['needed'],
  });
  const attrs = await page.evaluate(() => {
    const get = (n) => window.__form.querySelector(`[data-field="${n}"] .agent-input`);
    return [get('count').step, get('count').min, get('count').max, get('ratio').step, get('ratio').placeholder];
  });
  assert.deepEqual(attrs, ['1', '1', '10', 'any', '0.5']);
  const cases = [
    [{ count: '', ratio: '', needed: '' }, null, { needed: 'Required' }],
    [{ count: '1.5', needed: '2' }, null, { count: 'Enter a whole number' }],
    [{ count: '0' }, null, { count: 'Minimum is 1' }],
    [{ count: '11' }, null, { count: 'Maximum is 10' }],
    [{ count: '10', ratio: '' }, { flag: true, count: 10, needed: 2 }, {}],
    [{ ratio: '-0.25' }, { flag: true, count: 10, ratio: -0.25, needed: 2 }, {}],
    // Unparseable input reads as an empty value; it must stop the call, optional or not.
    [{ ratio: '1-2' }, null, { ratio: 'Enter a number' }],
    [{ ratio: '', needed: '--' }, null, { needed: 'Enter a number' }],
  ];
  for (const [values, args, errors] of cases) {
    await fill(values);
    assert.deepEqual(await collect(), { args, errors }, JSON.stringify(values));
  }
  await page.fill(input('needed'), '3');
  await page.uncheck(input('flag'));
  assert.deepEqual((await collect()).args, { flag: false, count: 10, needed: 3 });
});

test('text, long text and JSON fields; nullable strings and anyOf; defaults and placeholders', async () => {
  const { kinds } = await buildForm({
    properties: {
      name: { type: 'string', default: 'preset' },
      query: { type: 'string' },
      long: { type: 'string', maxLength: 500 },
      note: { type: 'string', format: 'multiline' },
      maybe: { type: ['null', 'string'], examples: ['e.g.'] },
      either: { anyOf: [{ type: 'string' }, { type: 'number' }] },
      list: { type: 'array', items: { type: 'string' } },
      obj: { type: 'object', default: { k: 1 } },
      odd: 'not an object',
    },
  });
  assert.deepEqual(kinds, {
    name: 'string', query: 'textarea', long: 'textarea', note: 'textarea', maybe: 'string', either: 'json',
    list: 'json', obj: 'json', odd: 'json',
  });
  const shown = await page.evaluate(() => {
    const get = (n) => window.__form.querySelector(`[data-field="${n}"] .agent-input`);
    return [get('name').value, get('maybe').placeholder, get('list').placeholder, get('obj').value, get('long').rows];
  });
  assert.deepEqual(shown, ['preset', 'e.g.', '[ ]', '{\n  "k": 1\n}', 3]);
  await fill({ query: '  two  words ', list: '["a",' });
  const bad = await collect();
  assert.equal(bad.args, null);
  assert.match(bad.errors.list, /^Not valid JSON: /);
  await fill({ list: '["a"]', either: '5' });
  assert.deepEqual((await collect()).args, { name: 'preset', query: '  two  words ', either: 5, list: ['a'], obj: { k: 1 } });
});

test('a schema of 45 properties: 40 fields and one JSON field for the rest, which never overrides a field', async () => {
  const properties = Object.fromEntries(Array.from({ length: 45 }, (_, i) => [`p${String(i).padStart(2, '0')}`, { type: 'string' }]));
  const { kinds, overflow } = await buildForm({ properties });
  assert.equal(Object.keys(kinds).length, 40);
  assert.deepEqual(overflow, ['p40', 'p41', 'p42', 'p43', 'p44']);
  const help = await page.evaluate(() => window.__form.querySelector('.agent-field-overflow .agent-help').textContent);
  assert.equal(help, 'p40, p41, p42, p43, p44');
  await page.fill('#' + await page.evaluate(() => window.__form.querySelector('.agent-field-overflow textarea').id), '[1]');
  assert.deepEqual(await collect(), { args: null, errors: { overflow: 'Must be a JSON object' } });
  await fill({ p00: 'typed' });
  await page.fill('.agent-field-overflow textarea', '{"p00":"sneaky","p41":"x","__proto__":{"polluted":1}}');
  const { args } = await collect();
  assert.equal(args.p00, 'typed');
  assert.equal(args.p41, 'x');
  assert.deepEqual(await page.evaluate(() => [({}).polluted, Object.keys(__nerimTest.collectFormArgs(window.__form)).length]), [undefined, 3]);
});

// Renders a result in the page and answers its texts, images and buttons.
function renderResult(kind, result) {
  return page.evaluate(([kind, result]) => {
    window.__result?.remove();
    const node = kind === 'a2a' ? __nerimTest.renderA2aResult(result) : __nerimTest.renderToolResult(result);
    document.body.append(node);
    window.__result = node;
    return {
      title: node.querySelector('.agent-result-title')?.textContent,
      alert: node.getAttribute('role') === 'alert' || Boolean(node.querySelector('[role="alert"]')),
      page: node.querySelector('.agent-result-page')?.textContent ?? null,
      texts: [...node.querySelectorAll('.agent-result-body > .agent-result-text, .agent-result-body > .agent-clip > .agent-result-text')].map((p) => p.textContent),
      details: [...node.querySelectorAll('details summary')].map((s) => s.textContent),
      images: [...node.querySelectorAll('img')].map((img) => img.getAttribute('src')),
      buttons: [...node.querySelectorAll('button')].map((b) => b.textContent),
      error: node.querySelector('.agent-result-error')?.textContent ?? null,
      body: node.textContent,
    };
  }, [kind, result]);
}

test('tool results: clipped text, JSON once, images of the allowed types only, errors', async () => {
  const hundred = Array.from({ length: 100 }, (_, i) => `line ${i + 1}`).join('\n');
  const long = await renderResult('tool', { ok: true, res: { content: [{ type: 'text', text: hundred }], is_error: false }, pageTitle: 'Page' });
  assert.equal(long.title, 'Result');
  assert.equal(long.page, 'While viewing Page');
  assert.equal(long.texts[0].split('\n').length, 40);
  assert.deepEqual(long.buttons, ['Copy', 'Show all 100 lines']);
  await page.click('.agent-show-all');
  assert.equal(await page.evaluate(() => window.__result.querySelector('.agent-result-text').textContent.split('\n').length), 100);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('agent-result-text')), true);

  const same = await renderResult('tool', {
    ok: true, res: { content: [{ type: 'text', text: ' {"b":[1,2],"a":"x"} ' }], structured_content: { a: 'x', b: [1, 2] }, is_error: false },
  });
  assert.deepEqual(same.texts, ['{\n  "b": [\n    1,\n    2\n  ],\n  "a": "x"\n}']);
  assert.deepEqual(same.details, [], 'the structured content equals the text block: shown once');
  const differs = await renderResult('tool', {
    ok: true, res: { content: [{ type: 'text', text: 'plain' }], structured_content: { a: 1 }, is_error: false },
  });
  assert.deepEqual(differs.details, ['Structured content']);

  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const images = await renderResult('tool', {
    ok: true, is_error: false, res: {
      content: [
        { type: 'image', mimeType: 'IMAGE/PNG', data: `${png.slice(0, 20)}\n${png.slice(20)}` },
        { type: 'image', mimeType: 'image/svg+xml', data: 'PHN2Zz48L3N2Zz4=' },
        { type: 'image', mimeType: 'image/png', data: 'not base64!' },
        { type: 'image', mimeType: 'image/png', data: 'javascript:alert(1)' },
        { type: 'resource', uri: 'file:///x' },
      ], is_error: false,
    },
  });
  assert.deepEqual(images.images, [`data:image/png;base64,${png}`]);
  assert.equal(images.texts.length, 4, 'the refused images and the unknown block show as JSON');
  assert.match(images.texts[0], /"mimeType": "image\/svg\+xml"/);

  const isError = await renderResult('tool', { ok: true, res: { content: [{ type: 'text', text: 'boom' }], is_error: true } });
  assert.equal(isError.title, 'The tool returned an error');
  assert.equal(isError.alert, true);
  const nothing = await renderResult('tool', { ok: true, res: { content: [], structured_content: null, is_error: false } });
  assert.match(nothing.body, /The tool returned nothing\./);
  const failed = await renderResult('tool', { ok: false, error: { kind: 'timeout', message: 'after 60 s' } });
  assert.deepEqual([failed.title, failed.error, failed.alert], ['Couldn’t run the tool', 'The agent did not answer in time. (after 60 s)', true]);
});

test('agent replies: their texts, the raw answer, and failures', async () => {
  const reply = await renderResult('a2a', { ok: true, res: { texts: ['hello', 'world'], raw: { kind: 'message', parts: [] } }, pageTitle: null });
  assert.equal(reply.title, 'Reply');
  assert.equal(reply.page, null);
  assert.deepEqual(reply.texts.slice(0, 2), ['hello', 'world']);
  assert.deepEqual(reply.details, ['Raw response']);
  // A task that gives the same answer as its status message and its artifact shows it once; the
  // same text apart from the one before it is shown again.
  const task = await renderResult('a2a', { ok: true, res: { texts: ['done', 'done', 'more', 'done'], raw: { kind: 'task' } } });
  assert.deepEqual(task.texts, ['done', 'more', 'done']);
  const failed = await renderResult('a2a', { ok: false, error: 'Bad URL: x' });
  assert.deepEqual([failed.title, failed.error, failed.alert], ['Couldn’t send the message', 'Bad URL: x', true]);
});
