// Texts shown to the user from values that come from elsewhere: failures and outside text.

// What a failure says: an error's message, or the thrown value itself as text.
export function messageOf(err) {
  return err && typeof err === 'object' && err.message != null ? err.message : String(err);
}

export function escapeHtml(str) {
  const holder = document.createElement('div');
  holder.textContent = String(str ?? '');
  return holder.innerHTML;
}
