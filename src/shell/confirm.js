// The page's own confirm dialog, used in place of the browser's.

import { byId } from './elements.js';

// Taken once at start-up: a rendered Markdown file may hold elements with these ids, which a
// later look-up would find before the dialog's own.
const modal = byId('confirm-modal');
const ok = byId('confirm-ok');
const cancel = byId('confirm-cancel');
const titleText = byId('confirm-title');
const messageText = byId('confirm-message');

export function showConfirm({ title, message, confirmLabel = 'OK', cancelLabel = 'Cancel' }) {
  titleText.textContent = title ?? '';
  messageText.textContent = message ?? '';
  ok.textContent = confirmLabel;
  cancel.textContent = cancelLabel;
  return new Promise((resolve) => {
    const onOk = () => settle(true);
    const onCancel = () => settle(false);
    const onBackdrop = (e) => { if (e.target === modal) settle(false); };
    const onKey = (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      settle(e.key === 'Enter');
    };
    function settle(answer) {
      modal.classList.add('hidden');
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      modal.removeEventListener('click', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      resolve(answer);
    }
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    modal.addEventListener('click', onBackdrop);
    document.addEventListener('keydown', onKey, true);
    modal.classList.remove('hidden');
    ok.focus();
  });
}
