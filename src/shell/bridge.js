// The page's only way to the back end: commands, events and the main window, through the
// bridge object the app puts on the page before any script runs.

export const nerim = window.__NERIM__;

export function invoke(cmd, args) {
  return nerim.invoke(cmd, args);
}

export function listen(event, handler) {
  return nerim.listen(event, handler);
}

// The main window: its operations, and its resized and moved notifications.
export const appWindow = nerim?.window;
