// Icons of stored places (tabs, bookmarks, history, suggestions, new-tab tiles): the stored
// favicon, with a loopback-gateway address given the current gateway port, or a placeholder
// holding the domain's first letter. Owns `gatewayPort`.

import { invoke } from './bridge.js';

export let gatewayPort = null;

export async function learnGatewayPort() {
  try {
    gatewayPort = await invoke('gateway_port');
  } catch (err) {
    console.warn('gateway_port failed', err);
  }
}

// Loopback-gateway addresses carry the gateway's port, which changes at every launch.
export function liveFaviconSrc(url) {
  if (gatewayPort == null || !url) return url;
  try {
    const parsed = new URL(url);
    if (!parsed.hostname.endsWith('.ipfs.localhost')) return url;
    parsed.port = String(gatewayPort);
    return parsed.toString();
  } catch {
    return url;
  }
}

// The favicon as an image of `size` pixels, or the first-letter placeholder; an image that
// fails to load gives way to the placeholder.
export function placeIcon(favicon, domain, size, className = 'place-icon') {
  const letter = () => {
    const placeholder = document.createElement('span');
    placeholder.className = `${className} place-letter`;
    placeholder.style.width = placeholder.style.height = `${size}px`;
    placeholder.textContent = String(domain ?? '').charAt(0).toUpperCase();
    return placeholder;
  };
  if (!favicon) return letter();
  const img = document.createElement('img');
  img.className = className;
  img.alt = '';
  img.width = img.height = size;
  img.draggable = false;
  img.src = liveFaviconSrc(favicon);
  img.addEventListener('error', () => img.replaceWith(letter()));
  return img;
}
