// The shell page: for now its own title bar and a first word with the back end.
'use strict';

const nerim = window.__NERIM__;

function wireWindowControls() {
  document.getElementById('win-minimize').addEventListener('click', () => nerim.window.minimize());
  document.getElementById('win-maximize').addEventListener('click', () => nerim.window.toggle_maximize());
  document.getElementById('win-close').addEventListener('click', () => nerim.window.close());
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

async function showBridgeStatus() {
  const status = document.getElementById('bridge-status');
  try {
    const port = await nerim.invoke('gateway_port');
    status.textContent = port === null ? 'ready (gateway not started)' : `ready (gateway on port ${port})`;
  } catch (err) {
    status.textContent = `unavailable: ${typeof err === 'string' ? err : JSON.stringify(err)}`;
  }
}

if (nerim) {
  wireWindowControls();
  wireKeys();
  showBridgeStatus();
}
