// The agent panel's views, each registered by the module that draws it, so that what changes
// their contents (the panel, the snapshot refresh, the removal of an agent) draws them again
// without importing them: "home" (the list) and "strip" { draw() }, the strip also
// { markShown() }; an agent's "tools", "skills" and "about" { show(session, byClick), draw(session) }.

const views = new Map();

export function registerView(name, view) {
  views.set(name, view);
}

export function view(name) {
  return views.get(name);
}
