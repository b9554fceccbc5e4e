// Copying text for the user: the asynchronous clipboard, or where it refuses (or the page is no
// secure context), the browser's copy command on a selected, invisible text area. Answers whether
// the text was copied.

export async function copyToClipboard(text) {
  const value = String(text);
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    return copyCommand(value);
  }
}

function copyCommand(text) {
  const focused = document.activeElement;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  if (focused instanceof HTMLElement) focused.focus();
  return copied;
}
