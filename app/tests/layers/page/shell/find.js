// Two views that import each other.
import { contentFrame } from './display.js';

export function findBar() {
  return contentFrame;
}
