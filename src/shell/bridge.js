// The page's only way to the back end: commands, events and the main window's operations,
// through the bridge object the app puts on the page before any script runs.

export const nerim = window.__NERIM__;

export function invoke(cmd, args) {
  return nerim.invoke(cmd, args);
}

export function listen(event, handler) {
  return nerim.listen(event, handler);
}
