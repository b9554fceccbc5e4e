// Icons drawn from stored data: loopback-gateway addresses are given the current gateway port.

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
