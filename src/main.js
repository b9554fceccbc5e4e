// The shell page's entry module, loaded after the Markdown libraries and before the agent
// scripts. The modules under shell/ only declare things; this module publishes the shared
// globals, wires the page's listeners and, once every page script has run its top level,
// starts the page.
import { restoreWindowState, wireWindowControls } from './shell/app-window.js';
import { wireBookmarks } from './shell/bookmarks.js';
import { invoke, nerim } from './shell/bridge.js';
import { wireContentEvents } from './shell/content-events.js';
import { wireDrawers } from './shell/drawers.js';
import { wireFind } from './shell/find.js';
import { publishGlobals } from './shell/globals.js';
import { wireHistoryDrawer } from './shell/history-drawer.js';
import { learnGatewayPort } from './shell/icons.js';
import { wireKeys } from './shell/keys.js';
import { wireMenu } from './shell/menu.js';
import { openMarkdownTab, wireMarkdown } from './shell/markdown.js';
import { restoreSession, wireSession } from './shell/session.js';
import { wireSuggestions } from './shell/suggestions.js';
import { wireTabMenu } from './shell/tab-menu.js';
import { wireTabDrag } from './shell/tab-strip.js';
import { keepPressesOnControls, wireToolbar } from './shell/toolbar.js';
import { wireTooltips } from './shell/tooltips.js';

async function openPendingMarkdownFile() {
  try {
    const path = await invoke('take_pending_markdown_file');
    if (path) await openMarkdownTab(path);
  } catch (err) {
    console.warn('take_pending_markdown_file', err);
  }
}

async function startPage() {
  await learnGatewayPort();
  await restoreSession();
  if (typeof refreshAgentStrip === 'function') refreshAgentStrip();
  await openPendingMarkdownFile();
}

publishGlobals();

if (nerim) {
  wireTabDrag();
  wireSession();
  wireWindowControls();
  keepPressesOnControls();
  wireKeys();
  wireToolbar();
  wireSuggestions();
  wireTabMenu();
  wireDrawers();
  wireMenu();
  wireBookmarks();
  wireHistoryDrawer();
  wireFind();
  wireContentEvents();
  wireMarkdown();
  wireTooltips();
  document.addEventListener('DOMContentLoaded', () => {
    // The saved window placement comes back beside the page's own start-up.
    restoreWindowState();
    startPage();
  });
}
