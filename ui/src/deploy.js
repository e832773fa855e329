// The deploy card: the Deploy button in the preview card's header and the
// bar below it. It shows one folder at most (the current activity's), and
// keeps what it learns per folder in an entry that lives as long as the
// page, so a deploy started in one activity goes on while another is shown
// and is drawn as it stands when its activity comes back.
//
// Tests may set `window.__orvaneDeployStandIn` to an object before the page
// starts; the capture hook is then handed out there as `capture`, so the
// preview's pictures can be checked for folders the card never shows.
import { errorText, invoke, listen } from './bridge.js';
import { barView, buttonView, galleryAddress } from './deploy/view.js';
import { setProp, setText } from './dom-set.js';

const DONE_MS = 3_000;
// Drawn again just after the "Deployed" moment, so the button goes back to "Deploy".
const REDRAW_MS = 3_050;
const POLL_MS = 60_000;
const COPIED_MS = 1_500;

const el = {
  button: document.getElementById('deploy'),
  text: document.getElementById('deploy-text'),
  bar: document.getElementById('deploy-bar'),
  state: document.getElementById('deploy-state'),
  when: document.getElementById('deploy-when'),
  link: document.getElementById('deploy-link'),
  linkText: document.getElementById('deploy-link-text'),
  copy: document.getElementById('deploy-copy'),
  gallery: document.getElementById('deploy-gallery'),
  adopt: document.getElementById('deploy-adopt'),
};

/** Folder text to its deploy entry; made on first look-up, never removed. */
const entries = new Map();

const card = { folder: null, capture: () => Promise.resolve(null), copiedTimer: null };

function entryOf(dir) {
  let entry = entries.get(dir);
  if (!entry) {
    entry = { status: null, step: null, error: null, asked: false, doneUntil: 0 };
    entries.set(dir, entry);
  }
  return entry;
}

function shows(dir) {
  return card.folder !== null && card.folder.dir === dir;
}

function shownEntry() {
  return card.folder ? entries.get(card.folder.dir) ?? null : null;
}

function shownApp() {
  const entry = shownEntry();
  const app = entry && entry.status ? entry.status.app : null;
  return app && typeof app === 'object' ? app : null;
}

function isStatus(answer) {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer);
}

function standIn() {
  const value = typeof window !== 'undefined' ? window.__orvaneDeployStandIn : null;
  return value && typeof value === 'object' ? value : null;
}

/** Draws the card from the card folder's entry; only what differs is written (the poll and team states draw it again and again). */
function draw() {
  const entry = shownEntry();
  const now = Date.now();
  const button = buttonView(entry, now);
  setProp(el.button, 'hidden', button.hidden);
  setProp(el.button, 'disabled', button.disabled);
  el.button.classList.toggle('busy', button.busy);
  el.button.classList.toggle('done', button.done);
  setText(el.text, button.text);
  setProp(el.button, 'title', button.title);

  const bar = barView(entry, now);
  setProp(el.adopt, 'hidden', !bar.adopt);
  setProp(el.bar, 'hidden', !bar.shown);
  setProp(el.bar, 'className', bar.className);
  setProp(el.copy, 'hidden', !bar.copy);
  setProp(el.gallery, 'hidden', !bar.gallery);
  if (bar.galleryTitle !== null) setProp(el.gallery, 'title', bar.galleryTitle);
  setText(el.when, bar.when);
  if (bar.texts) {
    setText(el.state, bar.texts.state);
    setText(el.linkText, bar.texts.linkText);
    setProp(el.link, 'title', bar.texts.linkTitle);
  }
}

/** The deploy card's folder record of an activity state. */
export function deployFolder(state) {
  return {
    dir: state.info.dir,
    projectId: state.info.projectId,
    activityId: state.info.key,
    title: state.info.activityName,
  };
}

/**
 * Asks `app_status` for a deploy folder record (the card's first sight of
 * it, a poll, an adoption, or a new team role or head) and draws the card
 * when it shows that folder. A failed ask leaves no status.
 */
