// The hints under a failed navigation's message: what the user may do about it, chosen from the
// words of the failure.

// The hint of a failed content fetch follows what went wrong, as the fetch's own text tells it:
// an address that is not well formed (nothing was sent), nothing at the address, a refused
// certificate, a server out of reach, or the gateway (or web site) that serves the content failing.
const FETCH_HINTS = {
  malformed: 'This is not a well-formed web address, so nothing was asked of the site. Check the address for mistakes.',
  notFound: 'Nothing was found at this address: the content may have been removed, or the name may point at the wrong place.',
  certificate: 'The server\u2019s security certificate was not accepted, so nothing was loaded from it. The address may be wrong, or the connection may be intercepted.',
  network: 'The server holding the content could not be reached. Check your connection and try again.',
  gateway: 'The content gateway may be down or slow. Try again in a moment.',
  site: 'The web site may be down or slow. Try again in a moment.',
  ipns: 'IPNS records expire unless their owner republishes them, so this one may have no current record. Try again later, or ask the owner to republish it.',
};

// The words of each kind of failure, in the order they are looked for.
const FAILURE_WORDS = [
  ['malformed', /not a valid web address|bad\/illegal format|malformed/],
  ['certificate', /\bssl\b|certificate/],
  ['gateway', /gateway timeout|bad gateway|service unavailable/],
  ['network', /resolve host|failed to connect|could not connect|connection refused|unreachable|timed out|timeout|connection reset/],
  ['notFound', /not found/],
];

// A status the fetch reports ("HTTP status client error (404 Not Found) for url (...)", "...
// returned HTTP 502") decides first; then the words of the failure, with addresses left out
// (a host may be called "gateway"). Anything else is taken for the gateway's failure.
function fetchFailureKind(message) {
  const text = String(message ?? '');
  const status = Number(/(?:returned HTTP |error \()(\d{3})\b/.exec(text)?.[1]);
  if (status === 404 || status === 410) return 'notFound';
  if (status >= 500) return 'gateway';
  const words = text.replace(/\b[a-z][a-z0-9+.-]*:\/\/\S*/gi, '').toLowerCase();
  return FAILURE_WORDS.find(([, pattern]) => pattern.test(words))?.[0] ?? 'gateway';
}

export function fetchHint(err) {
  const content = String(err.content ?? '');
  const kind = fetchFailureKind(err.message);
  if ((kind === 'gateway' || kind === 'notFound') && content.startsWith('ipns://')) return FETCH_HINTS.ipns;
  if (kind === 'gateway' && /^https?:\/\//i.test(content)) return FETCH_HINTS.site;
  return FETCH_HINTS[kind];
}

// The hint of any other failure that names none of its own.
export function chosenHint(message) {
  const text = String(message ?? '').toLowerCase();
  const has = (...words) => words.some((w) => text.includes(w));
  if (has('not found', 'no resolver set', 'no content', 'content hash')) {
    return 'This domain may not exist or has no content configured.';
  }
  if (has('timeout', 'timed out')) return 'The request took too long. The resolver or gateway may be slow.';
  if (has('network', 'connect', 'fetch')) return 'Could not reach the resolver or content gateway.';
  return null;
}
