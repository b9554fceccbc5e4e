// How large a tree a browser's HTML parser builds from markup, told from the text alone: how many
// elements and how deeply they nest. The preview asks before it lets the sanitiser parse a
// document: the parser's own work grows faster than the markup where elements nest thousands
// deep, and markup can make it build many more elements than it writes.
//
// The answer is an upper estimate. It follows the parser where markup can make the tree larger or
// deeper than its tags say: formatting elements (<b>, <i>...) that an end tag closed around are
// opened again before the next content, misnested formatting is mended with copies, table bodies
// and rows are implied, "/>" closes only SVG and MathML elements, end tags are ignored where the
// parser ignores them, and the text of scripts, styles and text areas is text. It follows the end
// tags the parser implies too (a new <li> or <p> closes the open one, a new row its cell), so that
// ordinary sloppy markup is not taken for deep. From where parsers differ (a <select>, a template,
// a frameset, an HTML end tag inside SVG or MathML) it counts every start tag as opened inside the
// one before. Ordinary documents (marked's output) it measures exactly.
//
// The function stands alone, naming nothing from outside it: the preview's worker runs its source.
export function markupShape(html, limits) {
  const words = (list) => new Set(list.split(' '));
  const VOID = words('area base basefont bgsound br embed frame hr img input keygen link meta param source track wbr');
  // Their content is text up to their end tag (scripts have escapes of their own). The sanitiser's
  // parser runs no scripts, so a <noscript> holds markup.
  const RAW_TEXT = words('iframe noembed noframes script style textarea title xmp');
  const FORMATTING = words('a b big code em font i nobr s small strike strong tt u');
  // Elements that open a new level of the list of formatting elements: formatting elements opened
  // outside one are not opened again inside it.
  const MARKERS = words('applet caption marquee object td template th');
  // The elements the parser's searches for an element to close stop at (its "special" elements);
  // it looks past any other, one it does not know included.
  const SPECIAL = words('address applet area article aside base basefont bgsound blockquote body br button caption '
    + 'center col colgroup dd details dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 h3 '
    + 'h4 h5 h6 head header hgroup hr html iframe img input keygen li link listing main marquee menu meta nav noembed '
    + 'noframes noscript object ol p param plaintext pre script search section select source style summary table tbody '
    + 'td template textarea tfoot th thead title tr track ul wbr xmp');
  const LIST_ITEM_PASSES = words('address div p');
  // Where a search for an element "in scope" stops.
  const SCOPE = words('applet caption html marquee object table td template th');
  const BUTTON_SCOPE = words('button');
  const LIST_SCOPE = words('ol ul');
  const NO_MORE = words('');
  // Start tags that close an open <p>. (A <table> closes none: the sanitiser's document has no
  // doctype, and the parser's quirks apply.)
  const CLOSES_P = words('address article aside blockquote center dd details dialog dir div dl dt fieldset figcaption '
    + 'figure footer form h1 h2 h3 h4 h5 h6 header hgroup hr li listing main menu nav ol p plaintext pre search section '
    + 'summary ul xmp');
  // Start tags before which the parser opens no formatting element again.
  const NOT_REOPENING = words('address article aside base basefont bgsound blockquote body caption center col colgroup dd '
    + 'details dialog dir div dl dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header '
    + 'hgroup hr html iframe li link listing main menu meta nav noembed noframes ol p param plaintext pre rb rp rt rtc '
    + 'script search section source style summary table tbody td template textarea tfoot th thead title tr track ul');
  // End tags that close their element with everything open inside it, when it is in scope.
  const CLOSES_ALL_INSIDE = words('address applet article aside blockquote button center dd details dialog dir div dl '
    + 'dt fieldset figcaption figure footer header hgroup li listing main marquee menu nav object ol pre search section '
    + 'summary ul');
  const HEADINGS = words('h1 h2 h3 h4 h5 h6');
  const TABLE_PARTS = words('caption colgroup table tbody td tfoot th thead tr');
  const TABLE_SCOPE = words('html table template');
  const TABLE = words('table');
  const TABLE_OR_CELL = words('caption table td th');
  const CLOSED_WITH_THEIR_LEVEL = words('caption td th');
  // Start tags of table parts, which the parser takes only inside a table.
  const ONLY_IN_TABLES = words('caption col colgroup tbody td tfoot th thead tr');
  const CELLS = words('td th');
  const CELL_SEARCH_STOPS = words('tr table template');
  const ROW_SEARCH_STOPS = words('table tbody thead tfoot template');
  const TABLE_SECTIONS = words('tbody thead tfoot');
  // Start tags that close what is open in their table, and go straight into it.
  const TABLE_STRUCTURE = words('caption col colgroup tbody tfoot thead');
  const IGNORED_IN_BODY = words('body head html');
  // Elements the parser closes when an end tag implies their end.
  const IMPLIED_END = words('dd dt li optgroup option p rb rp rt rtc');
  const RUBY_PARTS = words('rb rp rt rtc');
  // HTML start tags that end SVG or MathML content; the SVG and MathML elements whose children are
  // HTML (a MathML <annotation-xml> only when its encoding says HTML).
  const BREAKOUT = words('b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li '
    + 'listing menu meta nobr ol p pre ruby s small span strike strong sub sup table tt u ul var');
  const FONT_BREAKS_OUT = /(^|[\t\n\f\r /])(color|face|size)([\t\n\f\r /=]|$)/i;
  const HOLDS_HTML = { svg: words('desc foreignobject title'), math: words('mi mn mo ms mtext') };
  const HTML_ENCODING = /(^|[\t\n\f\r /])encoding[\t\n\f\r ]*=[\t\n\f\r ]*["']?(text\/html|application\/xhtml\+xml)["'\t\n\f\r />]/i;
  // How the parser mends a misnested formatting element: at most eight rounds, each making a copy
  // of it and of at most three of the elements in between.
  const MENDING_ROUNDS = 8;
  const COPIES_PER_ROUND = 4;

  // The open elements, innermost last: { name, foreign, open }, where `foreign` is false, "svg" or
  // "math", with `holdsHtml` for an SVG or MathML element whose children are HTML.
  const open = [];
  // The parser's list of formatting elements: { element, key } (key: name and attributes), or
  // { marker: true }. An element of the list that is no longer open is opened again before content.
  let list = [];
  let elements = 0;
  let nesting = 0;
  // From here on every start tag counts as opened inside the one before (see above).
  let uncertainFrom = Infinity;
  // The form new controls belong to: while it is set, the parser takes no other form.
  let formPointer = null;

  const top = () => open[open.length - 1];
  const isHtml = (entry) => Boolean(entry) && !entry.foreign;
  const isMarker = (entry) => isHtml(entry) && MARKERS.has(entry.name);
  const inForeignContent = () => Boolean(top()?.foreign) && !top().holdsHtml;
  // SVG and MathML elements that hold HTML (and <annotation-xml>) stop the parser's searches; it
  // looks past any other.
  const isSpecialForeign = (entry) => HOLDS_HTML[entry.foreign].has(entry.name)
    || (entry.foreign === 'math' && entry.name === 'annotation-xml');

  const push = (name, foreign = false) => {
    const entry = { name, foreign, open: true };
    elements += 1;
    open.push(entry);
    nesting = Math.max(nesting, open.length);
    if (isMarker(entry)) list.push({ marker: true });
    return entry;
  };
  // An element closed as soon as it opens (void, or "/>" in SVG and MathML).
  const single = () => {
    elements += 1;
    nesting = Math.max(nesting, open.length + 1);
  };
  const pop = () => {
    open.pop().open = false;
  };
  // An element that leaves the open elements from inside them stays the parent of those opened
  // inside it: it keeps its level, under a name nothing looks for.
  const leave = (entry) => {
    entry.open = false;
    if (entry === top()) open.pop();
    else open[open.indexOf(entry)] = { name: '#left', foreign: false, open: true };
  };
  // Forgets the formatting elements since the last marker, and the marker.
  const clearToMarker = () => {
    while (list.length && !list.pop().marker);
  };
  // Closes open[at] and everything inside it. Closing a marker element by its own end tag, or a
  // cell or a caption in any way, forgets the list's last level (once, as the parser does).
  const closeFrom = (at, byOwnEndTag = false) => {
    const closed = open.splice(at);
    for (const entry of closed) entry.open = false;
    const cell = closed.some((entry) => isHtml(entry) && CLOSED_WITH_THEIR_LEVEL.has(entry.name));
    if (cell || (byOwnEndTag && isMarker(closed[0]))) clearToMarker();
  };
  // The index of the innermost open HTML element named in `targets`, searching outwards while
  // `passes(entry)`; -1 when there is none so found.
  const find = (targets, passes) => {
    for (let i = open.length - 1; i >= 0; i -= 1) {
      if (isHtml(open[i]) && targets.has(open[i].name)) return i;
      if (!passes(open[i])) return -1;
    }
    return -1;
  };
  const closeFound = (at, byOwnEndTag = false) => {
    if (at >= 0) closeFrom(at, byOwnEndTag);
    return at >= 0;
  };
  const inScope = (extra) => (entry) => (isHtml(entry)
    ? !SCOPE.has(entry.name) && !extra.has(entry.name) : !isSpecialForeign(entry));
  const ordinary = (entry) => (isHtml(entry) ? !SPECIAL.has(entry.name) : !isSpecialForeign(entry));
  const P = words('p');
  const closeP = () => closeFound(find(P, inScope(BUTTON_SCOPE)));

  // The formatting elements closed around since the last one still open (or the last marker) are
  // opened again, in their order.
  const reconstruct = () => {
    let first = list.length;
    while (first > 0 && !list[first - 1].marker && !list[first - 1].element.open) first -= 1;
    for (const item of list.slice(first)) item.element = push(item.element.name);
  };
  const sinceMarker = () => {
    let first = list.length;
    while (first > 0 && !list[first - 1].marker) first -= 1;
    return list.slice(first);
  };
  // A new formatting element; the list holds at most three alike since the last marker, and
  // forgets the earliest.
  const pushFormatting = (name, attributes) => {
    const key = `${name} ${attributes.trim()}`;
    const alike = sinceMarker().filter((item) => item.key === key);
    if (alike.length >= 3) list.splice(list.indexOf(alike[0]), 1);
    list.push({ element: push(name), key });
  };
  const unlist = (item) => list.splice(list.indexOf(item), 1);
  // An end tag of a formatting element: closes it with what lies inside when that is all ordinary,
  // and forgets it when it was closed around already. Where a block lies inside it, the parser
  // mends the misnesting: the element leaves the open elements, and a copy of it (with copies of
  // at most three of the elements between) opens inside the block, holding what the block held;
  // then the same for the copy, at most eight times in all.
  const endFormatting = (name) => {
    const item = sinceMarker().findLast((candidate) => candidate.element.name === name);
    if (!item) {
      closeFound(find(words(name), ordinary));
      return;
    }
    const first = open.indexOf(item.element);
    if (first < 0) {
      unlist(item);
      return;
    }
    if (open.slice(first + 1).some((entry) => !inScope(NO_MORE)(entry))) return;
    for (let round = 0; round < MENDING_ROUNDS; round += 1) {
      const at = open.indexOf(item.element);
      const block = open.findIndex((entry, i) => i > at && !ordinary(entry));
      if (block < 0) {
        closeFrom(at);
        unlist(item);
        return;
      }
      elements += COPIES_PER_ROUND;
      const copy = { name, foreign: false, open: true };
      open.splice(block + 1, 0, copy);
      open.splice(at, 1)[0].open = false;
      item.element = copy;
    }
  };

  // An SVG or MathML element: <svg> and <math> read by the HTML rules start their own namespace,
  // any other element is of its parent's (but an <svg> inside <annotation-xml>).
  const pushForeign = (name, attributes, selfClosing) => {
    const parent = top();
    const byHtmlRules = !inForeignContent() || (name === 'svg' && parent.name === 'annotation-xml');
    const namespace = byHtmlRules ? name : parent.foreign;
    if (selfClosing) {
      single();
      return;
    }
    push(name, namespace).holdsHtml = HOLDS_HTML[namespace].has(name)
      || (namespace === 'math' && name === 'annotation-xml' && HTML_ENCODING.test(attributes));
  };

  const startTag = (name, attributes, selfClosing) => {
    if (inForeignContent()) {
      if (!BREAKOUT.has(name) && !(name === 'font' && FONT_BREAKS_OUT.test(attributes))) {
        pushForeign(name, attributes, selfClosing);
        return;
      }
      while (inForeignContent()) pop();
    }
    if (IGNORED_IN_BODY.has(name)) return;
    const tableContext = find(TABLE, () => true);
    if (ONLY_IN_TABLES.has(name)) {
      if (tableContext < 0) return;
      closeFound(find(words('caption'), (entry) => !isHtml(entry) || !TABLE_SCOPE.has(entry.name)));
    }
    // A table straight inside a table (not in a cell or a caption) closes it.
    const innerTablePart = find(TABLE_OR_CELL, () => true);
    if (name === 'table' && innerTablePart >= 0 && open[innerTablePart].name === 'table') closeFrom(innerTablePart);
    // A form inside a form is ignored.
    if (name === 'form' && formPointer) return;
    if (name === 'li') closeFound(find(words('li'), (entry) => ordinary(entry) || LIST_ITEM_PASSES.has(entry.name)));
    if (name === 'dd' || name === 'dt') closeFound(find(words('dd dt'), (entry) => ordinary(entry) || LIST_ITEM_PASSES.has(entry.name)));
    if (CLOSES_P.has(name)) closeP();
    if (HEADINGS.has(name) && isHtml(top()) && HEADINGS.has(top().name)) pop();
    if ((name === 'option' || name === 'optgroup') && isHtml(top()) && top().name === 'option') pop();
    if (name === 'button') closeFound(find(words('button'), inScope(NO_MORE)));
    if (RUBY_PARTS.has(name) && find(words('ruby'), inScope(NO_MORE)) >= 0) {
      while (isHtml(top()) && IMPLIED_END.has(top().name) && !(top().name === 'rtc' && (name === 'rt' || name === 'rp'))) pop();
    }
    if (name === 'td' || name === 'th') closeFound(find(CELLS, (entry) => !CELL_SEARCH_STOPS.has(entry.name)));
    if (TABLE_STRUCTURE.has(name) && open[tableContext]?.name === 'table' && tableContext < open.length - 1) {
      closeFrom(tableContext + 1);
    }
    if (name === 'tr') closeFound(find(words('tr'), (entry) => !ROW_SEARCH_STOPS.has(entry.name)));
    if (name === 'a') {
      // An <a> inside an <a>: the outer one is closed as by its end tag, or else leaves the list
      // and the open elements (staying the parent of those opened inside it).
      const earlier = sinceMarker().findLast((item) => item.element.name === 'a');
      if (earlier) {
        const outer = earlier.element;
        endFormatting('a');
        const item = list.find((candidate) => candidate.element === outer);
        if (item) unlist(item);
        if (outer.open) leave(outer);
      }
    }
    if (!NOT_REOPENING.has(name) || name === 'xmp') reconstruct();
    if (name === 'nobr' && find(words('nobr'), inScope(NO_MORE)) >= 0) {
      endFormatting('nobr');
      reconstruct();
    }
    // The parts a table part implies, when its table has none open (elements the parser put
    // beside the table stay open here: the count is the larger).
    const inTable = (parts) => find(parts, (entry) => !isHtml(entry) || !TABLE_SCOPE.has(entry.name)) >= 0;
    if ((name === 'td' || name === 'th' || name === 'tr') && !inTable(TABLE_SECTIONS)) push('tbody');
    if ((name === 'td' || name === 'th') && !inTable(words('tr'))) push('tr');
    if (name === 'col' && !inTable(words('colgroup'))) push('colgroup');
    if (name === 'svg' || name === 'math') pushForeign(name, attributes, selfClosing);
    else if (VOID.has(name) || name === 'col') single();
    else if (FORMATTING.has(name)) pushFormatting(name, attributes);
    else if (name === 'form') formPointer = push(name);
    else push(name);
  };

  const endTag = (name) => {
    if ((name === 'br' || name === 'p') && inForeignContent()) {
      while (inForeignContent()) pop();
    }
    if (top()?.foreign) {
      for (let i = open.length - 1; i >= 0 && open[i].foreign; i -= 1) {
        if (open[i].name === name) {
          closeFrom(i);
          return;
        }
      }
      // Parsers differ on what an HTML end tag closes from inside SVG or MathML.
      uncertainFrom = Math.min(uncertainFrom, at);
      return;
    }
    if (name === 'br') {
      reconstruct();
      single();
    } else if (name === 'p') {
      if (!closeP()) single();
    } else if (name === 'form') {
      const form = formPointer;
      formPointer = null;
      const formAt = open.indexOf(form);
      if (formAt < 0 || open.slice(formAt + 1).some((entry) => !inScope(NO_MORE)(entry))) return;
      while (isHtml(top()) && IMPLIED_END.has(top().name)) pop();
      leave(form);
    } else if (FORMATTING.has(name)) {
      endFormatting(name);
    } else if (HEADINGS.has(name)) {
      closeFound(find(HEADINGS, inScope(NO_MORE)));
    } else if (CLOSES_ALL_INSIDE.has(name)) {
      closeFound(find(words(name), inScope(name === 'li' ? LIST_SCOPE : NO_MORE)), true);
    } else if (name === 'colgroup') {
      if (isHtml(top()) && top().name === 'colgroup') pop();
    } else if (TABLE_PARTS.has(name)) {
      // Inside a caption the parser ignores the end tags of the table's other parts, and inside a
      // cell the caption's.
      const stops = (entry) => TABLE_SCOPE.has(entry.name) || (entry.name === 'caption' && name !== 'table')
        || (CELLS.has(entry.name) && name === 'caption');
      closeFound(find(words(name), (entry) => !isHtml(entry) || !stops(entry)));
    } else closeFound(find(words(name), ordinary));
  };

  // Where we cannot tell how the parser reads on: every start tag opens inside the one before (in
  // SVG and MathML even <img> holds what follows), with the table parts it may imply, and </br>
  // and </p> may make an element.
  const uncertainStartTag = (name) => {
    if (name === 'td' || name === 'th') {
      push('tbody');
      push('tr');
    }
    if (name === 'tr') push('tbody');
    if (name === 'col') push('colgroup');
    push(`#${name}`);
  };

  // Where a script's text ends: at its end tag, unless that stands inside "<!--" and a "<script"
  // opened in the text.
  const SCRIPT_TEXT = /<!--|-->|<(\/?)script[\t\n\f\r />]/gi;
  const scriptEnd = (from) => {
    let escaped = false;
    let doubly = false;
    SCRIPT_TEXT.lastIndex = from;
    for (let m = SCRIPT_TEXT.exec(html); m; m = SCRIPT_TEXT.exec(html)) {
      if (m[0] === '<!--') {
        escaped = true;
        SCRIPT_TEXT.lastIndex = m.index + 2; // "<!-->" ends as soon as it starts
      } else if (m[0] === '-->') {
        escaped = false;
        doubly = false;
      } else if (!m[1]) {
        if (escaped) doubly = true;
      } else if (doubly) {
        doubly = false;
      } else {
        return m.index;
      }
    }
    return -1;
  };
  const rawTextEnd = (name, from) => {
    if (name === 'script') return scriptEnd(from);
    const end = new RegExp(`</${name}[\\t\\n\\f\\r />]`, 'gi');
    end.lastIndex = from;
    return end.exec(html)?.index ?? -1;
  };

  // The tokens: text; comments and their like; start and end tags with their attributes (a quoted
  // value may hold ">" and "<"); the text of raw-text elements.
  const TAG_NAME = /<(\/?)([a-zA-Z][^\t\n\f\r />]*)/y;
  const ATTRIBUTES = /(?:[\t\n\f\r ]+|\/(?!>)|[^\t\n\f\r />][^\t\n\f\r />=]*(?:[\t\n\f\r ]*=[\t\n\f\r ]*(?:"[^"]*"|'[^']*'|[^\t\n\f\r >]*))?)*/y;
  const COMMENT_END = /--!?>/g;
  let at = 0;
  while (at < html.length && elements <= limits.elements && nesting <= limits.nesting) {
    const lt = html.indexOf('<', at);
    const certain = lt < uncertainFrom;
    if (lt !== at && certain) reconstruct();
    if (lt < 0) break;
    TAG_NAME.lastIndex = lt;
    const tag = TAG_NAME.exec(html);
    if (!tag) {
      // A comment, a CDATA section, a bogus comment (<!...>, <?...>, </...>), or a "<" that is text.
      at = lt + 1;
      if (!certain) continue;
      if (html.startsWith('<![CDATA[', lt) && top()?.foreign) {
        const close = html.indexOf(']]>', lt);
        at = close < 0 ? html.length : close + 3;
      } else if (html.startsWith('<!--', lt)) {
        COMMENT_END.lastIndex = lt + 2; // "<!-->" and "<!--->" are whole comments
        at = COMMENT_END.exec(html) ? COMMENT_END.lastIndex : html.length;
      } else if (/^<[!?/]/.test(html.slice(lt, lt + 2))) {
        const close = html.indexOf('>', lt);
        at = close < 0 ? html.length : close + 1;
      } else {
        reconstruct();
      }
      continue;
    }
    const name = tag[2].toLowerCase();
    ATTRIBUTES.lastIndex = TAG_NAME.lastIndex;
    const attributes = ATTRIBUTES.exec(html)[0];
    const selfClosing = html.startsWith('/>', ATTRIBUTES.lastIndex);
    if (!selfClosing && html[ATTRIBUTES.lastIndex] !== '>') break; // cut off by the end: dropped
    at = ATTRIBUTES.lastIndex + (selfClosing ? 2 : 1);
    // A frameset may take the body's place, and parsers read what a <select> or a template holds
    // each its own way.
    if (['frameset', 'select', 'template'].includes(name) && !tag[1] && !inForeignContent()) {
      uncertainFrom = Math.min(uncertainFrom, lt);
    }
    if (lt >= uncertainFrom) {
      if (!tag[1]) uncertainStartTag(name);
      else if (name === 'br' || name === 'p') single();
      continue;
    }
    if (tag[1]) {
      endTag(name);
      continue;
    }
    startTag(name, attributes, selfClosing);
    const element = top();
    if (!isHtml(element) || element.name !== name || !(RAW_TEXT.has(name) || name === 'plaintext')) continue;
    const end = name === 'plaintext' ? -1 : rawTextEnd(name, at);
    if (end < 0) break; // the rest is its text
    pop();
    const close = html.indexOf('>', end);
    at = close < 0 ? html.length : close + 1;
  }
  return { elements, nesting };
}
