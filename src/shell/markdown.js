// The Markdown viewer and editor: a local file in a tab of its own, rendered ("Preview") or as
// source ("Raw"), zoomed, its web links opened in new tabs and its "#" links scrolled to its
// headings, its pictures read from beside the file, edited and saved back to the same file; an
// unsaved draft is never dropped without a question, whether its tab or the window closes. Owns
// `lastMarkdownMode` and `markdownZoom` and the viewer's elements inside `markdown-view`.
// Publishes (through globals.js) renderMarkdownToSafeHtml, openMarkdownTab, renderMarkdownView,
// toggleMarkdownMode, setMarkdownZoom, enterMarkdownEdit, exitMarkdownEdit and saveMarkdown; the
// keys call the zoom and save functions, the tabs redraw the view, and every way of closing a
// tab goes through closeTabAsking.

import { appWindow, invoke, listen } from './bridge.js';
import { showChoice, showConfirm } from './confirm.js';
import { removeBlobFrame } from './display.js';
import { agentView, contentArea, markdownView, welcomeView } from './elements.js';
import { hideError, showError } from './error-view.js';
import { navigate } from './navigation.js';
import {
  closeTab, createTab, destroyContentWebview, getActiveTab, isActive, releaseBlob, switchTab, tabById, tabs,
} from './tabs.js';

export const MD_ZOOM_MIN = 0.5;
export const MD_ZOOM_MAX = 3;
export const MARKDOWN_EXT_RE = /\.(md|markdown|mdown|mkd|mdwn|mdtext)$/i;

export let lastMarkdownMode = 'preview';
export let markdownZoom = 1;

// Taken once, at start-up, before any document is shown whose elements a later look-up could
// find instead.
const byIdInView = (id) => markdownView.querySelector(`#${id}`);
const fileNameLabel = byIdInView('md-file-name');
const editButton = byIdInView('md-edit');
const cancelButton = byIdInView('md-cancel');
const saveButton = byIdInView('md-save');
const modeSwitch = byIdInView('md-mode-switch');
const modeToggle = byIdInView('md-mode-toggle');
const scrollBox = byIdInView('md-scroll');
const article = byIdInView('md-article');
const rawBlock = byIdInView('md-raw');
const editor = byIdInView('md-editor');

const UNRENDERABLE = '<p>Unable to render this document.</p>';
const BOM = '\uFEFF';

// Every id and name a document brings is prefixed, so that none can stand for an element of the
// page; headings get ids the same way, and "#..." links are looked up with the prefix.
const DOCUMENT_ID_PREFIX = 'user-content-';
// Where a picture with a relative address waits to be read from beside the file. A document's
// own attribute of that name is removed by the sanitiser.
const LOCAL_IMAGE_ATTR = 'data-local-src';
const SANITIZE_OPTIONS = {
  ADD_ATTR: ['target', 'rel'], FORBID_TAGS: ['style'], FORBID_ATTR: ['style', LOCAL_IMAGE_ATTR],
  SANITIZE_NAMED_PROPS: true, RETURN_DOM_FRAGMENT: true,
};

function errorText(err) {
  return err && typeof err === 'object' && err.message != null ? err.message : String(err);
}

// The byte-order mark belongs to the file, not to the text: marked would read it as text (a
// first heading would become a paragraph) and the editor would let the user type before it. It
// is kept in the source and written back in front of the saved text.
const hasBom = (text) => String(text ?? '').startsWith(BOM);
const withoutBom = (text) => (hasBom(text) ? String(text).slice(1) : String(text ?? ''));

export function renderMarkdownToSafeHtml(source) {
  let html;
  try {
    html = marked.parse(withoutBom(source));
  } catch {
    html = UNRENDERABLE;
  }
  // The fragment belongs to the sanitiser's own inert document: nothing in it loads yet.
  const fragment = DOMPurify.sanitize(html, SANITIZE_OPTIONS);
  addHeadingIds(fragment);
  pointMapsAtPrefixedNames(fragment);
  holdLocalImages(fragment);
  const holder = fragment.ownerDocument.createElement('div');
  holder.append(fragment);
  return holder.innerHTML;
}

// GitHub's rule (github-slugger): lower-case, drop every character that is punctuation other
// than "-" and "_", a symbol, a control, format, private or unassigned code point, or a
// separator other than the space, unless it is alphabetic; then spaces become "-". A repeated
// slug gets "-1", "-2"... appended.
const SLUG_DROPPED = /[\p{No}\p{Pd}\p{Ps}\p{Pe}\p{Pi}\p{Pf}\p{Po}\p{S}\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Z}]/gu;

