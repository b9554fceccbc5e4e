// A view.
export function renderTabs() {}
