import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ageText, barClass, barView, buttonView, foldError, galleryAddress, isFresh,
} from '../../src/deploy/view.js';

const NOW = Date.parse('2026-03-20T12:00:00Z');
const ago = (ms) => new Date(NOW - ms).toISOString();
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const DAY = 24 * 60 * MINUTE;

const app = (extra = {}) => ({
  id: 'app1', title: '앱', base: '/apps/app1/', commitSha: null,
  url: 'https://class.example/apps/app1/', live: true, disabled: false, deployedAt: ago(5 * MINUTE), gallery: null,
  ...extra,
});
const entry = (extra = {}) => ({
  status: { app: app(), canDeploy: true, isApp: true }, step: null, error: null, asked: true, doneUntil: 0, ...extra,
});

test('the age of the last deploy', () => {
  const cases = [
    { name: '20 s', when: ago(20 * SECOND), want: 'just now' },
    { name: '29 s', when: ago(29 * SECOND), want: 'just now' },
    { name: '30 s is half a minute, which goes up', when: ago(30 * SECOND), want: '1m ago' },
    { name: '45 s', when: ago(45 * SECOND), want: '1m ago' },
    { name: '59 min 29 s', when: ago(59 * MINUTE + 29 * SECOND), want: '59m ago' },
    { name: '59 min 30 s is an hour', when: ago(59 * MINUTE + 30 * SECOND), want: '1h ago' },
    { name: '90 min', when: ago(90 * MINUTE), want: '2h ago' },
    { name: '3 days', when: ago(3 * DAY), want: '3d ago' },
    { name: '6.5 days', when: ago(6.5 * DAY), want: '7d ago' },
    { name: 'a time in the future', when: new Date(NOW + 5 * MINUTE).toISOString(), want: 'just now' },
    { name: 'none', when: null, want: '' },
    { name: 'unreadable', when: 'yesterday', want: '' },
  ];
  for (const { name, when, want } of cases) assert.equal(ageText(when, NOW), want, name);
});