function slugOf(text) {
  const kept = (c) => c === ' ' || c === '-' || /\p{Alphabetic}/u.test(c);
  return text.toLowerCase().replace(SLUG_DROPPED, (c) => (kept(c) ? c : '')).replace(/ /g, '-');
}

function addHeadingIds(root) {
  const seen = new Map();
  for (const heading of root.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
    if (heading.id) continue;
    const base = slugOf(heading.textContent);
    let slug = base;
    while (seen.has(slug)) {
      seen.set(base, seen.get(base) + 1);
      slug = `${base}-${seen.get(base)}`;
    }
    seen.set(slug, 0);
    heading.id = DOCUMENT_ID_PREFIX + slug;
  }
}

// An image map names its map by "#name", and the map's name now carries the prefix.
function pointMapsAtPrefixedNames(root) {
  for (const img of root.querySelectorAll('img[usemap^="#"]')) {
    const name = img.getAttribute('usemap').slice(1);
    if (!name.startsWith(DOCUMENT_ID_PREFIX)) img.setAttribute('usemap', `#${DOCUMENT_ID_PREFIX}${name}`);
  }
}

// A picture named by a relative address is the file's neighbour, not a resource of the page:
// it is read through the back end once the article is shown.
function holdLocalImages(root) {
  for (const img of root.querySelectorAll('img[src]')) {
    const src = img.getAttribute('src');
    if (/^[a-z][a-z0-9+.-]*:/i.test(src)) continue;
    img.removeAttribute('src');
    img.setAttribute(LOCAL_IMAGE_ATTR, src);
  }
}

