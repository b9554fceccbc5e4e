// The Markdown viewer and editor: a local file in a tab of its own, rendered ("Preview") or as
// source ("Raw", and in the preview's place, under a note, for a document it cannot show), zoomed,
// its web links opened in new tabs and its "#" links scrolled to its headings, its pictures read
// from beside the file, edited, saved back to the same file and read again on reload. Owns
// `lastMarkdownMode` and `markdownZoom` and the viewer's elements inside `markdown-view`; the
// display draws the view when a Markdown tab is shown, and every way of closing a tab asks about
// its draft (closing.js).

import { invoke, listen } from './bridge.js';
import { showConfirm, showNotice } from './confirm.js';
import { contentArea, markdownView } from './elements.js';
import { hideError, showError } from './error-view.js';
import {
  BOM, DOCUMENT_ID_PREFIX, LOCAL_IMAGE_ATTR, hasBom, renderPreview, withoutBom,
} from './markdown-render.js';
import { openInNewTab } from './navigation.js';
import { createTab, destroyContentWebview, getActiveTab, isActive, releaseBlob, switchTab } from './tabs.js';
import { messageOf } from './text.js';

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
const noteLine = byIdInView('md-note');
const article = byIdInView('md-article');
const rawBlock = byIdInView('md-raw');
const editor = byIdInView('md-editor');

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
      const why = `${img.alt || source} (not shown: ${messageOf(err)})`;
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

// A save cut short (the program killed while it wrote the file in place) leaves the file's earlier
// text beside it; every read that finds such a copy says so, until the user has removed it.
function tellOfBackups(file) {
  const backups = Array.isArray(file.backups) ? file.backups : [];
  if (backups.length === 0) return;
  const names = backups.map((name) => `\u201c${name}\u201d`).join(', ');
  const one = backups.length === 1;
  showNotice({
    title: 'Interrupted Save',
    message: `A save of \u201c${file.file_name}\u201d was interrupted. Its text from before `
      + `${one ? 'that save is' : 'those saves is'} kept beside it as ${names}. Compare `
      + `${one ? 'the copy' : 'the copies'} with the document, then delete ${one ? 'it' : 'them'}.`,
  });
}