export async function refreshAppStatus(record) {
  const entry = entryOf(record.dir);
  entry.asked = true;
  let status = null;
  try {
    const answer = await invoke('app_status', {
      dir: record.dir, projectId: record.projectId, activityId: record.activityId,
    });
    if (isStatus(answer)) status = answer;
  } catch {
    // The button hides; a failure kept from earlier stays in the bar.
  }
  entry.status = status;
  if (shows(record.dir)) draw();
}

/** Makes a deploy folder record (or none) the card's folder; its status is asked the first time. */
export function showFolder(record) {
  card.folder = record;
  if (record && !entryOf(record.dir).asked) refreshAppStatus(record);
  draw();
}

async function takePicture(dir) {
  try {
    const image = await card.capture(dir);
    return typeof image === 'string' && image !== '' ? image : null;
  } catch {
    return null;
  }
}

async function deploy() {
  const record = card.folder;
  if (!record) return;
  const entry = entryOf(record.dir);
  if (entry.step) return;
  entry.step = 'shot';
  entry.error = null;
  draw();
  const thumbnail = await takePicture(record.dir);
  entry.step = 'prepare';
  if (shows(record.dir)) draw();
  try {
    const app = await invoke('app_deploy', {
      dir: record.dir, projectId: record.projectId, activityId: record.activityId, thumbnail,
    });
    entry.status = { app, canDeploy: true, isApp: true };
    entry.doneUntil = Date.now() + DONE_MS;
    setTimeout(() => { if (shows(record.dir)) draw(); }, REDRAW_MS);
  } catch (e) {
    // An empty text counts as no failure.
    entry.error = errorText(e) || null;
  }
  entry.step = null;
  if (shows(record.dir)) draw();
}

async function adopt() {
  const record = card.folder;
  if (!record) return;
  el.adopt.disabled = true;
  const entry = entryOf(record.dir);
  try {
    const folder = await invoke('app_adopt_starter', {
      dir: record.dir, activityId: record.activityId, title: record.title,
    });
    entry.error = null;
    // The folder now holds the starter: its development server starts afresh.
    await invoke('dev_ensure', { dir: record.dir }).catch(() => {});
    el.link.title = `Your earlier files are in ${folder}/`;
  } catch (e) {
    entry.error = errorText(e) || null;
  }
  el.adopt.disabled = false;
  refreshAppStatus(record);
}

// Only a deploy this page started follows the backend's steps.
function onDeployEvent(payload) {
  if (!payload || typeof payload.dir !== 'string' || typeof payload.step !== 'string') return;
  const entry = entries.get(payload.dir);
  if (!entry || !entry.step) return;
  entry.step = payload.step;
  if (shows(payload.dir)) draw();
}

function openLink(url) {
  if (typeof url === 'string' && url) invoke('open_link', { url }).catch(() => {});
}

async function copyLink() {
  const app = shownApp();
  if (!app) return;
  try {
    await navigator.clipboard.writeText(typeof app.url === 'string' ? app.url : '');
  } catch {
    return;
  }
  el.copy.classList.add('copied');
  el.copy.title = 'Copied';
  clearTimeout(card.copiedTimer);
  card.copiedTimer = setTimeout(() => {
    el.copy.classList.remove('copied');
    el.copy.title = 'Copy link';
  }, COPIED_MS);
}

function poll() {
  const record = card.folder;
  if (record && document.visibilityState === 'visible' && !entryOf(record.dir).step) refreshAppStatus(record);
  else draw();
}

/** Set-up, once: `capture(dir)` gives a picture of that folder's app, or null. */
export function startDeploy({ capture }) {
  card.capture = capture;
  const hook = standIn();
  if (hook) hook.capture = capture;
  el.button.addEventListener('click', deploy);
  el.adopt.addEventListener('click', adopt);
  el.link.addEventListener('click', () => {
    const entry = shownEntry();
    const app = shownApp();
    if (app && !entry.error) openLink(app.url);
  });
  el.gallery.addEventListener('click', () => openLink(galleryAddress(shownApp())));
  el.copy.addEventListener('click', copyLink);
  listen('deploy', onDeployEvent);
  setInterval(poll, POLL_MS);
}