// The file path the back end reads: the address without its query or fragment, decoded.
function localImagePath(src) {
  const path = src.replace(/[?#].*$/s, '');
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// Each picture shows once read, or says in its text why it is not shown.
function showLocalImages(tab) {
  for (const img of article.querySelectorAll(`img[${LOCAL_IMAGE_ATTR}]`)) {
    const source = localImagePath(img.getAttribute(LOCAL_IMAGE_ATTR));
    invoke('read_markdown_image', { document: tab.mdFilePath, source }).then((url) => {
      if (img.isConnected) img.src = url;
    }, (err) => {
      const why = `${img.alt || source} (not shown: ${errorText(err)})`;
      img.alt = why;
      img.title = why;
    });
  }
}

// A text area holds LF line breaks only: the source is compared in that form, and a file whose
// every line break is CR LF is saved with CR LF again.
const lfForm = (text) => String(text ?? '').replace(/\r\n?/g, '\n');
const allBreaksCrLf = (text) => /\r\n/.test(text) && !/(^|[^\r])\n/.test(text);
// What the editor holds for a file's text.
const editableText = (source) => lfForm(withoutBom(source));

function textToSave(tab, editorText) {
  const source = tab.mdSource ?? '';
  const text = allBreaksCrLf(source) ? editorText.replace(/\n/g, '\r\n') : editorText;
  return hasBom(source) ? BOM + text : text;
}

export async function openMarkdownTab(path) {
  if (!path) return;
  let file;
  try {
    file = await invoke('read_markdown_file', { path });
  } catch (err) {
    markdownView.classList.add('hidden');
    showError('Cannot Open File', errorText(err));
    return;
  }
  const active = getActiveTab();
  const reuse = active && active.isWelcome && !active.domain && active.displayMode !== 'markdown';
  const tab = reuse ? active : createTab(file.file_name, false);
  fillMarkdownTab(tab, file);
  contentArea.classList.remove('resolving');
  hideError();
  switchTab(tab.id);
  welcomeView.classList.add('hidden');
  agentView.classList.add('hidden');
  removeBlobFrame();
  markdownView.classList.remove('hidden');
}

function fillMarkdownTab(tab, file) {
  // Whatever the tab was still waiting for is no longer its content.
  tab.navGen += 1;
  tab.navError = null;
  tab.displayMode = 'markdown';
  tab.isWelcome = false;
  tab.domain = null;
  tab.path = '/';
  tab.title = file.file_name;
  tab.mdSource = file.content;
  tab.mdFileName = file.file_name;
  tab.mdFilePath = file.path;
  tab.mdMode = lastMarkdownMode;
  tab.mdEditing = false;
  tab.mdDirty = false;
  tab.mdDraft = null;
  releaseBlob(tab);
  if (tab.hasWebview) destroyContentWebview(tab);
  tab.agentManifest = null;
  tab.directUrl = null;
  tab.httpOrigin = null;
  tab.resolvedVia = null;
  tab.contentSystem = null;
}

// Draws the active tab only: a save or reload that ends after a tab switch must not show one
// file under another tab.
export function renderMarkdownView(tab) {
  if (!tab || tab.displayMode !== 'markdown' || !isActive(tab)) return;
  const name = tab.mdFileName || 'Untitled';
  fileNameLabel.textContent = tab.mdEditing && tab.mdDirty ? `${name} \u2022` : name;
  fileNameLabel.title = tab.mdFilePath || name;
  editButton.classList.toggle('hidden', tab.mdEditing);
  saveButton.classList.toggle('hidden', !tab.mdEditing);
  cancelButton.classList.toggle('hidden', !tab.mdEditing);
  saveButton.disabled = !tab.mdDirty;
  modeToggle.disabled = tab.mdEditing;
  modeSwitch.inert = tab.mdEditing;
  modeSwitch.classList.toggle('disabled', tab.mdEditing);

  if (tab.mdEditing) {
    modeToggle.checked = true;
    editor.value = tab.mdDraft ?? editableText(tab.mdSource);
    article.classList.add('hidden');
    rawBlock.classList.add('hidden');
    editor.classList.remove('hidden');
    return;
  }
  editor.classList.add('hidden');
  const raw = tab.mdMode === 'raw';
  modeToggle.checked = raw;
  if (raw) {
    rawBlock.textContent = tab.mdSource ?? '';
    article.replaceChildren();
  } else {
    article.innerHTML = renderMarkdownToSafeHtml(tab.mdSource);
    showLocalImages(tab);
    rawBlock.textContent = '';
  }
  article.classList.toggle('hidden', raw);
  rawBlock.classList.toggle('hidden', !raw);
  scrollBox.scrollTop = 0;
}

function activeMarkdownTab() {
  const tab = getActiveTab();
  return tab?.displayMode === 'markdown' ? tab : null;
}

export function toggleMarkdownMode() {
  const tab = activeMarkdownTab();
  if (!tab || tab.mdEditing) return;
  tab.mdMode = tab.mdMode === 'raw' ? 'preview' : 'raw';
  lastMarkdownMode = tab.mdMode;
  renderMarkdownView(tab);
}

export function setMarkdownZoom(delta) {
  const next = delta == null ? 1 : Math.round((markdownZoom + delta) * 10) / 10;
  markdownZoom = Math.min(MD_ZOOM_MAX, Math.max(MD_ZOOM_MIN, next));
  scrollBox.style.setProperty('--md-zoom', String(markdownZoom));
}

export function enterMarkdownEdit() {
  const tab = activeMarkdownTab();
  if (!tab || tab.mdEditing) return;
  tab.mdEditing = true;
  tab.mdDraft = editableText(tab.mdSource);
  tab.mdDirty = false;
  renderMarkdownView(tab);
  editor.focus();
  editor.setSelectionRange(0, 0);
  editor.scrollTop = 0;
}

function onEditorInput() {
  const tab = activeMarkdownTab();
  if (!tab || !tab.mdEditing) return;
  tab.mdDraft = editor.value;
  tab.mdDirty = tab.mdDraft !== editableText(tab.mdSource);
  saveButton.disabled = !tab.mdDirty;
  const name = tab.mdFileName || 'Untitled';
  fileNameLabel.textContent = tab.mdDirty ? `${name} \u2022` : name;
}

function leaveEditing(tab) {
  tab.mdEditing = false;
  tab.mdDraft = null;
  tab.mdDirty = false;
}

export async function exitMarkdownEdit() {
  const tab = activeMarkdownTab();
  if (!tab || !tab.mdEditing) return;
  if (tab.mdDirty) {
    const discard = await showConfirm({
      title: 'Discard Changes',
      message: 'Your unsaved edits will be lost.',
      confirmLabel: 'Discard Changes',
      cancelLabel: 'Cancel',
    });
    if (!discard) return;
  }
  leaveEditing(tab);
  renderMarkdownView(tab);
}

// Answers whether the file now holds the draft.
export async function saveMarkdown() {
  const tab = activeMarkdownTab();
  if (!tab || !tab.mdEditing) return false;
  const content = textToSave(tab, editor.value);
  try {
    await invoke('write_markdown_file', { path: tab.mdFilePath, content });
  } catch (err) {
    if (isActive(tab)) showError('Cannot Save File', errorText(err));
    return false;
  }
  tab.mdSource = content;
  leaveEditing(tab);
  renderMarkdownView(tab);
  return true;
}

// ---- closing with an unsaved draft ----------------------------------------------------------

const hasUnsavedDraft = (tab) => Boolean(tab && tab.displayMode === 'markdown' && tab.mdEditing && tab.mdDirty);

// One question at a time: a second close while one is asked waits for nothing and closes nothing.
let askingAboutDraft = false;

// Asks what becomes of the tab's unsaved draft, with the tab in front so the user sees what the
// question is about. Answers whether the tab may go: saved, or discarded.
async function settleDraft(tab) {
  if (!hasUnsavedDraft(tab)) return true;
  if (askingAboutDraft) return false;
  askingAboutDraft = true;
  try {
    if (!isActive(tab)) switchTab(tab.id);
    const choice = await showChoice({
      title: 'Save Changes?',
      message: `${tab.mdFileName || 'This file'} has edits that are not saved yet.`,
      confirmLabel: 'Save', otherLabel: 'Discard', cancelLabel: 'Cancel',
    });
    if (choice === 'confirm') return isActive(tab) && await saveMarkdown();
    if (choice === 'other') leaveEditing(tab);
    return choice === 'other';
  } finally {
    askingAboutDraft = false;
  }
}

// Every way of closing a tab (its close mark, Ctrl+W, the tab menu) comes here.
export async function closeTabAsking(id) {
  const tab = tabById(id);
  if (tab && await settleDraft(tab)) closeTab(id);
}

// Asked by the window before it closes: with unsaved drafts it stays, the question is asked
// draft by draft, and once every draft is saved or discarded the window is closed again.
function mayCloseWindow() {
  const drafts = tabs.filter(hasUnsavedDraft);
  if (drafts.length === 0) return true;
  if (!askingAboutDraft) settleThenCloseWindow(drafts);
  return false;
}

async function settleThenCloseWindow(drafts) {
  for (const tab of drafts) {
    if (!await settleDraft(tab)) return;
  }
  appWindow.close();
}

// Every link element of the article (HTML and SVG anchors, image-map areas) is a link: "#..."
// scrolls within the article, http(s) opens a new tab, anything else does nothing. Nothing in
// the article may navigate the shell page itself.
function linkAddress(link) {
  return link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
}

// "#name" is a heading or an element the document named, under the prefix its ids carry (or
// already written with it); "#" alone is the top. The article's own box scrolls, never the page.
function scrollToFragment(written) {
  let name = written.slice(1);
  try {
    name = decodeURIComponent(name);
  } catch {
    // Kept as written.
  }
  const named = (value) => article.querySelector(`[id="${CSS.escape(value)}"], [name="${CSS.escape(value)}"]`);
  const candidates = name.startsWith(DOCUMENT_ID_PREFIX)
    ? [name]
    : [DOCUMENT_ID_PREFIX + name, DOCUMENT_ID_PREFIX + name.toLowerCase()];
  const target = name ? candidates.map(named).find(Boolean) : null;
  if (!name) scrollBox.scrollTop = 0;
  else if (target) scrollBox.scrollTop += target.getBoundingClientRect().top - scrollBox.getBoundingClientRect().top;
}

function onArticleClick(e) {
  const link = e.target instanceof Element ? e.target.closest('a, area') : null;
  if (!link || !article.contains(link)) return;
  const written = linkAddress(link);
  e.preventDefault();
  if (e.type !== 'click' || written == null) return;
  if (written.startsWith('#')) {
    scrollToFragment(written);
    return;
  }
  // Only a written absolute address counts: a relative one would lead to the shell's own origin.
  let url;
  try {
    url = new URL(written);
  } catch {
    return;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
  createTab(undefined, true);
  navigate(url.href);
}

function onWheel(e) {
  if (!e.ctrlKey || !activeMarkdownTab()) return;
  e.preventDefault();
  if (e.deltaY !== 0) setMarkdownZoom(e.deltaY < 0 ? 0.1 : -0.1);
}

// Dropped files open one after another in the order given; the names that are not Markdown
// are left alone.
let dropQueue = Promise.resolve();

export function openDroppedFiles(paths) {
  const chosen = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && MARKDOWN_EXT_RE.test(p));
  dropQueue = dropQueue.then(async () => {
    for (const path of chosen) await openMarkdownTab(path);
  });
  return dropQueue;
}

export function wireMarkdown() {
  marked.use({ gfm: true, breaks: false });
  editButton.addEventListener('click', enterMarkdownEdit);
  cancelButton.addEventListener('click', exitMarkdownEdit);
  saveButton.addEventListener('click', saveMarkdown);
  modeToggle.addEventListener('change', toggleMarkdownMode);
  editor.addEventListener('input', onEditorInput);
  article.addEventListener('click', onArticleClick);
  article.addEventListener('auxclick', onArticleClick);
  article.addEventListener('submit', (e) => e.preventDefault());
  scrollBox.addEventListener('wheel', onWheel, { passive: false });
  listen('open-markdown-file', (e) => { if (e?.payload) openMarkdownTab(e.payload); });
  listen('file-drop', (e) => openDroppedFiles(e?.payload));
  // The window asks before it closes (and saves the session after this answers true).
  window.__nerimMayClose = mayCloseWindow;
}
