// The preview card: one controller per activity, each with its own frame.
// This is the controller's core (its frame and `check`); choosing and
// loading addresses and the card's controls come with the card's own module.
import { invoke } from './bridge.js';

const framesEl = document.getElementById('preview-frames');

const card = { shown: null };

const SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-modals allow-popups '
  + 'allow-popups-to-escape-sandbox allow-downloads allow-pointer-lock';
const ALLOW = 'camera *; microphone *; display-capture *; geolocation *; clipboard-read *; '
  + 'clipboard-write *; fullscreen *; autoplay *; accelerometer *; gyroscope *; magnetometer *; midi *';

function makeFrame() {
  const frame = document.createElement('iframe');
  frame.className = 'preview-frame';
  frame.title = 'Preview';
  frame.setAttribute('sandbox', SANDBOX);
  frame.setAttribute('allow', ALLOW);
  frame.hidden = true;
  framesEl.appendChild(frame);
  return frame;
}

/** A new preview controller for an activity folder, with its hidden frame. */
export function createPreview(dir) {
  const controller = {
    dir,
    frame: makeFrame(),
    target: null,
    checking: false,
    again: false,
    // Addresses in the agent's output, the agent's "go to this page" and
    // pictures of the previewed page come with the preview card's module.
    scan() {},
    goPath() {},
    async capture() {
      return null;
    },
    async check() {
      if (controller.checking) {
        controller.again = true;
        return;
      }
      controller.checking = true;
      try {
        controller.target = await invoke('preview_target', { dir: controller.dir });
      } catch {
        controller.target = null;
      }
      controller.checking = false;
      if (controller.again) {
        controller.again = false;
        controller.check();
      }
    },
  };
  return controller;
}

/** Makes a controller (or none) the shown preview; it checks at once. */
export function showPreview(controller) {
  card.shown = controller;
  for (const frame of framesEl.children) frame.hidden = !controller || frame !== controller.frame;
  if (controller) controller.check();
}
