// Fails when a module of the shell page imports a module of a higher layer, or when imports
// close a circle; names each such import and circle.
//   node check_page_layers.mjs <page folder>
//
// The layer order, lowest first. A module may import modules of its own layer and of lower ones,
// as long as no chain of imports leads back to it. Every module of the page has its place here:
// a new one takes its line before it is used.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';

const LAYERS = [
  ['the bridge and plain helpers', [
    'shell/bridge.js', 'shell/elements.js', 'shell/events.js', 'shell/text.js', 'shell/time.js', 'shell/clipboard.js',
    'shell/icons.js', 'shell/places.js', 'shell/confirm.js', 'shell/tooltips.js', 'shell/frame-helper.js',
    'shell/failure-hints.js', 'shell/markup-shape.js', 'shell/markdown-render.js',
    'agent/lib.js', 'agent/prefill.js', 'agent/forms.js', 'agent/results.js',
  ]],
  ['the page state', ['shell/tabs.js', 'shell/tab-history.js', 'shell/session.js', 'shell/window-state.js']],
  ['navigation', ['shell/navigation.js', 'shell/back-forward.js']],
  ['the views', [
    'shell/placement.js', 'shell/drawers.js', 'shell/error-view.js', 'shell/display.js', 'shell/new-tab.js',
    'shell/markdown.js', 'shell/closing.js', 'shell/reload.js', 'shell/tab-strip.js', 'shell/tab-menu.js',
    'shell/toolbar.js', 'shell/suggestions.js', 'shell/bookmarks.js', 'shell/history-drawer.js', 'shell/menu.js',
    'shell/find.js', 'shell/content-events.js', 'shell/page-focus.js', 'shell/keys.js', 'shell/window-controls.js',
    'agent/drawer.js', 'agent/views.js', 'agent/panel-state.js', 'agent/page-values.js', 'agent/session.js',
    'agent/refresh.js', 'agent/panel.js', 'agent/card.js', 'agent/removal.js', 'agent/tools.js', 'agent/skills.js',
    'agent/about.js', 'agent/add-form.js', 'agent/list.js', 'agent/strip.js', 'agent/agents.js',
  ]],
  ['the wiring', ['main.js']],
];

const layerOf = new Map(LAYERS.flatMap(([name, modules], rank) => modules.map((module) => [module, { name, rank }])));

// Static imports and re-exports, over as many lines as they take.
const IMPORT_RE = /^\s*(?:import|export)\s+(?:[^'";]*?\bfrom\s*)?['"]([^'"]+)['"]/gm;

function modulesUnder(root, dir = root) {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) return entry === 'vendor' ? [] : modulesUnder(root, path);
    return entry.endsWith('.js') ? [relative(root, path).split(sep).join('/')] : [];
  });
}

function importsOf(root, module) {
  const source = readFileSync(join(root, module), 'utf8');
  return [...source.matchAll(IMPORT_RE)].map((m) => m[1]).filter((spec) => spec.startsWith('.'))
    .map((spec) => posix.normalize(posix.join(posix.dirname(module), spec)));
}

function upwardImports(graph) {
  const faults = [];
  for (const [module, imported] of graph) {
    const from = layerOf.get(module);
    for (const target of imported) {
      const to = layerOf.get(target);
      if (from && to && to.rank > from.rank) {
        faults.push(`${module} (${from.name}) imports ${target} (${to.name}), a higher layer`);
      }
    }
  }
  return faults;
}

// The circles: every group of modules that reach one another (Tarjan), each named by one round.
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const groups = [];
  let next = 0;
  const visit = (module) => {
    index.set(module, next);
    low.set(module, next);
    next += 1;
    stack.push(module);
    for (const target of graph.get(module) ?? []) {
      if (!graph.has(target)) continue;
      if (!index.has(target)) {
        visit(target);
        low.set(module, Math.min(low.get(module), low.get(target)));
      } else if (stack.includes(target)) low.set(module, Math.min(low.get(module), index.get(target)));
    }
    if (low.get(module) !== index.get(module)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      group.push(member);
    } while (member !== module);
    if (group.length > 1 || graph.get(module).includes(module)) groups.push(group);
  };
  for (const module of graph.keys()) if (!index.has(module)) visit(module);
  return groups.map((group) => `circle: ${roundIn(graph, new Set(group)).join(' -> ')}`);
}

// The shortest way round a group, from its first module (in name order) back to it.
function roundIn(graph, group) {
  const start = [...group].sort()[0];
  const cameFrom = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const here = queue.shift();
    const targets = graph.get(here).filter((target) => group.has(target)).sort();
    if (targets.includes(start)) {
      const path = [start];
      for (let at = here; at !== null; at = cameFrom.get(at)) path.unshift(at);
      return path;
    }
    for (const target of targets) {
      if (!cameFrom.has(target)) {
        cameFrom.set(target, here);
        queue.push(target);
      }
    }
  }
  return [start];
}

const root = process.argv[2];
if (!root || !statSync(root, { throwIfNoEntry: false })?.isDirectory()) {
  console.error('usage: node check_page_layers.mjs <page folder>');
  process.exit(2);
}
const modules = modulesUnder(root).sort();
const graph = new Map(modules.map((module) => [module, importsOf(root, module)]));
const faults = [
  ...modules.filter((module) => !layerOf.has(module))
    .map((module) => `${module} has no place in the layer order of ${posix.basename(import.meta.filename)}`),
  ...[...graph].flatMap(([module, imported]) => imported.filter((target) => !graph.has(target))
    .map((target) => `${module} imports ${target}, which is not there`)),
  ...upwardImports(graph),
  ...circles(graph),
];
if (faults.length) {
  console.error(`${faults.length} import(s) against the page's layers:\n  ${faults.join('\n  ')}`);
  process.exit(1);
}
console.log(`${modules.length} modules in ${LAYERS.length} layers: no import runs up, none closes a circle`);