test('from 7 days on the age is the short month and day in the given locale', () => {
  const when = ago(10 * DAY);
  assert.equal(ageText(when, NOW, 'en-US'), 'Mar 10');
  assert.equal(ageText(when, NOW, 'ko-KR'), '3월 10일');
  assert.equal(ageText(ago(7 * DAY), NOW, 'en-US'), 'Mar 13');
  // Without a locale, the user's own.
  assert.equal(ageText(when, NOW), new Date(when).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
});

test('a failure folds to its first line and the last three others', () => {
  const twenty = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join('\n');
  const cases = [
    { name: 'twenty lines', text: twenty, want: 'line 1 · line 18 · line 19 · line 20' },
    { name: 'empty lines and CR LF dropped', text: 'build failed\r\n\r\n  \na\n\nb\r\nc\nd\n', want: 'build failed · b · c · d' },
    { name: 'one line', text: 'already deploying', want: 'already deploying' },
    { name: 'three lines', text: 'x\ny\nz', want: 'x · y · z' },
    { name: 'nothing', text: '', want: '' },
  ];
  for (const { name, text, want } of cases) assert.equal(foldError(text), want, name);
});

const NO_APP = 'This folder has no app to deploy (no package.json with a build script)';
const NO_TEAM = 'Join a team in this project to deploy';
const REPLACE = 'Build this version and replace the one on the class site';
const FIRST = 'Build the app and put it on the class site';

test('the button for each step, fresh, canDeploy and isApp', () => {
  const fresh = NOW + 2000;
  // [name, entry fields, {disabled, busy, done, text, title}]
  const cases = [
    ['idle', {}, [false, false, false, 'Deploy', REPLACE]],
    ['idle, not a team member', { canDeploy: false }, [true, false, false, 'Deploy', NO_TEAM]],
    ['idle, no app in the folder', { isApp: false }, [true, false, false, 'Deploy', NO_APP]],
    ['idle, neither', { canDeploy: false, isApp: false }, [true, false, false, 'Deploy', NO_APP]],
    ['fresh', { doneUntil: fresh }, [true, false, true, 'Deployed', REPLACE]],
    ['fresh, not a team member', { doneUntil: fresh, canDeploy: false }, [true, false, true, 'Deployed', NO_TEAM]],
    ['fresh, no app in the folder', { doneUntil: fresh, isApp: false }, [true, false, true, 'Deployed', NO_APP]],
    ['fresh, neither', { doneUntil: fresh, canDeploy: false, isApp: false }, [true, false, true, 'Deployed', NO_APP]],
    ['moment over', { doneUntil: NOW }, [false, false, false, 'Deploy', REPLACE]],
    ['fresh but failed since', { doneUntil: fresh, error: 'boom' }, [false, false, false, 'Deploy', REPLACE]],
    ['shot', { step: 'shot' }, [true, true, false, 'Building…', REPLACE]],
    ['prepare', { step: 'prepare' }, [true, true, false, 'Building…', REPLACE]],
    ['sync', { step: 'sync' }, [true, true, false, 'Building…', REPLACE]],
    ['install', { step: 'install' }, [true, true, false, 'Building…', REPLACE]],
    ['build', { step: 'build' }, [true, true, false, 'Building…', REPLACE]],
    ['upload', { step: 'upload' }, [true, true, false, 'Pushing…', REPLACE]],
    ['a step with the moment of an earlier deploy', { step: 'build', doneUntil: fresh }, [true, true, false, 'Building…', REPLACE]],
    ['a step, not a team member', { step: 'build', canDeploy: false }, [true, true, false, 'Building…', NO_TEAM]],
    ['a step, no app in the folder', { step: 'upload', isApp: false }, [true, true, false, 'Pushing…', NO_APP]],
    ['a step, neither', { step: 'shot', canDeploy: false, isApp: false }, [true, true, false, 'Building…', NO_APP]],
    ['no app deployed yet', { app: null }, [false, false, false, 'Deploy', FIRST]],
    ['an app not live', { app: app({ live: false }) }, [false, false, false, 'Deploy', FIRST]],
    ['an app turned off', { app: app({ live: false, disabled: true }) }, [false, false, false, 'Deploy', FIRST]],
  ];
  for (const [name, fields, [disabled, busy, done, text, title]] of cases) {
    const { canDeploy = true, isApp = true, app: shownApp = app(), ...rest } = fields;
    const view = buttonView(entry({ status: { app: shownApp, canDeploy, isApp }, ...rest }), NOW);
    assert.deepEqual(view, { hidden: false, disabled, busy, done, text, title }, name);
  }
});

test('without a status the button is hidden', () => {
  for (const [name, e] of [['no entry', null], ['not answered', entry({ status: null })], ['running', entry({ status: null, step: 'build' })]]) {
    const view = buttonView(e, NOW);
    assert.equal(view.hidden, true, name);
    assert.equal(view.disabled, true, name);
  }
});

test('the bar class takes the first of failed, off, none and fresh', () => {
  const fresh = NOW + 1000;
  const off = app({ live: false, disabled: true });
  const cases = [
    ['everything', { error: 'x', doneUntil: fresh, status: { app: off, canDeploy: true, isApp: false } }, 'deploy-bar failed'],
    ['off, no app in the folder, fresh', { doneUntil: fresh, status: { app: off, canDeploy: true, isApp: false } }, 'deploy-bar off'],
    ['no app in the folder, fresh', { doneUntil: fresh, status: { app: app(), canDeploy: true, isApp: false } }, 'deploy-bar none'],
    ['fresh', { doneUntil: fresh }, 'deploy-bar fresh'],
    ['live', {}, 'deploy-bar'],
    ['no status', { status: null }, 'deploy-bar'],
  ];
  for (const [name, fields, want] of cases) assert.equal(barClass(entry(fields), NOW), want, name);
  assert.equal(barClass(null, NOW), 'deploy-bar');
  assert.equal(isFresh(entry({ doneUntil: fresh }), NOW), true);
  assert.equal(isFresh(entry({ doneUntil: fresh, step: 'shot' }), NOW), false);
});

test('the bar for each state', () => {
  const twenty = Array.from({ length: 20 }, (_, i) => `e${i + 1}`).join('\n');
  const gallery = { itemUrl: 'https://class.example/gallery/app1', classUrl: 'https://class.example/gallery/c/3-2', classTag: '3-2' };
  const cases = [
    {
      name: 'no status',
      entry: entry({ status: null }),
      want: { shown: false, adopt: false, copy: false, gallery: false, galleryTitle: null, when: '', texts: null },
    },
    {
      name: 'no app yet',
      entry: entry({ status: { app: app(), canDeploy: true, isApp: false } }),
      want: {
        shown: true, adopt: true, copy: false, gallery: false, galleryTitle: null, when: '',
        texts: {
          state: 'No app yet',
          linkText: 'This folder was made before the app template: your files move to old-files-…/',
          linkTitle: '',
        },
      },
    },
    {
      name: 'a failure of twenty lines',
      entry: entry({ error: twenty, status: { app: app({ gallery }), canDeploy: true, isApp: false } }),
      want: {
        shown: true, adopt: false, copy: false, gallery: false, galleryTitle: 'Open the class gallery (#3-2)', when: '',
        texts: { state: 'Not deployed', linkText: 'e1 · e18 · e19 · e20', linkTitle: twenty },
      },
    },
    {
      name: 'live with a class gallery',
      entry: entry({ status: { app: app({ gallery }), canDeploy: true, isApp: true } }),
      want: {
        shown: true, adopt: false, copy: true, gallery: true, galleryTitle: 'Open the class gallery (#3-2)', when: '5m ago',
        texts: { state: 'Live', linkText: 'class.example/apps/app1/', linkTitle: 'Open https://class.example/apps/app1/' },
      },
    },
    {
      name: 'turned off, gallery without a class tag',
      entry: entry({ status: { app: app({ live: false, disabled: true, url: 'http://h/a', gallery: { ...gallery, classTag: null } }), canDeploy: false, isApp: true } }),
      want: {
        shown: true, adopt: false, copy: true, gallery: true, galleryTitle: 'Open in the gallery', when: 'turned off by a teacher',
        texts: { state: 'Off', linkText: 'h/a', linkTitle: 'Open http://h/a' },
      },
    },
    {
      name: 'an app neither live nor off',
      entry: entry({ status: { app: app({ live: false, deployedAt: null }), canDeploy: true, isApp: true } }),
      want: {
        shown: false, adopt: false, copy: true, gallery: false, galleryTitle: null, when: '',
        texts: { state: 'Live', linkText: 'class.example/apps/app1/', linkTitle: 'Open https://class.example/apps/app1/' },
      },
    },
    {
      name: 'no app deployed and none in the class server',
      entry: entry({ status: { app: null, canDeploy: true, isApp: true } }),
      want: { shown: false, adopt: false, copy: false, gallery: false, galleryTitle: null, when: '', texts: null },
    },
  ];
  for (const { name, entry: e, want } of cases) {
    const { className, ...view } = barView(e, NOW);
    assert.equal(className, barClass(e, NOW), name);
    assert.deepEqual(view, want, name);
  }
});

test('the gallery opens the class page, else the app\'s page', () => {
  const cases = [
    ['class page', { itemUrl: 'https://s/i', classUrl: 'https://s/c', classTag: 't' }, 'https://s/c'],
    ['no class page', { itemUrl: 'https://s/i', classUrl: null, classTag: null }, 'https://s/i'],
    ['no gallery', null, null],
  ];
  for (const [name, gallery, want] of cases) assert.equal(galleryAddress(app({ gallery })), want, name);
  assert.equal(galleryAddress(null), null);
});
