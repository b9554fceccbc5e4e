// Find in page: the find bar searches whatever the active tab shows — the sandboxed frame (by
// message to the helper put into its body), a content webview (by command), or the shell's own
// views. Also the shell's side of the frame's messages: results, new-tab requests and followed
// links of content-addressed pages.

import { invoke } from './bridge.js';
import { contentRootOf } from './content-events.js';
import { contentFrame } from './display.js';
import { byId } from './elements.js';
import { frameHelper } from './frame-helper.js';
import { navigate } from './navigation.js';
import { syncWebviewForPanels } from './placement.js';
import { getActiveTab, showsWebview } from './tabs.js';

const findBar = byId('find-bar');
const findInput = byId('find-input');
const findCount = byId('find-count');

const FRAME_HELPER = `<script>(${frameHelper.toString()})();</script>`;
// A link into another content root on a CID-subdomain gateway opens that root directly.
const CID_GATEWAY_URL_RE = /^https?:\/\/([a-z0-9]+)\.ipfs\.[^/]+(\/.*)?$/i;

// A message the shell posts to the frame while handling the user's key or click carries that
// action with it (the engine hands it on), and the frame's script could spend it on opening a
// tab. A hop through a message port, which hands on none, leaves it behind.
const toFrameWithoutGesture = new MessageChannel();
toFrameWithoutGesture.port2.onmessage = ({ data }) => contentFrame?.contentWindow?.postMessage(data, '*');

export function isFindBarOpen() {
  return !findBar.classList.contains('hidden');
}

// The band the open find bar takes off the top of the content area, so a content webview,
// which paints over anything on the content area, starts below the bar.
export function findBarBand(contentTop) {
  if (!isFindBarOpen()) return 0;
  const bottom = findBar.getBoundingClientRect().bottom;
  return Math.max(0, Math.ceil(bottom + 8 - contentTop));
}

export function toggleFindBar() {
  if (isFindBarOpen()) {
    closeFindBar();
    return;
  }
  findBar.classList.remove('hidden');
  findInput.focus();
  findInput.select();
  syncWebviewForPanels();
}

export function closeFindBar() {
  findBar.classList.add('hidden');
  findInput.value = '';
  findCount.textContent = '';
  window.getSelection()?.removeAllRanges();
  syncWebviewForPanels();
}

export function doFind(forward) {
  const text = findInput.value;
  if (!text) return;
  const tab = getActiveTab();
  if (tab?.displayMode === 'blob' && tab.blobUrl && contentFrame) {
    toFrameWithoutGesture.port1.postMessage({ type: 'nerim-find', text, forward });
  } else if (tab && showsWebview(tab)) {
    // The content webview cannot tell whether it found anything.
    invoke('find_in_content_webview', { tabId: tab.id, text, forward })
      .catch((err) => console.warn('find_in_content_webview', err));
    findCount.textContent = '';
  } else {
    findCount.textContent = findInShell(text, forward) ? '' : 'No matches';
  }
  refocusFindInput();
}

// The browser's find would also match the search text in the find field itself.
function findInShell(text, forward) {
  findInput.value = '';
  try {
    return window.find(text, false, !forward, true);
  } finally {
    findInput.value = text;
  }
}

// A search takes the focus (a click on a button, the frame's own find): it comes back once the
// current event has been handled.
function refocusFindInput() {
  setTimeout(() => { if (isFindBarOpen()) findInput.focus(); }, 0);
}

export function injectFindHelper(html) {
  for (const closing of ['</body>', '</html>']) {
    const at = html.indexOf(closing);
    if (at >= 0) return html.slice(0, at) + FRAME_HELPER + html.slice(at);
  }
  return html + FRAME_HELPER;
}

export function tabContentRoot(tab) {
  return tab?.domain ? contentRootOf(tab.domain) : '';
}

export function navigateFromContentLink(message) {
  const tab = getActiveTab();
  if (!tab) return;
  if (message.kind === 'same' && typeof message.path === 'string') {
    const root = tabContentRoot(tab);
    if (!root) return;
    navigate(message.path === '' || message.path === '/' ? root : root + message.path);
  } else if (message.kind === 'cross' && typeof message.url === 'string' && /^https?:\/\//i.test(message.url)) {
    const gateway = CID_GATEWAY_URL_RE.exec(message.url);
    navigate(gateway ? `ipfs/${gateway[1]}${gateway[2] ?? ''}` : message.url);
  }
}

// Only the sandboxed frame's own window speaks this protocol.
function onFrameMessage(e) {
  if (!contentFrame || e.source !== contentFrame.contentWindow) return;
  const message = e.data;
  if (!message || typeof message !== 'object') return;
  if (message.type === 'nerim-find-result') {
    findCount.textContent = message.found === false ? 'No matches' : '';
    refocusFindInput();
  } else if (message.type === 'nerim-open-url') {
    // The frame's script may post this at any time and fake the events it handles, so the shell
    // hands it to the engine as a window.open of its own: the engine tells the back end whether
    // the message carried the user's own click or key in the frame, and the back end opens a tab
    // (the "open-url" event) only when it did.
    if (typeof message.url === 'string' && /^https?:\/\//i.test(message.url)) window.open(message.url);
  } else if (message.type === 'nerim-navigate') {
    navigateFromContentLink(message);
  }
}

export function wireFind() {
  findInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      doFind(!e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeFindBar();
    }
  });
  // Searching happens on Enter or the buttons: a search takes the focus from the input.
  findInput.addEventListener('input', () => { findCount.textContent = ''; });
  byId('find-next').addEventListener('click', () => doFind(true));
  byId('find-prev').addEventListener('click', () => doFind(false));
  byId('find-close').addEventListener('click', closeFindBar);
  window.addEventListener('message', onFrameMessage);
}
