// Tool forms built from a tool's input schema: one field per property (a text, a number, a
// choice, a check box, or JSON), the properties beyond the form's limit in one JSON field, and the
// arguments the filled form makes, each field checked against its property.

import { el, jsonEqual } from './lib.js';
import { markUserValue, prefillKeyFor } from './prefill.js';

const MAX_FORM_PROPS = 40;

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

export function buildFormFromSchema(schema) {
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

export function renderField(field) {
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
export function renderOverflowField(names) {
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

export function validateJsonField(wrap) {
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
export function collectFormArgs(form) {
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
