// Two views that import each other.
import { findBar } from './find.js';

export const contentFrame = null;

export function wireDisplay() {
  findBar();
}
