// What the deploy card shows for one folder's entry at a given moment: the
// button's face, the bar's class and texts, the age of the last deploy and
// the folded failure text. Pure, for node --test; deploy.js puts it on the page.

const MINUTE_MS = 60_000;
const HOUR_MINUTES = 60;
const DAY_MINUTES = 1_440;
const WEEK_MINUTES = 10_080;
// A failure shows its first line and this many of its last lines.
const TAIL_LINES = 3;

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

function appOf(entry) {
  const status = entry ? entry.status : null;
  const app = status ? status.app : null;
  return app && typeof app === 'object' ? app : null;
}

/**
 * How long ago the date-time text `when` was, seen at `now` (milliseconds):
 * "just now" (also for a time in the future), "{m}m ago", "{h}h ago",
 * "{d}d ago", and from 7 days on the short month and day in `locale`
 * (the user's own when undefined). Empty for no or an unreadable date.
 */
export function ageText(when, now, locale = undefined) {
  if (typeof when !== 'string' || when === '') return '';
  const at = Date.parse(when);
  if (Number.isNaN(at)) return '';
  // Math.round takes halves up, as the card counts.
  const minutes = Math.round((now - at) / MINUTE_MS);
  if (minutes < 1) return 'just now';
  if (minutes < HOUR_MINUTES) return `${minutes}m ago`;
  if (minutes < DAY_MINUTES) return `${Math.round(minutes / HOUR_MINUTES)}h ago`;
  if (minutes < WEEK_MINUTES) return `${Math.round(minutes / DAY_MINUTES)}d ago`;
  return new Date(at).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

/**
 * A failure text on one line: its first non-empty line and the last three of
 * the other non-empty lines, joined by " · " (a build's error comes first and
 * its last output lines say where it stopped).
 */
export function foldError(text) {
  const lines = textOf(text).split(/\r\n|\r|\n/).filter((line) => line.trim() !== '');
  if (lines.length === 0) return '';
  return [lines[0], ...lines.slice(1).slice(-TAIL_LINES)].join(' · ');
}

/** The "Deployed" moment: no step, no failure, and `now` before `doneUntil`. */
export function isFresh(entry, now) {
  return Boolean(entry) && !entry.step && !entry.error && now < entry.doneUntil;
}

/**
 * The Deploy button for a folder's entry (or none): {hidden, disabled, busy,
 * done, text, title}. Hidden until a status is known.
 */
export function buttonView(entry, now) {
  const status = entry ? entry.status : null;
  const step = entry ? entry.step : null;
  const fresh = isFresh(entry, now);
  const app = appOf(entry);
  let title;
  if (!status || !status.isApp) title = 'This folder has no app to deploy (no package.json with a build script)';
  else if (!status.canDeploy) title = 'Join a team in this project to deploy';
  else if (app && app.live) title = 'Build this version and replace the one on the class site';
  else title = 'Build the app and put it on the class site';
  let text = 'Deploy';
  if (step) text = step === 'upload' ? 'Pushing…' : 'Building…';
  else if (fresh) text = 'Deployed';
  return {
    hidden: !status,
    disabled: Boolean(step) || fresh || !status || !status.canDeploy || !status.isApp,
    busy: Boolean(step),
    done: fresh,
    text,
    title,
  };
}

/** The bar's class: "deploy-bar" and the first of " failed", " off", " none", " fresh" that applies. */
export function barClass(entry, now) {
  const app = appOf(entry);
  if (entry && entry.error) return 'deploy-bar failed';
  if (app && app.disabled) return 'deploy-bar off';
  if (entry && entry.status && !entry.status.isApp) return 'deploy-bar none';
  if (isFresh(entry, now)) return 'deploy-bar fresh';
  return 'deploy-bar';
}

/**
 * The bar for a folder's entry (or none): {shown, className, adopt, copy,
 * gallery, galleryTitle (null: left as it is), when, texts}. `texts` is
 * {state, linkText, linkTitle}, or null when the texts stay as they were.
 */
export function barView(entry, now) {
  const status = entry ? entry.status : null;
  const error = entry && entry.error ? entry.error : null;
  const app = appOf(entry);
  const noAppYet = Boolean(status) && !status.isApp && !error;
  const gallery = app && app.gallery && typeof app.gallery === 'object' ? app.gallery : null;
  const view = {
    shown: Boolean(error) || Boolean(app && (app.live || app.disabled)) || noAppYet,
    className: barClass(entry, now),
    adopt: noAppYet,
    copy: !error && Boolean(app),
    gallery: !error && Boolean(gallery),
    galleryTitle: null,
    when: '',
    texts: null,
  };
  if (gallery) {
    const tag = textOf(gallery.classTag);
    view.galleryTitle = tag ? `Open the class gallery (#${tag})` : 'Open in the gallery';
  }
  if (noAppYet) {
    view.copy = false;
    view.gallery = false;
    view.texts = {
      state: 'No app yet',
      linkText: 'This folder was made before the app template: your files move to old-files-…/',
      linkTitle: '',
    };
  } else if (error) {
    view.texts = { state: 'Not deployed', linkText: foldError(error), linkTitle: error };
  } else if (app) {
    const url = textOf(app.url);
    view.when = app.disabled ? 'turned off by a teacher' : ageText(app.deployedAt, now);
    view.texts = {
      state: app.disabled ? 'Off' : 'Live',
      linkText: url.replace(/^https?:\/\//, ''),
      linkTitle: `Open ${url}`,
    };
  }
  return view;
}

/** The address the gallery button opens: the class's gallery, else the app's page in it; null without a gallery. */
export function galleryAddress(app) {
  const gallery = app && app.gallery && typeof app.gallery === 'object' ? app.gallery : null;
  if (!gallery) return null;
  return textOf(gallery.classUrl) || textOf(gallery.itemUrl) || null;
}
