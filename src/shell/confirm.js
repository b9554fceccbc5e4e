// The page's own dialog, used in place of the browser's: a question with two answers
// (showConfirm) or three (showChoice, e.g. Save / Discard / Cancel for an unsaved draft), or a
// notice with one (showNotice).

import { byId } from './elements.js';

// Taken once at start-up: the page's elements are the only ones these names ever meant.
const modal = byId('confirm-modal');
const ok = byId('confirm-ok');
const other = byId('confirm-other');
const cancel = byId('confirm-cancel');
const titleText = byId('confirm-title');
const messageText = byId('confirm-message');

export function showConfirm({ title, message, confirmLabel = 'OK', cancelLabel = 'Cancel' }) {
  return showChoice({ title, message, confirmLabel, cancelLabel }).then((answer) => answer === 'confirm');
}

// Something the user must know, with OK alone; resolves once it is dismissed.
export function showNotice({ title, message }) {
  return showChoice({ title, message, cancelLabel: null }).then(() => {});
}

// Answers "confirm", "other" (only with `otherLabel`) or "cancel" (also without `cancelLabel`,
// which hides that button). Enter takes the focused
// button's answer (the confirming one unless the user moved the focus), Escape and a press
// beside the dialog cancel.
export function showChoice({ title, message, confirmLabel = 'OK', otherLabel = null, cancelLabel = 'Cancel' }) {
  titleText.textContent = title ?? '';
  messageText.textContent = message ?? '';
  ok.textContent = confirmLabel;
  cancel.textContent = cancelLabel ?? '';
  cancel.classList.toggle('hidden', cancelLabel == null);
  other.textContent = otherLabel ?? '';
  other.classList.toggle('hidden', otherLabel == null);
  const answers = new Map([[ok, 'confirm'], [other, 'other'], [cancel, 'cancel']]);
  return new Promise((resolve) => {
    const onButton = (e) => settle(answers.get(e.currentTarget));
    const onBackdrop = (e) => { if (e.target === modal) settle('cancel'); };
    const onKey = (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      settle(e.key === 'Escape' ? 'cancel' : answers.get(document.activeElement) ?? 'confirm');
    };
    function settle(answer) {
      modal.classList.add('hidden');
      for (const button of answers.keys()) button.removeEventListener('click', onButton);
      modal.removeEventListener('click', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      resolve(answer);
    }
    for (const button of answers.keys()) button.addEventListener('click', onButton);
    modal.addEventListener('click', onBackdrop);
    document.addEventListener('keydown', onKey, true);
    modal.classList.remove('hidden');
    ok.focus();
  });
}
