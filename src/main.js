// The shell page's entry module, loaded after the Markdown libraries. The modules under shell/
// and agent/ only declare things; this module wires them into the page and, once the document
// has loaded, starts the page.
//
// Views follow the page state's announcements in the order they are wired here: the content
// webview follows the drawer lane before anything else hears of a drawer change, and the content
// area, the strip, the toolbar's buttons and the star follow a new active tab in that order.
import { wireAgents } from './agent/agents.js';
import { refreshAgentStrip } from './agent/panel.js';
import { nerim } from './shell/bridge.js';
import { wireBookmarks } from './shell/bookmarks.js';
import { wireClosing } from './shell/closing.js';
import { wireContentEvents } from './shell/content-events.js';
import { wireDisplay } from './shell/display.js';
import { wireDrawers } from './shell/drawers.js';
import { wireErrorView } from './shell/error-view.js';
import { wireFind } from './shell/find.js';
import { wireHistoryDrawer } from './shell/history-drawer.js';
import { learnGatewayPort } from './shell/icons.js';
import { wireKeys } from './shell/keys.js';
import { openPendingMarkdownFile, wireMarkdown } from './shell/markdown.js';
import { wireMenu } from './shell/menu.js';
import { wireNavigation } from './shell/navigation.js';
import { wirePlacement } from './shell/placement.js';
import { restoreSession, wireSession } from './shell/session.js';
import { wireSuggestions } from './shell/suggestions.js';
import { wireTabMenu } from './shell/tab-menu.js';
import { wireTabStrip } from './shell/tab-strip.js';
import { keepPressesOnControls, wireToolbar } from './shell/toolbar.js';
import { wireTooltips } from './shell/tooltips.js';
import { wireWindowControls } from './shell/window-controls.js';
import { restoreWindowState } from './shell/window-state.js';

async function startPage() {
  await learnGatewayPort();
  await restoreSession();
  refreshAgentStrip();
  await openPendingMarkdownFile();
}

if (nerim) {
  wirePlacement();
  wireDisplay();
  wireTabStrip();
  wireNavigation();
  wireErrorView();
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
  wireClosing();
  wireTooltips();
  wireAgents();
  document.addEventListener('DOMContentLoaded', () => {
    // The saved window placement comes back beside the page's own start-up.
    restoreWindowState();
    startPage();
  });
}
