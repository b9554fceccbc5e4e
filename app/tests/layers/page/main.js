// The wiring of a page whose modules break the layers twice: the page layer check must name both.
import { wireDisplay } from './shell/display.js';
import { createTab } from './shell/tabs.js';

wireDisplay();
createTab();
