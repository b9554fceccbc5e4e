// The helper that the shell puts into every HTML body it shows in the sandboxed frame. The
// frame's origin is opaque, so the shell can neither search it nor see its link clicks: the
// helper searches on request, shows the address of the link under the mouse, and hands
// new-window requests and followed links of content-addressed pages back to the shell.
//
// `frameHelper` runs inside the frame from its own source text: it uses nothing outside itself.
function frameHelper() {
  const postShell = (message) => {
    try {
      window.parent.postMessage(message, '*');
    } catch {
      // The shell is gone: nothing to tell.
    }
  };

  window.addEventListener('message', (e) => {
    const message = e.data;
    if (!message || message.type !== 'nerim-find' || typeof message.text !== 'string') return;
    const found = window.find(message.text, false, !message.forward, true);
    try {
      e.source.postMessage({ type: 'nerim-find-result', found: Boolean(found) }, '*');
    } catch {
      // The asker is gone.
    }
  });

  let bar = null;
  const ensureBar = () => {
    if (bar || !document.body) return bar;
    bar = document.createElement('div');
    bar.style.cssText = [
      'position:fixed', 'left:0', 'bottom:0', 'z-index:2147483647', 'max-width:70%', 'overflow:hidden',
      'white-space:nowrap', 'text-overflow:ellipsis', 'background:#16181d', 'color:#e8e8e8',
      'font:12px/1.7 system-ui,sans-serif', 'padding:1px 10px', 'border-top:1px solid #2a2d34',
      'border-right:1px solid #2a2d34', 'border-top-right-radius:6px', 'pointer-events:none', 'display:none',
    ].join(';');
    document.body.append(bar);
    return bar;
  };
  const linkOf = (target) => (target instanceof Element ? target.closest('a[href], area[href]') : null);
  document.addEventListener('mouseover', (e) => {
    const link = linkOf(e.target);
    if (!link || !ensureBar()) return;
    bar.textContent = link.href;
    bar.style.display = 'block';
  }, true);
  document.addEventListener('mouseout', (e) => {
    if (bar && linkOf(e.target)) bar.style.display = 'none';
  }, true);

  const isWebAddress = (url) => url.protocol === 'http:' || url.protocol === 'https:';
  // Content from a CID-subdomain gateway: its origin is the content root.
  const contentRootBase = () => {
    try {
      const base = new URL(document.baseURI);
      return base.host.indexOf('.ipfs.') > 0 ? base : null;
    } catch {
      return null;
    }
  };

  // Bubble phase on the window: the page's own handlers have had the click first.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const link = linkOf(e.target);
    if (!link || (link.getAttribute('href') ?? '').startsWith('#')) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!isWebAddress(url)) return;
    if ((link.getAttribute('target') ?? '').toLowerCase() === '_blank') {
      e.preventDefault();
      postShell({ type: 'nerim-open-url', url: url.href });
      return;
    }
    const base = contentRootBase();
    if (!base) return;
    e.preventDefault();
    if (url.origin === base.origin) postShell({ type: 'nerim-navigate', kind: 'same', path: url.pathname + url.search });
    else postShell({ type: 'nerim-navigate', kind: 'cross', url: url.href });
  });

  const pageOpen = window.open;
  window.open = function open(url, ...rest) {
    if (/^https?:/i.test(String(url ?? ''))) {
      postShell({ type: 'nerim-open-url', url: String(url) });
      return null;
    }
    return typeof pageOpen === 'function' ? pageOpen.call(window, url, ...rest) : null;
  };
}

const FRAME_HELPER = `<script>(${frameHelper.toString()})();</script>`;

// The body with the helper before its closing tags (or after the whole, when it has none).
export function injectFindHelper(html) {
  for (const closing of ['</body>', '</html>']) {
    const at = html.indexOf(closing);
    if (at >= 0) return html.slice(0, at) + FRAME_HELPER + html.slice(at);
  }
  return html + FRAME_HELPER;
}
