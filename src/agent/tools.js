// An agent's Tools view (MCP): the tools it lists, asked for when the view shows (or, for a
// session restored at launch, when the user asks), each tool's form built from its schema, and
// its calls with their results. One call at a time per agent.

import { invoke } from '../shell/bridge.js';
import { announceInDrawer as announce } from './drawer.js';
import { buildFormFromSchema, collectFormArgs, renderField, renderOverflowField } from './forms.js';
import { el, clear, endpointFor, svgIcon, text } from './lib.js';
import { applyContextToForm, currentCtx, requestContext } from './page-values.js';
import { redrawRow } from './panel.js';
import { blocked, isShown } from './panel-state.js';
import { renderToolResult } from './results.js';
import { errorBox, gate } from './session.js';

async function listTools(s) {
  const endpoint = endpointFor(s.agent, 'mcp');
  if (!endpoint) return;
  const gen = ++s.gen.tools;
  s.restored = false;
  s.toolsLoading = true;
  s.toolsError = null;
  drawTools(s);
  let list;
  try {
    list = await invoke('agent_mcp_list_tools', { url: endpoint.url });
  } catch (err) {
    if (s.disposed || gen !== s.gen.tools) return;
    s.toolsLoading = false;
    s.toolsError = err ?? 'Unknown error';
    drawTools(s);
    return;
  }
  if (s.disposed || gen !== s.gen.tools) return;
  s.toolsLoading = false;
  s.tools = list && Array.isArray(list.tools) ? list : { tools: [] };
  const offered = new Set(s.tools.tools.map((tool) => tool?.name));
  s.toolsGone = new Set([...s.forms.keys()].filter((name) => !offered.has(name)));
  gate(s);
  drawTools(s);
  if (isShown(s) && s.view === 'tools') {
    const n = s.tools.tools.length;
    announce(`${n} ${n === 1 ? 'tool' : 'tools'}`);
  }
}

function drawTools(s) {
  const pane = s.slots?.panes.tools;
  if (!pane) return;
  const entry = s.selectedTool ? s.forms.get(s.selectedTool) : null;
  if (entry) {
    if (pane.firstChild !== entry.root || pane.childNodes.length !== 1) clear(pane).append(entry.root);
    return;
  }
  const endpoint = endpointFor(s.agent, 'mcp');
  clear(pane);
  if (s.restored && !s.tools && !s.toolsLoading && !s.toolsError) {
    pane.append(
      el('p', { class: 'agent-muted', text: 'Tools are listed when you ask, so nothing is sent to the agent at launch.' }),
      el('button', { type: 'button', class: 'agent-btn agent-btn-primary', text: 'Show tools', onclick: () => listTools(s) }),
    );
  } else if (s.toolsLoading) {
    pane.append(el('p', { class: 'agent-muted', role: 'status', text: 'Listing tools…' }));
  } else if (s.toolsError) {
    pane.append(errorBox(s.toolsError, endpoint?.url, [
      el('button', { type: 'button', class: 'agent-btn', text: 'Retry', onclick: () => listTools(s) }),
      el('button', {
        type: 'button', class: 'agent-btn', text: 'Reset session', title: 'Forget the MCP session and start over',
        onclick: async () => {
          try {
            await invoke('agent_mcp_reset_session', { url: endpoint.url });
          } catch {
            // a session that cannot be forgotten is listed again all the same
          }
          listTools(s);
        },
      }),
    ]));
  } else if (s.tools) {
    pane.append(...toolListEls(s));
  }
}

function toolListEls(s) {
  const { server, protocol_version: version, tools } = s.tools;
  const out = [];
  const serverName = [text(server?.name), text(server?.version)].filter(Boolean).join(' ');
  if (serverName) out.push(el('p', { class: 'agent-muted agent-server', text: `Server: ${serverName} · MCP ${version ?? ''}` }));
  if (!tools.length) {
    out.push(el('p', { class: 'agent-muted', text: 'This agent lists no tools.' }));
    return out;
  }
  const list = el('div', { class: 'agent-tool-list', role: 'list' });
  for (const tool of tools) {
    if (!tool || typeof tool.name !== 'string') continue;
    const row = el('div', {
      class: 'agent-tool-row', role: 'listitem', tabindex: '0', 'data-tool': tool.name,
      onclick: () => openToolForm(s, tool),
      onkeydown: (e) => {
        if (e.key === 'Enter') {
          // The same Enter would otherwise reach the form's first field and run the tool.
          e.preventDefault();
          openToolForm(s, tool);
        } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          const rows = [...list.querySelectorAll('.agent-tool-row')];
          rows[rows.indexOf(row) + (e.key === 'ArrowDown' ? 1 : -1)]?.focus();
        }
      },
    }, [
      el('div', { class: 'agent-tool-main' }, [
        el('div', { class: 'agent-tool-name', text: text(tool.title) ?? tool.name }),
        text(tool.description) ? el('div', { class: 'agent-tool-desc', text: tool.description }) : null,
      ]),
      svgIcon('chevron'),
    ]);
    list.append(row);
  }
  out.push(list);
  return out;
}

