// Helpers shared by the agent scripts: building elements, icons, the trust vocabulary, error
// sentences, drawer widths, text shortening and times, and the tool forms and results. No state
// and no agent traffic. Publishes `AgentLib`.
//
// Everything an agent sends us (manifest, card, schema, tool output, error) reaches the page as
// text content or as an attribute value set by `el`; nothing here writes markup.
(() => {
  'use strict';

  const REFRESH_AFTER_MS = 10 * 60 * 1000;
  const MAX_FORM_PROPS = 40;
  const RESULT_CLIP_LINES = 40;
  const PANEL_DEFAULT_WIDTH = 380;
  const PANEL_MIN_WIDTH = 300;
  const PANEL_MAX_WIDTH = 640;
  // The page column keeps at least this much beside the open drawer.
  const PAGE_MIN_WIDTH = 360;

  // Where badge images of agents without an https icon come from.
  const BADGE_ORIGIN = 'https://badge.nerim.ai';

  // The public IPFS subdomain gateway: its hosts are gateway addresses, never a page's domain.
  const SUBDOMAIN_GATEWAY_DOMAIN = 'dweb.link';

  const TRUST_LABEL = {
    verified: 'Verified by owner',
    unverified: 'Unverified',
    unavailable: 'Manifest unavailable',
    none: 'On-chain records only',
    legacy: 'Legacy records',
    downgraded: 'No longer verifies',
  };

  const TRUST_TONE = {
    verified: 'pill-ok',
    unverified: 'pill-warn',
    legacy: 'pill-warn',
    downgraded: 'pill-warn',
  };

  const TRUST_NOTE = {
    unverified: 'The manifest isn’t signed by the on-chain owner.',
    unavailable: 'The signed manifest couldn’t be fetched right now, so these details come from on-chain records.',
    none: 'The owner hasn’t published a manifest.',
    legacy: 'This name uses legacy kiv-* TXT records. Nothing is signed.',
    downgraded: 'This agent was verified when you installed it, but its manifest no longer verifies.',
  };

  const VERIFIED_TITLE = 'Signed by the on-chain owner';

  const ERROR_COPY = {
    invalid_url: 'The endpoint URL in this agent’s manifest is not valid.',
    blocked_url: 'NERIM only talks to agents over https (plain http is allowed for localhost).',
    timeout: 'The agent did not answer in time.',
    network: 'Could not reach the agent. It may be offline, or the endpoint may not exist yet.',
    http: 'The agent answered with an HTTP error.',
    protocol: 'The agent answered, but not in the shape the protocol requires.',
    rpc: 'The agent reported an error.',
    too_large: 'The response was larger than NERIM accepts.',
    unsupported_transport: 'This agent publishes the legacy HTTP+SSE transport, which NERIM does not support. '
      + 'Ask the owner to publish a Streamable HTTP endpoint.',
  };

  const own = (object, key) => typeof key === 'string' && Object.hasOwn(object, key);

  // ---- elements ---------------------------------------------------------------------------

  const BOOLEAN_PROPS = new Set(['checked', 'disabled', 'readOnly', 'hidden']);

  // Builds an element. Attribute names come from our code only; values may come from agents and
  // are set as values, never parsed. An "on…" key whose value is not a function is dropped.
  function el(tag, attrs = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key.startsWith('on')) {
        if (typeof value === 'function') node.addEventListener(key.slice(2).toLowerCase(), value);
      } else if (key === 'class') node.className = String(value);
      else if (key === 'text') node.textContent = String(value);
      else if (BOOLEAN_PROPS.has(key)) node[key] = Boolean(value);
      else if (key === 'value') node.value = String(value);
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    append(node, children);
    return node;
  }

  function append(node, children) {
    for (const child of [].concat(children ?? [])) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }

  function clear(node) {
    while (node?.firstChild) node.firstChild.remove();
    return node;
  }

  // ---- icons ------------------------------------------------------------------------------

  function badgeUrl(label) {
    return `${BADGE_ORIGIN}/api/badge/${encodeURIComponent(label || 'agent')}.svg`;
  }

  // The agent's https icon, else its badge; a failed icon falls back to the badge once, and a
  // failed badge hides the image rather than showing a broken-image mark.
  function iconImg(agent, cls) {
    const badge = badgeUrl(agent?.label || '');
    const icon = typeof agent?.icon === 'string' && /^https:\/\//i.test(agent.icon) ? agent.icon : null;
    let onBadge = !icon;
    const img = el('img', { class: cls, alt: '', draggable: 'false' });
    img.addEventListener('error', () => {
      if (onBadge) img.hidden = true;
      else {
        onBadge = true;
        img.src = badge;
      }
    });
    img.src = icon || badge;
    return img;
  }

  const ICON_PATHS = {
    back: ['M10 3L5 8l5 5'],
    chevron: ['M6 3l5 5-5 5'],
    external: ['M9 2.5h4.5V7', 'M13.5 2.5L7.5 8.5', 'M12 9.5v3a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h3'],
    copy: ['M5.5 5.5h7v8h-7z', 'M3.5 10.5v-8h7'],
    check: ['M3 8.5l3 3 7-7'],
    close: ['M4 4l8 8', 'M12 4l-8 8'],
    plus: ['M8 3v10', 'M3 8h10'],
    trash: ['M3 4.5h10', 'M6.5 4.5V3h3v1.5', 'M4.5 4.5l.7 9h5.6l.7-9'],
  };

  const SVG_NS = 'http://www.w3.org/2000/svg';

  function svgIcon(name, size = 16, cls) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    if (cls) svg.setAttribute('class', cls);
    for (const d of ICON_PATHS[name] ?? []) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      path.setAttribute('fill', 'none');
      path.setAttribute('stroke', 'currentColor');
      path.setAttribute('stroke-width', '1.5');
      path.setAttribute('stroke-linecap', 'round');
      path.setAttribute('stroke-linejoin', 'round');
      svg.append(path);
    }
    return svg;
  }

  // ---- trust ------------------------------------------------------------------------------

  function manifestStatus(manifest) {
    if (!manifest || typeof manifest !== 'object') return 'unverified';
    if (typeof manifest.manifest_status === 'string' && manifest.manifest_status) return manifest.manifest_status;
    if (manifest.verified === true) return 'verified';
    if (Number(manifest.version) >= 3) return 'unverified';
    return 'legacy';
  }

  const knownState = (state) => (own(TRUST_LABEL, state) ? state : 'unverified');
  const trustLabel = (state) => TRUST_LABEL[knownState(state)];
  const trustNote = (state) => (knownState(state) === 'verified' ? null : TRUST_NOTE[knownState(state)]);

  function trustPill(state, withTitle = true) {
    const known = knownState(state);
    const title = known === 'verified' ? VERIFIED_TITLE : TRUST_NOTE[known];
    return el('span', {
      class: ['pill', TRUST_TONE[known]].filter(Boolean).join(' '),
      'data-state': known,
      title: withTitle ? title : null,
      text: TRUST_LABEL[known],
    });
  }

  // ---- copying ----------------------------------------------------------------------------

  async function copyToClipboard(text) {
    try {
      if (typeof legacyCopy === 'function' && legacyCopy(String(text))) return true;
    } catch {
      // falls through to the asynchronous clipboard
    }
    try {
      await navigator.clipboard.writeText(String(text));
      return true;
    } catch {
      return false;
    }
  }

  const FEEDBACK_MS = 1500;

  // A 28-pixel icon button that copies `text` and shows a check mark (or the copy mark again on
  // failure) for a moment; `onCopied` hears the outcome.
  function copyButton(text, label, onCopied) {
    const button = el('button', { type: 'button', class: 'agent-icon-btn', title: label, 'aria-label': label });
    button.append(svgIcon('copy'));
    let timer = null;
    button.addEventListener('click', async () => {
      const ok = await copyToClipboard(text);
      clear(button).append(svgIcon(ok ? 'check' : 'copy'));
      clearTimeout(timer);
      timer = setTimeout(() => clear(button).append(svgIcon('copy')), FEEDBACK_MS);
      if (typeof onCopied === 'function') onCopied(ok);
    });
    return button;
  }

  // ---- texts ------------------------------------------------------------------------------

  function shortAddr(text) {
    const s = String(text ?? '');
    return s.length > 20 ? `${s.slice(0, 6)}…${s.slice(-4)}` : s;
  }

  function middleTruncate(text, max = 44) {
    const s = String(text ?? '');
    if (s.length <= max) return s;
    const tail = Math.floor(max / 3);
    return `${s.slice(0, max - tail - 1)}…${s.slice(s.length - tail)}`;
  }

  function hostnameOf(url) {
    try {
      return new URL(url).hostname || String(url);
    } catch {
      return String(url ?? '');
    }
  }

  const endpointsOf = (agent) => (Array.isArray(agent?.endpoints) ? agent.endpoints : []);
  const endpointFor = (agent, protocol) => endpointsOf(agent).find((e) => e?.protocol === protocol) ?? null;
  const isInvocable = (agent) => endpointsOf(agent).some((e) => e?.protocol === 'mcp' || e?.protocol === 'a2a');
  const protocolsLabel = (agent) => endpointsOf(agent).map((e) => String(e?.protocol ?? '').toUpperCase()).join(' · ');

  function agentNameFromTab(tab) {
    if (!tab || typeof tab.domain !== 'string') return '';
    let name = tab.domain.replace(/^[A-Za-z]+:\/\//, '');
    const slash = name.indexOf('/');
    if (slash >= 0) name = name.slice(0, slash);
    if (name.endsWith('.')) name = name.slice(0, -1);
    return name.toLowerCase();
  }

  function timeAgo(ms) {
    if (!ms) return 'never';
    const age = Date.now() - ms;
    if (age < 60000) return 'just now';
    const minutes = Math.round(age / 60000);
    if (minutes < 60) return `${minutes} min ago`;
    const hours = Math.round(age / 3600000);
    if (hours < 48) return `${hours} h ago`;
    return `${Math.round(age / 86400000)} days ago`;
  }

  const fmtDate = (ms) => (ms ? new Date(ms).toLocaleString() : 'Unknown');

  function errorText(error) {
    if (error === null || error === undefined || error === '') return 'Unknown error';
    if (typeof error === 'string') return error;
    if (typeof error === 'object') {
      const sentence = own(ERROR_COPY, error.kind) ? ERROR_COPY[error.kind] : null;
      const message = typeof error.message === 'string' && error.message ? error.message : null;
      if (sentence && message) {
        const status = error.status !== undefined && error.status !== null ? `, HTTP ${error.status}` : '';
        return `${sentence} (${message}${status})`;
      }
      if (sentence) return sentence;
      if (message) return message;
      try {
        return JSON.stringify(error);
      } catch {
        return 'Unknown error';
      }
    }
    return String(error);
  }

  function endpointsEqual(a, b) {
    const key = (list) => (Array.isArray(list) ? list : [])
      .map((e) => [e?.protocol ?? '', e?.url ?? '', e?.version ?? ''].join(' ')).sort();
    const [x, y] = [key(a), key(b)];
    return x.length === y.length && x.every((entry, i) => entry === y[i]);
  }

  // ---- widths -----------------------------------------------------------------------------

  const maxWidthFor = (windowWidth) => Math.max(PANEL_MIN_WIDTH, Math.min(PANEL_MAX_WIDTH, windowWidth - PAGE_MIN_WIDTH));

  function clampWidth(stored, windowWidth) {
    const width = Number.isFinite(stored) ? stored : PANEL_DEFAULT_WIDTH;
    return Math.min(Math.max(width, PANEL_MIN_WIDTH), maxWidthFor(windowWidth));
  }

  // ---- page values ------------------------------------------------------------------------

  const PREFILL_RULES = [
    ['url', ['url', 'link', 'href', 'page_url', 'pageurl', 'source_url', 'sourceurl', 'uri']],
    ['title', ['title', 'page_title', 'pagetitle', 'heading', 'subject']],
    ['selection', ['text', 'query', 'q', 'input', 'content', 'prompt', 'message', 'selection', 'selected_text',
      'selectedtext', 'body']],
    ['domain', ['domain', 'domain_name', 'domainname', 'host', 'hostname', 'fqdn', 'site']],
  ];

  function prefillKeyFor(name) {
    const lower = String(name).toLowerCase();
    return PREFILL_RULES.find(([, names]) => names.includes(lower))?.[0] ?? null;
  }

  function isIpv4(host) {
    return /^\d{1,3}(\.\d{1,3}){3}$/.test(host);
  }

  function isGatewayHost(host) {
    const labels = host.split('.');
    const gateway = SUBDOMAIN_GATEWAY_DOMAIN.split('.');
    const at = labels.length - gateway.length - 1;
    return at >= 1 && (labels[at] === 'ipfs' || labels[at] === 'ipns')
      && labels.slice(at + 1).join('.') === SUBDOMAIN_GATEWAY_DOMAIN;
  }

  // The domain a page belongs to: the host of its URL when that names a site, else the name the
  // user typed (a page served by a gateway or under a bare address still belongs to that name).
  function pageDomain(url, typed) {
    try {
      const parsed = new URL(url);
      const host = parsed.hostname.toLowerCase();
      const web = parsed.protocol === 'http:' || parsed.protocol === 'https:';
      if (web && host.includes('.') && !isIpv4(host) && !host.startsWith('[') && host !== 'localhost'
        && !host.endsWith('.localhost') && !isGatewayHost(host)) return host;
    } catch {
      // not a URL: the typed name decides
    }
    if (!typed || /^(ipfs|ipns)\//i.test(typed)) return null;
    const name = String(typed).replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '').split(/[/?#]/)[0].replace(/:\d*$/, '');
    return name.toLowerCase() || null;
  }

  // ---- forms ------------------------------------------------------------------------------

  function propertyType(prop) {
    if (!prop || typeof prop !== 'object' || Array.isArray(prop)) return 'unknown';
    if (Array.isArray(prop.enum) || Object.hasOwn(prop, 'const')) return 'enum';
    const type = Array.isArray(prop.type) ? prop.type.find((t) => t !== 'null') : prop.type;
    if (typeof type === 'string') return type;
    if (prop.properties) return 'object';
    if (prop.items) return 'array';
    if (prop.oneOf || prop.anyOf || prop.allOf || prop.$ref) return 'json';
    return 'unknown';
  }

  function fieldKind(name, prop) {
    const type = propertyType(prop);
    if (type === 'enum') return 'enum';
    if (type === 'string') {
      const long = Number(prop.maxLength) > 200 || prop.format === 'multiline' || Boolean(prop.contentMediaType);
      return long || prefillKeyFor(name) === 'selection' ? 'textarea' : 'string';
    }
    if (type === 'number' || type === 'integer' || type === 'boolean') return type;
    return 'json';
  }

  function buildFormFromSchema(schema) {
    const props = schema && typeof schema.properties === 'object' && !Array.isArray(schema.properties)
      ? schema.properties : {};
    const required = Array.isArray(schema?.required) ? schema.required : [];
    const names = Object.keys(props);
    const fields = names.slice(0, MAX_FORM_PROPS).map((name) => {
      const prop = props[name] && typeof props[name] === 'object' ? props[name] : {};
      return { name, kind: fieldKind(name, prop), prop, required: required.includes(name) };
    });
    return { fields, overflow: names.slice(MAX_FORM_PROPS) };
  }

  const has = (prop, key) => Object.hasOwn(prop, key) && prop[key] !== undefined;
  const asText = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
  const firstExample = (prop) => (Array.isArray(prop.examples) && prop.examples.length ? asText(prop.examples[0]) : null);
  let fieldIds = 0;

  function enumInput(field, id) {
    const { prop } = field;
    const values = Object.hasOwn(prop, 'const') ? [prop.const] : prop.enum;
    const select = el('select', { id, class: 'agent-input' });
    if (!field.required) select.append(el('option', { value: '', text: 'None' }));
    values.forEach((value, i) => select.append(el('option', { value: String(i), text: asText(value) ?? 'null' })));
    select.enumValues = values;
    if (has(prop, 'default')) {
      const at = values.findIndex((value) => jsonEqual(value, prop.default));
      if (at >= 0) select.value = String(at);
    } else if (field.required && values.length) select.value = '0';
    return select;
  }

  function numberInput(field, id) {
    const { prop } = field;
    return el('input', {
      id, class: 'agent-input', type: 'number', step: field.kind === 'integer' ? '1' : 'any',
      min: Number.isFinite(prop.minimum) ? prop.minimum : null,
      max: Number.isFinite(prop.maximum) ? prop.maximum : null,
      value: typeof prop.default === 'number' ? prop.default : null,
      placeholder: typeof prop.default === 'number' ? null : firstExample(prop),
    });
  }

  function jsonInput(field, id) {
    const { prop } = field;
    const area = el('textarea', {
      id, class: 'agent-input agent-json', rows: 3, spellcheck: 'false',
      placeholder: propertyType(prop) === 'array' ? '[ ]' : '{ }',
    });
    if (has(prop, 'default')) area.value = JSON.stringify(prop.default, null, 2) ?? '';
    return area;
  }

  function textInput(field, id) {
    const { prop } = field;
    const value = has(prop, 'default') && prop.default !== null ? asText(prop.default) : null;
    if (field.kind === 'textarea') return el('textarea', { id, class: 'agent-input', rows: 3, value });
    return el('input', {
      id, class: 'agent-input', type: 'text', spellcheck: 'false', value,
      placeholder: value === null ? firstExample(prop) : null,
    });
  }

  // A labelled block: label (with "*" for a required field and the page tag), the input, the
  // help text and the error line.
  function fieldBlock(labelText, required, input, help) {
    const wrap = el('div', { class: 'agent-field' });
    const label = el('label', { class: 'agent-label', for: input.id }, [
      el('span', { class: 'agent-label-text', text: labelText }),
      required ? el('span', { class: 'agent-required', title: 'Required', text: '*' }) : null,
    ]);
    wrap.append(label, input);
    if (help) wrap.append(el('div', { class: 'agent-help', text: help }));
    wrap.append(el('div', { class: 'agent-field-error', 'aria-live': 'polite' }));
    wrap.input = input;
    return wrap;
  }

  // A text input that takes page values: its origin starts "default" or "empty" and turns
  // "user" at the user's first edit.
  function makePrefillable(input, key) {
    input.dataset.prefillKey = key;
    input.dataset.origin = input.value ? 'default' : 'empty';
    input.addEventListener('input', () => {
      const { origin } = input.dataset;
      if (origin !== 'user') markUserValue(input);
    });
  }

  function renderField(field) {
    fieldIds += 1;
    const id = `agent-field-${fieldIds}`;
    const { prop } = field;
    const label = typeof prop.title === 'string' && prop.title ? prop.title : field.name;
    const help = typeof prop.description === 'string' ? prop.description : null;
    let input;
    if (field.kind === 'enum') input = enumInput(field, id);
    else if (field.kind === 'boolean') input = el('input', { id, class: 'agent-check', type: 'checkbox', checked: Boolean(prop.default) });
    else if (field.kind === 'number' || field.kind === 'integer') input = numberInput(field, id);
    else if (field.kind === 'json') input = jsonInput(field, id);
    else input = textInput(field, id);
    const wrap = fieldBlock(label, field.required, input, help);
    wrap.classList.add(`agent-field-${field.kind}`);
    wrap.dataset.field = field.name;
    wrap.field = field;
    if (field.kind === 'json') input.addEventListener('input', () => validateJsonField(wrap));
    const key = field.kind === 'string' || field.kind === 'textarea' ? prefillKeyFor(field.name) : null;
    if (key) makePrefillable(input, key);
    return wrap;
  }

  // The one extra field that takes the properties beyond the form's limit, as a JSON object.
  function renderOverflowField(names) {
    fieldIds += 1;
    const input = el('textarea', { id: `agent-field-${fieldIds}`, class: 'agent-input agent-json', rows: 4, placeholder: '{ }', spellcheck: 'false' });
    const wrap = fieldBlock('Additional arguments (JSON)', false, input, names.join(', '));
    wrap.classList.add('agent-field-overflow');
    return wrap;
  }

  function setFieldError(wrap, message) {
    const line = wrap.querySelector(':scope > .agent-field-error');
    if (line) line.textContent = message || '';
    wrap.classList.toggle('invalid', Boolean(message));
    if (message) wrap.input?.setAttribute('aria-invalid', 'true');
    else wrap.input?.removeAttribute('aria-invalid');
  }

  function parseJsonText(text) {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (err) {
      return { ok: false, error: `Not valid JSON: ${err.message}` };
    }
  }

  function validateJsonField(wrap) {
    const text = wrap.input.value.trim();
    if (!text) {
      setFieldError(wrap, '');
      return true;
    }
    const parsed = parseJsonText(text);
    setFieldError(wrap, parsed.ok ? '' : parsed.error);
    return parsed.ok;
  }

  // One field's value: { skip } when it is left out, { error } when it is not valid.
  function fieldValue(wrap) {
    const { kind, required, prop } = wrap.field;
    const input = wrap.input;
    if (kind === 'boolean') return { value: input.checked };
    // An unparseable number reads as an empty value: it must not pass for an empty field.
    if ((kind === 'number' || kind === 'integer') && input.validity?.badInput) return { error: 'Enter a number' };
    const trimmed = input.value.trim();
    if (!trimmed) return required ? { error: 'Required' } : { skip: true };
    if (kind === 'enum') return { value: input.enumValues[Number(input.value)] };
    if (kind === 'number' || kind === 'integer') {
      const number = Number(trimmed);
      if (!Number.isFinite(number)) return { error: 'Enter a number' };
      if (kind === 'integer' && !Number.isInteger(number)) return { error: 'Enter a whole number' };
      if (Number.isFinite(prop.minimum) && number < prop.minimum) return { error: `Minimum is ${prop.minimum}` };
      if (Number.isFinite(prop.maximum) && number > prop.maximum) return { error: `Maximum is ${prop.maximum}` };
      return { value: number };
    }
    if (kind === 'json') {
      const parsed = parseJsonText(trimmed);
      return parsed.ok ? { value: parsed.value } : { error: parsed.error };
    }
    return { value: input.value };
  }

  function overflowValue(wrap) {
    const trimmed = wrap.input.value.trim();
    if (!trimmed) return { value: {} };
    const parsed = parseJsonText(trimmed);
    if (!parsed.ok) return { error: parsed.error };
    if (!parsed.value || typeof parsed.value !== 'object' || Array.isArray(parsed.value)) {
      return { error: 'Must be a JSON object' };
    }
    return { value: parsed.value };
  }

  // A property named "__proto__" by a schema is an argument like any other, not a prototype.
  function setMember(object, name, value) {
    Object.defineProperty(object, name, { value, enumerable: true, writable: true, configurable: true });
  }

  // The arguments the form's fields make, or null when any field is not valid.
  function collectFormArgs(form) {
    const args = {};
    let valid = true;
    for (const wrap of form.querySelectorAll('.agent-field')) setFieldError(wrap, '');
    for (const wrap of form.querySelectorAll('.agent-field')) {
      if (!wrap.field) continue;
      const result = fieldValue(wrap);
      if (result.error) {
        setFieldError(wrap, result.error);
        valid = false;
      } else if (!result.skip) setMember(args, wrap.field.name, result.value);
    }
    const extra = form.querySelector('.agent-field-overflow');
    if (extra) {
      const result = overflowValue(extra);
      if (result.error) {
        setFieldError(extra, result.error);
        valid = false;
      } else {
        for (const [name, value] of Object.entries(result.value)) {
          if (!Object.hasOwn(args, name)) setMember(args, name, value);
        }
      }
    }
    return valid ? args : null;
  }

  // ---- prefill ----------------------------------------------------------------------------

  function removePageTag(input) {
    input.closest('.agent-field')?.querySelector('.agent-from-page')?.remove();
  }

  function markUserValue(input) {
    input.dataset.origin = 'user';
    delete input.dataset.pageValue;
    removePageTag(input);
  }

  function showPageTag(input, pageTitle) {
    removePageTag(input);
    const label = input.closest('.agent-field')?.querySelector('.agent-label');
    if (!label) return;
    const clearButton = el('button', {
      type: 'button', class: 'agent-from-page-clear', title: 'Clear', 'aria-label': 'Clear', text: '×',
      onclick: (e) => {
        e.preventDefault();
        input.value = '';
        markUserValue(input);
        input.focus();
      },
    });
    const title = `Filled from ${pageTitle || 'the current page'}`;
    label.after(el('span', { class: 'agent-from-page', title }, ['From page', clearButton]));
  }

  function applyPrefill(input, context) {
    const key = input?.dataset?.prefillKey;
    const { origin } = input?.dataset ?? {};
    if (!key || (origin !== 'empty' && origin !== 'page')) return;
    if (origin === 'page' && input.value !== input.dataset.pageValue) {
      markUserValue(input);
      return;
    }
    const raw = context?.[key];
    const value = raw === null || raw === undefined ? '' : String(raw);
    if (!value) {
      if (origin === 'page') {
        input.value = '';
        input.dataset.origin = 'empty';
        delete input.dataset.pageValue;
        removePageTag(input);
      }
      return;
    }
    input.value = value;
    input.dataset.origin = 'page';
    input.dataset.pageValue = value;
    showPageTag(input, context?.title);
  }

  function applyPrefillToForm(form, context) {
    for (const input of form.querySelectorAll('[data-prefill-key]')) applyPrefill(input, context);
  }

  // ---- results ----------------------------------------------------------------------------

  function stableJson(value) {
    return JSON.stringify(value, (key, v) => {
      if (!v || typeof v !== 'object' || Array.isArray(v)) return v;
      return Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]));
    });
  }

  function jsonEqual(a, b) {
    try {
      return stableJson(a) === stableJson(b);
    } catch {
      return false;
    }
  }

  function parseMaybeJson(text) {
    const trimmed = text.trim();
    const looksJson = (trimmed.startsWith('{') && trimmed.endsWith('}')) || (trimmed.startsWith('[') && trimmed.endsWith(']'));
    if (looksJson) {
      try {
        const value = JSON.parse(trimmed);
        return { text: JSON.stringify(value, null, 2), json: true, value };
      } catch {
        // shown as it came
      }
    }
    return { text, json: false };
  }

  // A text block showing its first lines, with a button that shows the rest in place.
  function clippedText(text) {
    const pre = el('pre', { class: 'agent-result-text', tabindex: '-1' });
    const lines = text.split('\n');
    if (lines.length <= RESULT_CLIP_LINES) {
      pre.textContent = text;
      return pre;
    }
    pre.textContent = lines.slice(0, RESULT_CLIP_LINES).join('\n');
    const more = el('button', {
      type: 'button', class: 'agent-link-btn agent-show-all', text: `Show all ${lines.length} lines`,
      onclick: () => {
        pre.textContent = text;
        more.remove();
        pre.focus();
      },
    });
    return el('div', { class: 'agent-clip' }, [pre, more]);
  }

  function resultHead(title, pageTitle, action, alert) {
    return el('div', { class: 'agent-result-head' }, [
      el('div', { class: 'agent-result-title', role: alert ? 'alert' : null, text: title }),
      pageTitle ? el('div', { class: 'agent-result-page', text: `While viewing ${pageTitle}` }) : null,
      action,
    ]);
  }

  function failure(title, error) {
    return el('div', { class: 'agent-result agent-result-failed', role: 'alert' }, [
      el('div', { class: 'agent-result-title', text: title }),
      el('div', { class: 'agent-result-error', text: errorText(error) }),
    ]);
  }

  const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

  function imageBlock(block) {
    if (typeof block.data !== 'string' || typeof block.mimeType !== 'string') return null;
    const type = block.mimeType.toLowerCase();
    const data = block.data.replace(/\s+/g, '');
    if (!IMAGE_TYPES.includes(type) || !data || !/^[A-Za-z0-9+/=\s]+$/.test(block.data)) return null;
    return { type, node: el('img', { class: 'agent-result-image', alt: 'Image result', src: `data:${type};base64,${data}` }) };
  }

  function detailsBlock(summary, value) {
    return el('details', { class: 'agent-result-details' }, [
      el('summary', { text: summary }),
      clippedText(JSON.stringify(value, null, 2) ?? String(value)),
    ]);
  }

  function feedbackCopy(parts, onCopied) {
    const button = el('button', { type: 'button', class: 'agent-small-btn', text: 'Copy' });
    let timer = null;
    button.addEventListener('click', async () => {
      const ok = await copyToClipboard(parts.join('\n\n'));
      button.textContent = ok ? 'Copied' : 'Copy failed';
      clearTimeout(timer);
      timer = setTimeout(() => { button.textContent = 'Copy'; }, FEEDBACK_MS);
      if (typeof onCopied === 'function') onCopied(ok);
    });
    return button;
  }

  function renderToolResult(result, onCopied) {
    if (!result?.ok) return failure('Couldn’t run the tool', result?.error);
    const res = result.res ?? {};
    const parts = [];
    const parsedValues = [];
    const body = el('div', { class: 'agent-result-body' });
    for (const block of Array.isArray(res.content) ? res.content : []) {
      if (block?.type === 'text' && typeof block.text === 'string') {
        const shown = parseMaybeJson(block.text);
        if (shown.json) parsedValues.push(shown.value);
        parts.push(shown.text);
        body.append(clippedText(shown.text));
        continue;
      }
      const image = block?.type === 'image' ? imageBlock(block) : null;
      if (image) {
        parts.push(`[image ${image.type}]`);
        body.append(image.node);
        continue;
      }
      const text = JSON.stringify(block, null, 2) ?? String(block);
      parts.push(text);
      body.append(clippedText(text));
    }
    const structured = res.structured_content;
    if (structured !== undefined && structured !== null && !parsedValues.some((v) => jsonEqual(v, structured))) {
      parts.push(JSON.stringify(structured, null, 2));
      body.append(detailsBlock('Structured content', structured));
    }
    if (!body.firstChild) body.append(el('div', { class: 'agent-muted', text: 'The tool returned nothing.' }));
    const title = res.is_error ? 'The tool returned an error' : 'Result';
    const head = resultHead(title, result.pageTitle, feedbackCopy(parts, onCopied), res.is_error === true);
    return el('div', { class: `agent-result${res.is_error ? ' agent-result-is-error' : ''}` }, [head, body]);
  }

  function renderA2aResult(result) {
    if (!result?.ok) return failure('Couldn’t send the message', result?.error);
    const res = result.res ?? {};
    const body = el('div', { class: 'agent-result-body' });
    let previous = null;
    for (const text of Array.isArray(res.texts) ? res.texts : []) {
      // A task often gives its answer twice, as its status message and as an artifact.
      if (typeof text === 'string' && text !== previous) body.append(clippedText(text));
      previous = text;
    }
    body.append(detailsBlock('Raw response', res.raw ?? null));
    return el('div', { class: 'agent-result' }, [resultHead('Reply', result.pageTitle, null, false), body]);
  }

  globalThis.AgentLib = Object.freeze({
    REFRESH_AFTER_MS, MAX_FORM_PROPS, RESULT_CLIP_LINES, PANEL_DEFAULT_WIDTH, PANEL_MIN_WIDTH, PANEL_MAX_WIDTH,
    PAGE_MIN_WIDTH, BADGE_ORIGIN, SUBDOMAIN_GATEWAY_DOMAIN, ERROR_COPY, TRUST_LABEL, TRUST_TONE, TRUST_NOTE,
    PREFILL_RULES,
    el, clear, badgeUrl, iconImg, trustPill, trustLabel, trustNote, manifestStatus, svgIcon, copyButton,
    copyToClipboard, shortAddr, middleTruncate, hostnameOf, endpointFor, isInvocable, agentNameFromTab, timeAgo,
    fmtDate, errorText, endpointsEqual, protocolsLabel, clampWidth, maxWidthFor, pageDomain, prefillKeyFor,
    buildFormFromSchema, renderField, renderOverflowField, validateJsonField, collectFormArgs, applyPrefill,
    applyPrefillToForm, markUserValue, jsonEqual, parseMaybeJson, renderToolResult, renderA2aResult,
  });
})();
