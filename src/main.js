// The shell page: the window's own title bar and a first word with the back end.
'use strict';

const nerim = window.__NERIM__;

function wireWindowControls() {
  document.getElementById('btn-minimize').addEventListener('click', () => nerim.window.minimize());
  document.getElementById('btn-maximize').addEventListener('click', () => nerim.window.toggle_maximize());
  document.getElementById('btn-close').addEventListener('click', () => nerim.window.close());
}

// Pressing a control never reaches the tab bar's drag region nor the page's outside-press check.
function keepPressesOnControls() {
  const controls = document.querySelectorAll(
    '#tab-bar button, #toolbar button, #url-bar, .dropdown-panel, #agent-strip');
  for (const control of controls) {
    control.setAttribute('data-nerim-no-drag', '');
    control.addEventListener('mousedown', (e) => e.stopPropagation());
  }
}

// The engine's developer-tools keys are off; the page asks the back end itself.
function wireKeys() {
  document.addEventListener('keydown', (e) => {
    const devtools = e.key === 'F12' || (e.ctrlKey && e.shiftKey && e.key.toUpperCase() === 'I');
    if (!devtools) return;
    e.preventDefault();
    nerim.invoke('toggle_devtools').catch(() => {});
  });
}

// The loopback gateway's port, which IPFS addresses of content webviews are built with.
let gatewayPort = null;

async function learnGatewayPort() {
  try {
    gatewayPort = await nerim.invoke('gateway_port');
  } catch (err) {
    console.warn('gateway_port failed', err);
  }
}

if (nerim) {
  wireWindowControls();
  keepPressesOnControls();
  wireKeys();
  learnGatewayPort();
}
