// The page state reaching up to a view.
import { renderTabs } from './tab-strip.js';

export function createTab() {
  renderTabs();
}
