// Markdown text to the HTML the viewer shows: rendered with GitHub's flavour (marked) and
// sanitised (DOMPurify), with every id, name and class the document brings kept apart from the
// page's, and its pictures with relative addresses held back until they are read from beside the
// file.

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

// The byte-order mark belongs to the file, not to the text: marked would read it as text (a
// first heading would become a paragraph) and the editor would let the user type before it. It
// is kept in the source and written back in front of the saved text.
export const hasBom = (text) => String(text ?? '').startsWith(BOM);
export const withoutBom = (text) => (hasBom(text) ? String(text).slice(1) : String(text ?? ''));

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
  prefixClasses(fragment);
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

