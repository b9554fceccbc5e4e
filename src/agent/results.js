// A tool's result and an agent's reply, shown as text only (an image block as an image of a known
// type): long texts clipped with a button that shows the rest, JSON pretty-printed, the whole
// copyable.

import { copyToClipboard } from '../shell/clipboard.js';
import { FEEDBACK_MS, el, errorText, jsonEqual } from './lib.js';

const RESULT_CLIP_LINES = 40;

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
    onCopied?.(ok);
  });
  return button;
}

export function renderToolResult(result, onCopied) {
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

export function renderA2aResult(result) {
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
