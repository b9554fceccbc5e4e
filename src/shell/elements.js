// The page's regions that several modules touch, looked up once.

export const byId = (id) => document.getElementById(id);

export const contentArea = byId('content-area');
export const urlBar = byId('url-bar');
export const btnBack = byId('btn-back');
export const btnForward = byId('btn-forward');
export const btnReload = byId('btn-reload');
export const welcomeView = byId('welcome');
export const agentView = byId('agent-view');
export const markdownView = byId('markdown-view');