function keyHintFor(fields, overflow) {
  const multi = overflow.length > 0 || fields.some((f) => f.kind === 'textarea' || f.kind === 'json');
  const single = fields.some((f) => f.kind === 'string' || f.kind === 'number' || f.kind === 'integer');
  if (multi || (fields.length && !single)) return 'Ctrl+Enter to run';
  if (single) return 'Press Enter to run';
  return '';
}

function buildToolForm(s, tool) {
  const title = text(tool.title) ?? tool.name;
  const { fields, overflow } = buildFormFromSchema(tool.input_schema);
  const annotations = tool.annotations && typeof tool.annotations === 'object' ? tool.annotations : {};
  const entry = { name: tool.name, title, keyHint: keyHintFor(fields, overflow) };
  entry.ctxBox = el('div', { class: 'agent-context', hidden: true });
  entry.runBtn = el('button', { type: 'submit', class: 'agent-btn agent-btn-primary agent-run', text: 'Run' });
  entry.note = el('span', { class: 'agent-muted agent-key-hint' });
  entry.resultSlot = el('div', { class: 'agent-result-slot' });
  entry.form = el('form', {
    class: 'agent-form', novalidate: true,
    onsubmit: (e) => {
      e.preventDefault();
      runTool(s, entry);
    },
    onkeydown: (e) => {
      if (e.key === 'Enter' && e.ctrlKey) {
        e.preventDefault();
        runTool(s, entry);
      }
    },
  }, [
    ...fields.map(renderField),
    overflow.length ? renderOverflowField(overflow) : null,
    !fields.length && !overflow.length ? el('p', { class: 'agent-muted', text: 'This tool takes no arguments.' }) : null,
    el('div', { class: 'agent-form-actions' }, [entry.runBtn, entry.note]),
  ]);
  entry.root = el('div', { class: 'agent-tool', 'data-tool': tool.name }, [
    el('div', { class: 'agent-tool-head' }, [
      el('button', {
        type: 'button', class: 'agent-link-btn agent-back-tools', onclick: () => closeToolForm(s, tool.name),
      }, [svgIcon('back'), 'All tools']),
      el('h3', { class: 'agent-tool-title', text: title }),
    ]),
    text(tool.description) ? el('p', { class: 'agent-tool-desc', text: tool.description }) : null,
    annotations.readOnlyHint === false || annotations.destructiveHint === true
      ? el('div', { class: 'agent-banner agent-banner-warn', text: 'This tool may change things on the agent’s side.' }) : null,
    entry.ctxBox,
    entry.form,
    entry.resultSlot,
  ]);
  return entry;
}

function openToolForm(s, tool) {
  let entry = s.forms.get(tool.name);
  if (!entry) {
    entry = buildToolForm(s, tool);
    s.forms.set(tool.name, entry);
  }
  s.selectedTool = tool.name;
  drawTools(s);
  gate(s);
  applyContextToForm(s, entry);
  requestContext();
  const first = entry.form.querySelector('input, select, textarea');
  (first ?? entry.runBtn).focus();
}

function closeToolForm(s, name) {
  s.selectedTool = null;
  drawTools(s);
  s.slots.panes.tools.querySelector(`.agent-tool-row[data-tool="${CSS.escape(name)}"]`)?.focus();
}

async function runTool(s, entry) {
  if (s.callBusy !== null || blocked(s) || s.toolsGone.has(entry.name)) return;
  const args = collectFormArgs(entry.form);
  if (!args) return;
  const endpoint = endpointFor(s.agent, 'mcp');
  if (!endpoint) return;
  announce(`Running ${entry.title}`);
  const pageTitle = currentCtx().title ?? null;
  s.callBusy = entry.name;
  clear(entry.resultSlot);
  gate(s);
  redrawRow(s);
  let result;
  try {
    result = { ok: true, res: await invoke('agent_mcp_call_tool', { url: endpoint.url, name: entry.name, arguments: args }), pageTitle };
  } catch (error) {
    result = { ok: false, error: error ?? 'Unknown error', pageTitle };
  }
  // An agent removed meanwhile has no session left to write into.
  if (s.disposed) return;
  s.callBusy = null;
  entry.resultSlot.append(renderToolResult(result, (ok) => announce(ok ? 'Copied' : 'Copy failed')));
  gate(s);
  redrawRow(s);
  if (isShown(s)) announce(result.ok ? 'Result ready' : 'Call failed');
}

// The view as it shows when selected: listed now unless a restored session waits for a click.
function showTools(s, byClick) {
  const idle = !s.tools && !s.toolsLoading && !s.toolsError;
  if (idle && (!s.restored || byClick)) listTools(s);
  else drawTools(s);
}

export const toolsView = { show: showTools, draw: drawTools };
