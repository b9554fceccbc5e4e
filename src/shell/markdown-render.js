// Markdown text to what the viewer's preview shows: rendered with GitHub's flavour (marked) and
// sanitised (DOMPurify), with every id, name and class the document brings kept apart from the
// page's, and its pictures with relative addresses held back until they are read from beside the
// file. A document the preview cannot show quickly is shown as source with a note saying why.

import { markupShape } from './markup-shape.js';

const UNRENDERABLE = '<p>Unable to render this document.</p>';
export const BOM = '\uFEFF';

// Every id, name and class a document brings is prefixed, so that none can stand for an element
// of the page or take on the page's styles; headings get ids the same way, and "#..." links are
// looked up with the prefix.
export const DOCUMENT_ID_PREFIX = 'user-content-';
// Where a picture with a relative address waits to be read from beside the file. A document's
// own attribute of that name is removed by the sanitiser.
export const LOCAL_IMAGE_ATTR = 'data-local-src';
const SANITIZE_OPTIONS = {
  ADD_ATTR: ['target', 'rel'], FORBID_TAGS: ['style'], FORBID_ATTR: ['style', LOCAL_IMAGE_ATTR],
  SANITIZE_NAMED_PROPS: true, RETURN_DOM_FRAGMENT: true,
};

// What the preview takes on. Parsing runs in a worker, so the page answers the user whatever it
// costs, but only until the time limit; sanitising and laying out run on the page, so the tree the
// sanitiser's parser would build is measured in the worker first (markup-shape.js). Ordinary
// documents stay far inside every bound.
export const PREVIEW_LIMITS = {
  // Characters of source: longer texts take longer to parse than the time limit allows.
  length: 500_000,
  // Levels of nested elements (a list item in a list takes two): the sanitiser's and the layout's
  // cost grows with the depth of every element.
  nesting: 100,
  // Elements of the rendered document: about half a second of sanitising and as much of layout.
  elements: 10_000,
  // Milliseconds the worker may parse: this engine takes seconds for a long document.
  millis: 30_000,
};

const PARSER_LIBRARY = 'vendor/marked.min.js';

// The byte-order mark belongs to the file, not to the text: marked would read it as text (a
// first heading would become a paragraph) and the editor would let the user type before it. It
// is kept in the source and written back in front of the saved text.
export const hasBom = (text) => String(text ?? '').startsWith(BOM);
export const withoutBom = (text) => (hasBom(text) ? String(text).slice(1) : String(text ?? ''));

const count = (n) => n.toLocaleString('en-US');
const shownAsSource = (why) => `${why}; shown as source.`;

// The preview of a document: `{ html }`, the sanitised article, or `{ note }`, why the source is
// shown instead. Answers null when the preview of another document was asked for meanwhile.
export async function renderPreview(source) {
  const text = withoutBom(source);
  const early = sourceBeyondLimits(text);
  if (early) return { note: shownAsSource(early) };
  const parsed = await parseInWorker(text);
  if (parsed.superseded) return null;
  if (parsed.overdue) {
    return { note: shownAsSource(`Took too long to preview (more than ${PREVIEW_LIMITS.millis / 1000} s)`) };
  }
  if (parsed.failed) return { note: shownAsSource(`Cannot preview this document (${parsed.failed})`) };
  if (parsed.html == null) return { html: UNRENDERABLE };
  const late = markupBeyondLimits(parsed.shape);
  if (late) return { note: shownAsSource(late) };
  return { html: sanitized(parsed.html) };
}

const tooDeep = () => `Nested too deeply to preview (more than ${PREVIEW_LIMITS.nesting} levels)`;

function sourceBeyondLimits(text) {
  if (text.length > PREVIEW_LIMITS.length) {
    return `Too long to preview (${count(text.length)} characters; limit is ${count(PREVIEW_LIMITS.length)})`;
  }
  return deepestLineNesting(text) > PREVIEW_LIMITS.nesting ? tooDeep() : null;
}

function markupBeyondLimits(shape) {
  if (shape.nesting > PREVIEW_LIMITS.nesting) return tooDeep();
  if (shape.elements > PREVIEW_LIMITS.elements) {
    return `Too many elements to preview (more than ${count(PREVIEW_LIMITS.elements)})`;
  }
  return null;
}