export async function openMarkdownTab(path) {
  if (!path) return;
  let file;
  try {
    file = await invoke('read_markdown_file', { path });
  } catch (err) {
    markdownView.classList.add('hidden');
    showError('Cannot Open File', messageOf(err));
    return;
  }
  const active = getActiveTab();
  const reuse = active && active.isWelcome && !active.domain && active.displayMode !== 'markdown';
  const tab = reuse ? active : createTab(file.file_name, false);
  fillMarkdownTab(tab, file);
  contentArea.classList.remove('resolving');
  hideError();
  switchTab(tab.id);
  tellOfBackups(file);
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

const PREPARING_NOTE = 'Preparing the preview\u2026';

// Each tab's last preview and the text it was made from: a tab shown again shows it at once.
const previews = new WeakMap();
// Counts the views drawn: a preview that is ready after another view was drawn is not shown.
let drawings = 0;

// Draws the active tab only: a save or reload that ends after a tab switch must not show one
// file under another tab.
export function renderMarkdownView(tab) {
  if (!tab || tab.displayMode !== 'markdown' || !isActive(tab)) return;
  drawings += 1;
  article.removeAttribute('aria-busy');
  noteLine.classList.add('hidden');
  noteLine.classList.remove('md-pending');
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
  modeToggle.checked = tab.mdMode === 'raw';
  if (tab.mdMode === 'raw') showSource(tab, null);
  else showPreview(tab);
}

// The source as plain text, under the note that says why when the preview cannot show it.
function showSource(tab, note) {
  rawBlock.textContent = tab.mdSource ?? '';
  article.replaceChildren();
  noteLine.textContent = note ?? '';
  noteLine.classList.toggle('hidden', !note);
  article.classList.add('hidden');
  rawBlock.classList.remove('hidden');
  scrollBox.scrollTop = 0;
}

function showArticle(tab, html) {
  article.innerHTML = html;
  showLocalImages(tab);
  rawBlock.textContent = '';
  article.classList.remove('hidden');
  rawBlock.classList.add('hidden');
  scrollBox.scrollTop = 0;
}

// A preview is made away from the page's own work (markdown-render.js); meanwhile the article
// is empty and says it is busy, and a note says so too when that takes a while (the style sheet
// holds the note back for a moment).
async function showPreview(tab) {
  const source = tab.mdSource ?? '';
  let made = previews.get(tab);
  if (made?.source !== source) {
    const drawing = drawings;
    showArticle(tab, '');
    article.setAttribute('aria-busy', 'true');
    noteLine.textContent = PREPARING_NOTE;
    noteLine.classList.add('md-pending');
    noteLine.classList.remove('hidden');
    const preview = await renderPreview(source);
    if (!preview) return;
    made = { source, preview };
    previews.set(tab, made);
    if (drawing !== drawings || !isActive(tab) || tab.displayMode !== 'markdown') return;
    article.removeAttribute('aria-busy');
    noteLine.classList.add('hidden');
    noteLine.classList.remove('md-pending');
  }
  if (made.preview.note) showSource(tab, made.preview.note);
  else showArticle(tab, made.preview.html);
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

export function leaveEditing(tab) {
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

export const hasUnsavedDraft = (tab) => Boolean(tab && tab.displayMode === 'markdown' && tab.mdEditing && tab.mdDirty);

// Answers whether the file now holds the draft.
export async function saveMarkdown() {
  const tab = activeMarkdownTab();
  if (!tab || !tab.mdEditing) return false;
  const content = textToSave(tab, editor.value);
  try {
    await invoke('write_markdown_file', { path: tab.mdFilePath, content });
  } catch (err) {
    if (isActive(tab)) showError('Cannot Save File', messageOf(err));
    return false;
  }
  tab.mdSource = content;
  leaveEditing(tab);
  renderMarkdownView(tab);
  return true;
}

// The file as it is on disk now, in place of the tab's text; unsaved edits go only when the user
// says so.
export async function reloadMarkdownFile(tab) {
  if (tab.mdEditing && tab.mdDirty) {
    const discard = await showConfirm({
      title: 'Discard Changes',
      message: 'Reloading replaces your unsaved edits with the version on disk.',
      confirmLabel: 'Discard & Reload',
      cancelLabel: 'Cancel',
    });
    if (!discard) return;
  }
  leaveEditing(tab);
  try {
    const file = await invoke('read_markdown_file', { path: tab.mdFilePath });
    // A file read again is previewed again, even when its text is unchanged.
    previews.delete(tab);
    tab.mdSource = file.content;
    tab.mdFileName = file.file_name;
    tab.title = file.file_name;
    renderMarkdownView(tab);
    tellOfBackups(file);
  } catch (err) {
    if (isActive(tab)) showError('Cannot Reload File', messageOf(err));
  }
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
  openInNewTab(url.href);
}

function onWheel(e) {
  if (!e.ctrlKey || !activeMarkdownTab()) return;
  e.preventDefault();
  if (e.deltaY !== 0) setMarkdownZoom(e.deltaY < 0 ? 0.1 : -0.1);
}

// Files open one after another in the order they came: dropped together, or handed over by
// launches close together. Each waits until the one before is open.
let openQueue = Promise.resolve();

function inTurn(open) {
  openQueue = openQueue.then(open).catch((err) => console.warn('opening a Markdown file', err));
  return openQueue;
}

// The names that are not Markdown are left alone.
export function openDroppedFiles(paths) {
  const chosen = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && MARKDOWN_EXT_RE.test(p));
  return inTurn(async () => {
    for (const path of chosen) await openMarkdownTab(path);
  });
}

function openHandedOverFile(path) {
  if (path) inTurn(() => openMarkdownTab(path));
}

// The file that waited for the page to start. It is asked for in its turn, so that the files of
// later launches, which the back end announces once the page has its answer, open after it
// whatever the order in which the answer and the announcements arrive.
export function openPendingMarkdownFile() {
  return inTurn(async () => {
    const path = await invoke('take_pending_markdown_file');
    if (path) await openMarkdownTab(path);
  });
}

export function wireMarkdown() {
  editButton.addEventListener('click', enterMarkdownEdit);
  cancelButton.addEventListener('click', exitMarkdownEdit);
  saveButton.addEventListener('click', saveMarkdown);
  modeToggle.addEventListener('change', toggleMarkdownMode);
  editor.addEventListener('input', onEditorInput);
  article.addEventListener('click', onArticleClick);
  article.addEventListener('auxclick', onArticleClick);
  article.addEventListener('submit', (e) => e.preventDefault());
  scrollBox.addEventListener('wheel', onWheel, { passive: false });
  listen('open-markdown-file', (e) => { openHandedOverFile(e?.payload); });
  listen('file-drop', (e) => openDroppedFiles(e?.payload));
}
