// The page's own events, each sent on the document at the moment of the change (every listener
// has run when the sender goes on). The page state announces its changes with them and the views,
// which the state never imports, follow them:
//   tabs-changed        the tabs, their order, or what the strip shows of one
//   active-tab-changed  { tabId, reason }: "switch" to another tab (with `previousTabId`, or null),
//                       "show" of the active tab again, or "load" of its content
//   restored-tab-shown  { tabId }: a tab the saved session brought back is shown for the first time
//   tab-closed          { tabId }
//   navigation-started  { tabId }
//   navigation-failed   { tabId }: the failure is the tab's `navError`
//   panels-changed      a drawer opened or closed

export function announce(name, detail) {
  document.dispatchEvent(new CustomEvent(name, { detail }));
}

export function follow(name, handler) {
  document.addEventListener(name, (e) => handler(e.detail));
}