// How deeply the quotes and list items written at the start of a line nest, as elements: a quote
// takes one level, a list item two. Counting stops beyond the limit, so a line of markers is read
// once.
const CONTAINER_MARKER = /[ \t]*(?:(>)|(?:[-+*]|\d{1,9}[.)])(?=[ \t\r\n]|$))/y;

function deepestLineNesting(text) {
  let deepest = 0;
  for (let start = 0; start < text.length && deepest <= PREVIEW_LIMITS.nesting;) {
    let depth = 0;
    CONTAINER_MARKER.lastIndex = start;
    for (let m = CONTAINER_MARKER.exec(text); m && depth <= PREVIEW_LIMITS.nesting; m = CONTAINER_MARKER.exec(text)) {
      depth += m[1] ? 1 : 2;
    }
    deepest = Math.max(deepest, depth);
    const end = text.indexOf('\n', start);
    start = end < 0 ? text.length : end + 1;
  }
  return deepest;
}

function sanitized(html) {
  // The fragment belongs to the sanitiser's own inert document: nothing in it loads yet.
  const fragment = DOMPurify.sanitize(html, SANITIZE_OPTIONS);
  addHeadingIds(fragment);
  pointMapsAtPrefixedNames(fragment);
  prefixClasses(fragment);
  holdLocalImages(fragment);
  const holder = fragment.ownerDocument.createElement('div');
  holder.append(fragment);
  return holder.innerHTML;
}

// The worker's script: the parser library, set up as the page has always used it, the markup's
// measure, then this. A parser that throws answers null.
function parserWorker() {
  marked.use({ gfm: true, breaks: false });
  self.onmessage = ({ data: { text, limits } }) => {
    let html = null;
    try {
      html = marked.parse(text);
    } catch {
      self.postMessage({ html: null });
      return;
    }
    self.postMessage({ html, shape: markupShape(html, limits) });
  };
}

// The page's policy lets workers start from blob: addresses only, so the script is put together
// here, once.
let parserScript = null;

function parserScriptUrl() {
  if (parserScript) return parserScript;
  const made = fetch(PARSER_LIBRARY).then(async (response) => {
    if (!response.ok) throw new Error(`${PARSER_LIBRARY}: HTTP ${response.status}`);
    const library = await response.text();
    const script = [library, String(markupShape), `(${parserWorker})();`].join('\n');
    return URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
  });
  // A failure is tried again with the next document.
  made.catch(() => { if (parserScript === made) parserScript = null; });
  parserScript = made;
  return made;
}

// One document is parsed at a time, each in a worker of its own: asking for another stops the
// one before, and a worker past the time limit is stopped. Answers `{ html, shape }` (html null
// when the parser threw), `{ overdue }`, `{ failed }` with the reason, or `{ superseded }`.
let parsing = null;

function parseInWorker(text) {
  if (parsing?.text === text) return parsing.answer;
  parsing?.settle({ superseded: true });
  const job = { text, worker: null, done: false };
  job.answer = new Promise((resolve) => {
    const timer = setTimeout(() => job.settle({ overdue: true }), PREVIEW_LIMITS.millis);
    job.settle = (outcome) => {
      if (job.done) return;
      job.done = true;
      clearTimeout(timer);
      job.worker?.terminate();
      if (parsing === job) parsing = null;
      resolve(outcome);
    };
  });
  parsing = job;
  parserScriptUrl().then((url) => {
    if (job.done) return;
    job.worker = new Worker(url);
    job.worker.onmessage = ({ data }) => job.settle(data);
    job.worker.onerror = (e) => {
      e.preventDefault();
      job.settle({ failed: e.message || 'the parser stopped' });
    };
    job.worker.postMessage({ text, limits: { nesting: PREVIEW_LIMITS.nesting, elements: PREVIEW_LIMITS.elements } });
  }).catch((err) => job.settle({ failed: err?.message ?? String(err) }));
  return job.answer;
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

// A document's class names never match the page's own rules ("overlay", "dropdown-panel"...):
// they carry the prefix as its ids do. The viewer styles the article by its elements only.
function prefixClasses(root) {
  for (const element of root.querySelectorAll('[class]')) {
    const names = element.getAttribute('class').split(/[\t\n\f\r ]+/).filter(Boolean);
    const prefixed = names.map((name) => (name.startsWith(DOCUMENT_ID_PREFIX) ? name : DOCUMENT_ID_PREFIX + name));
    element.setAttribute('class', prefixed.join(' '));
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
