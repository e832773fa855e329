// The deploy card: its button and bar for each status, a deploy through its
// steps (also while another activity is shown), failures, adoption, the
// link, copy and gallery buttons, and when the status is asked again,
// against the stand-in bridge and the fake clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  answer, calls, count, emit, openActivity, openKey, script, startBrowser, until, waitCount, workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const DIR = '/ws/p1/a1';
const DIR2 = '/ws/p1/a2';
const SHOT = 'data:image/png;base64,iVBORw0KGgo=';
const REPLACE = 'Build this version and replace the one on the class site';
const NO_APP = 'This folder has no app to deploy (no package.json with a build script)';
const HINT = 'This folder was made before the app template: your files move to old-files-…/';

const GALLERY = {
  itemUrl: 'https://class.test/gallery/apps/app1', classUrl: 'https://class.test/gallery/c/3-2', classTag: '3-2',
};

function app(extra = {}) {
  return {
    id: 'app1', title: '앱', base: '/apps/app1/', commitSha: 'abc',
    url: 'https://class.test/apps/app1/', live: true, disabled: false,
    deployedAt: new Date(Date.now() - 90 * 60_000).toISOString(), gallery: null, ...extra,
  };
}
const status = (extra = {}) => ({ app: app(), canDeploy: true, isApp: true, ...extra });
const managed = (state, url = null) => ({ value: { url: null, root: null, dev: null, managed: { status: state, url, message: null, log: [] } } });

/** The card as the student sees it: null for a hidden button or bar. */
function deployCard(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const button = $('deploy');
    const bar = $('deploy-bar');
    return {
      button: button.hidden ? null : {
        text: $('deploy-text').textContent,
        title: button.title,
        disabled: button.disabled,
        busy: button.classList.contains('busy'),
        done: button.classList.contains('done'),
      },
      bar: bar.hidden ? null : {
        className: bar.className,
        state: $('deploy-state').textContent,
        when: $('deploy-when').textContent,
        link: $('deploy-link-text').textContent,
        linkTitle: $('deploy-link').title,
        copy: !$('deploy-copy').hidden,
        gallery: $('deploy-gallery').hidden ? null : $('deploy-gallery').title,
        adopt: !$('deploy-adopt').hidden,
      },
    };
  });
}

const buttonText = (page) => page.evaluate(() => (document.getElementById('deploy').hidden ? null : document.getElementById('deploy-text').textContent));
const waitButton = (page, text) => until(page, (t) => !document.getElementById('deploy').hidden && document.getElementById('deploy-text').textContent === t, text, `button "${text}"`);
const waitBar = (page, className) => until(page, (c) => !document.getElementById('deploy-bar').hidden && document.getElementById('deploy-bar').className === c, className, `bar "${className}"`);
const logged = (page, message) => until(
  page, (m) => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message === m), message, message,
);
const deployStep = (page, dir, step) => emit(page, 'deploy', { dir, step, message: '' });

/** Clicks Deploy even while it is disabled, as a second click that got through would. */
const forceClick = (page) => page.evaluate(() => {
  const button = document.getElementById('deploy');
  const was = button.disabled;
  button.disabled = false;
  button.click();
  button.disabled = was;
});

test('no status yet shows nothing; a folder without an app offers the template, and adopting asks again', async () => {
  const page = await openActivity(browser, {
    app_status: { hold: true },
    app_adopt_starter: [{ value: 'old-files-20260320-1200' }, { error: '이미 앱이 있는 폴더예요' }],
  });
  // Asked when the card first shows the folder, and for the first team state.
  await waitCount(page, 'app_status', 2);
  assert.deepEqual((await calls(page, 'app_status')).map((c) => c.args), Array(2).fill({ dir: DIR, projectId: 'p1', activityId: 'a1' }));
  assert.deepEqual(await deployCard(page), { button: null, bar: null });

  const none = status({ app: null, isApp: false });
  await answer(page, 'app_status', { value: none });
  await answer(page, 'app_status', { value: none });
  await waitBar(page, 'deploy-bar none');
  assert.deepEqual(await deployCard(page), {
    button: { text: 'Deploy', title: NO_APP, disabled: true, busy: false, done: false },
    bar: {
      className: 'deploy-bar none', state: 'No app yet', when: '', link: HINT, linkTitle: '',
      copy: false, gallery: null, adopt: true,
    },
  });

  await script(page, 'app_status', { value: status({ app: null }) });
  await script(page, 'dev_ensure', { hold: true });
  await page.click('#deploy-adopt');
  await waitCount(page, 'dev_ensure', 2);
  assert.equal(await page.evaluate(() => document.getElementById('deploy-adopt').disabled), true);
  assert.deepEqual((await calls(page, 'app_adopt_starter')).map((c) => c.args), [{ dir: DIR, activityId: 'a1', title: '활동 a1' }]);
  assert.deepEqual((await calls(page, 'dev_ensure'))[1].args, { dir: DIR });
  assert.equal(await count(page, 'app_status'), 2, 'the status is asked after dev_ensure');
  await answer(page, 'dev_ensure', { error: 'ignored' });
  await waitCount(page, 'app_status', 3);
  await until(page, () => document.getElementById('deploy-bar').hidden, null, 'bar gone');
  assert.equal(await page.getAttribute('#deploy-link', 'title'), 'Your earlier files are in old-files-20260320-1200/');
  assert.equal(await page.evaluate(() => document.getElementById('deploy-adopt').disabled), false);
  assert.deepEqual((await deployCard(page)).button, {
    text: 'Deploy', title: 'Build the app and put it on the class site', disabled: false, busy: false, done: false,
  });

  // A refused adoption shows in the failed bar, and the status is asked again.
  await script(page, 'app_status', { value: none });
  await page.clock.runFor(60_000);
  await waitBar(page, 'deploy-bar none');
  await page.click('#deploy-adopt');
  await waitBar(page, 'deploy-bar failed');
  await waitCount(page, 'app_status', 5);
  const { bar } = await deployCard(page);
  assert.deepEqual([bar.state, bar.link, bar.linkTitle, bar.adopt, bar.copy], ['Not deployed', '이미 앱이 있는 폴더예요', '이미 앱이 있는 폴더예요', false, false]);
  assert.equal(await count(page, 'dev_ensure'), 2, 'no dev_ensure after a refused adoption');
  assert.deepEqual(page.errors ?? [], []);
});

test('Deploy: Building… through its steps, Pushing… on upload, Deployed for 3 s, with the preview\'s picture', async () => {
  const url = `${browser.base}__fixtures/app.html`;
  const page = await openActivity(browser, {
    app_status: { value: status() }, app_deploy: { hold: true }, preview_target: managed('running', url),
  });
  await logged(page, `preview-page ${url}`);
  await waitButton(page, 'Deploy');
  assert.deepEqual(await deployCard(page), {
    button: { text: 'Deploy', title: REPLACE, disabled: false, busy: false, done: false },
    bar: {
      className: 'deploy-bar', state: 'Live', when: '2h ago', link: 'class.test/apps/app1/',
      linkTitle: 'Open https://class.test/apps/app1/', copy: true, gallery: null, adopt: false,
    },
  });

  await page.click('#deploy');
  const busy = { text: 'Building…', title: REPLACE, disabled: true, busy: true, done: false };
  assert.deepEqual((await deployCard(page)).button, busy, 'shot');
  await waitCount(page, 'app_deploy', 1);
  assert.deepEqual((await calls(page, 'app_deploy'))[0].args, { dir: DIR, projectId: 'p1', activityId: 'a1', thumbnail: SHOT });
  assert.deepEqual((await deployCard(page)).button, busy, 'prepare');
  for (const step of ['sync', 'install', 'build']) {
    await deployStep(page, DIR, step);
    assert.deepEqual((await deployCard(page)).button, busy, step);
  }
  await deployStep(page, DIR, 'upload');
  assert.deepEqual((await deployCard(page)).button, { ...busy, text: 'Pushing…' });

  // A second click meanwhile starts nothing.
  await forceClick(page);
  await page.clock.runFor(100);
  assert.equal(await count(page, 'app_deploy'), 1);
  assert.equal(await buttonText(page), 'Pushing…');

  await answer(page, 'app_deploy', { value: app({ deployedAt: new Date(await page.evaluate(() => Date.now())).toISOString() }) });
  await waitButton(page, 'Deployed');
  let c = await deployCard(page);
  assert.deepEqual(c.button, { text: 'Deployed', title: REPLACE, disabled: true, busy: false, done: true });
  assert.equal(c.bar.className, 'deploy-bar fresh');
  assert.equal(c.bar.when, 'just now');
  const doneStyle = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('deploy'));
    return [s.backgroundColor, s.opacity];
  });
  assert.deepEqual(doneStyle, ['rgb(22, 163, 74)', '1']);
  await page.clock.runFor(2_900);
  assert.equal(await buttonText(page), 'Deployed');
  await page.clock.runFor(200);
  await waitButton(page, 'Deploy');
  c = await deployCard(page);
  assert.deepEqual(c.button, { text: 'Deploy', title: REPLACE, disabled: false, busy: false, done: false });
  assert.equal(c.bar.className, 'deploy-bar');

  // Steps reported when no deploy of the page runs change nothing.
  await deployStep(page, DIR, 'build');
  await deployStep(page, '/ws/p1/nowhere', 'build');
  await page.clock.runFor(100);
  assert.equal(await buttonText(page), 'Deploy');
  assert.deepEqual(page.errors ?? [], []);
});

test('a twenty-line failure is folded; without a picture the deploy goes on with none; the button can be pressed again', async () => {
  const failure = ['build failed', ...Array.from({ length: 18 }, (_, i) => `out ${i + 1}`), '<b>at</b> src/App.tsx'].join('\n\n');
  const page = await openActivity(browser, {
    app_status: { value: status({ app: null }) }, app_deploy: { error: failure }, preview_target: managed('starting'),
  });
  await waitButton(page, 'Deploy');
  assert.equal((await deployCard(page)).bar, null, 'no app on the class site: no bar');
  await page.click('#deploy');
  await waitBar(page, 'deploy-bar failed');
  assert.deepEqual((await calls(page, 'app_deploy'))[0].args.thumbnail, null);
  assert.deepEqual(await deployCard(page), {
    button: { text: 'Deploy', title: 'Build the app and put it on the class site', disabled: false, busy: false, done: false },
    bar: {
      className: 'deploy-bar failed', state: 'Not deployed', when: '', link: 'build failed · out 17 · out 18 · <b>at</b> src/App.tsx',
      linkTitle: failure, copy: false, gallery: null, adopt: false,
    },
  });
  // The folded text is text, not markup, and the failed link opens nothing.
  assert.equal(await page.evaluate(() => document.querySelector('#deploy-link-text b')), null);
  await page.click('#deploy-link');
  assert.equal(await count(page, 'open_link'), 0);

  // An empty failure text is no failure; the new deploy clears the old one first.
  await script(page, 'app_deploy', { error: '' });
  await page.click('#deploy');
  await waitCount(page, 'app_deploy', 2);
  await until(page, () => document.getElementById('deploy-bar').hidden, null, 'bar gone');
  await waitButton(page, 'Deploy');
});

test('a deploy goes on while another activity is shown and is drawn as it stands on return', async () => {
  const page = await openActivity(browser, {
    workspace_open: [{ value: workspaceInfo('a1') }, { value: workspaceInfo('a2') }, { value: workspaceInfo('a1') }],
    app_status: { value: status() },
    app_deploy: { hold: true },
    preview_target: managed('starting'),
  });
  await waitCount(page, 'app_status', 2);
  await waitButton(page, 'Deploy');
  await script(page, 'app_status', { value: status({ app: null, canDeploy: false }) });
  await page.click('#deploy');
  await waitCount(page, 'app_deploy', 1);
  await deployStep(page, DIR, 'build');
  assert.equal(await buttonText(page), 'Building…');

  await openKey(page, 'a2');
  await waitCount(page, 'app_status', 4);
  await until(page, () => document.getElementById('deploy').title === 'Join a team in this project to deploy', null, 'a2 card');
  assert.deepEqual((await calls(page, 'app_status')).slice(2).map((c) => c.args), Array(2).fill({ dir: DIR2, projectId: 'p1', activityId: 'a2' }));
  assert.deepEqual(await deployCard(page), {
    button: { text: 'Deploy', title: 'Join a team in this project to deploy', disabled: true, busy: false, done: false },
    bar: null,
  });
  // a1's steps go on out of sight; a2 has no deploy of its own to follow.
  await deployStep(page, DIR, 'upload');
  await deployStep(page, DIR2, 'upload');
  assert.equal(await buttonText(page), 'Deploy');

  await openKey(page, 'a1');
  assert.equal(await count(page, 'app_status'), 4, 'a folder is asked only when first shown');
  assert.equal(await buttonText(page), 'Pushing…');
  await answer(page, 'app_deploy', { value: app() });
  await waitButton(page, 'Deployed');
  assert.deepEqual((await calls(page, 'app_deploy')).map((c) => c.args.dir), [DIR]);
});

test('Off for a disabled app; the link, gallery and copy buttons', async () => {
  const off = status({ app: app({ live: false, disabled: true, gallery: GALLERY }) });
  const page = await openActivity(browser, { app_status: { value: off } });
  await waitBar(page, 'deploy-bar off');
  const c = await deployCard(page);
  assert.deepEqual(c.bar, {
    className: 'deploy-bar off', state: 'Off', when: 'turned off by a teacher', link: 'class.test/apps/app1/',
    linkTitle: 'Open https://class.test/apps/app1/', copy: true, gallery: 'Open the class gallery (#3-2)', adopt: false,
  });
  assert.equal(c.button.title, 'Build the app and put it on the class site');
  const offStyle = await page.evaluate(() => [
    getComputedStyle(document.getElementById('deploy-bar')).backgroundColor,
    getComputedStyle(document.getElementById('deploy-state')).color,
  ]);
  assert.deepEqual(offStyle, ['rgb(254, 242, 242)', 'rgb(185, 28, 28)']);

  await page.click('#deploy-link');
  await page.click('#deploy-gallery');
  await waitCount(page, 'open_link', 2);
  assert.deepEqual((await calls(page, 'open_link')).map((x) => x.args.url), [
    'https://class.test/apps/app1/', 'https://class.test/gallery/c/3-2',
  ]);

  // Without a class page the gallery opens the app's own page there.
  await script(page, 'app_status', { value: status({ app: app({ gallery: { ...GALLERY, classUrl: null, classTag: null } }) }) });
  await page.clock.runFor(60_000);
  await waitBar(page, 'deploy-bar');
  assert.equal((await deployCard(page)).bar.gallery, 'Open in the gallery');
  await page.click('#deploy-gallery');
  await waitCount(page, 'open_link', 3);
  assert.equal((await calls(page, 'open_link'))[2].args.url, 'https://class.test/gallery/apps/app1');

  // Copy: "Copied" until 1.5 s after the last copy; a refused write confirms nothing.
  await page.evaluate(() => {
    window.__copied = [];
    window.__refuse = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text) => { if (window.__refuse) throw new Error('denied'); window.__copied.push(text); } },
    });
  });
  const copyFace = () => page.evaluate(() => {
    const b = document.getElementById('deploy-copy');
    return [b.classList.contains('copied'), b.title];
  });
  await page.click('#deploy-copy');
  await until(page, () => document.getElementById('deploy-copy').classList.contains('copied'), null, 'copied');
  assert.deepEqual(await copyFace(page), [true, 'Copied']);
  await page.clock.runFor(1_000);
  await page.click('#deploy-copy');
  await until(page, () => window.__copied.length === 2, null, 'second copy');
  await page.clock.runFor(1_000);
  assert.deepEqual(await copyFace(page), [true, 'Copied']);
  await page.clock.runFor(600);
  assert.deepEqual(await copyFace(page), [false, 'Copy link']);
  assert.deepEqual(await page.evaluate(() => window.__copied), ['https://class.test/apps/app1/', 'https://class.test/apps/app1/']);
  await page.evaluate(() => { window.__refuse = true; });
  await page.click('#deploy-copy');
  await page.clock.runFor(100);
  assert.deepEqual(await copyFace(page), [false, 'Copy link']);
  assert.deepEqual(page.errors ?? [], []);
});

test('the poll asks every 60 s while visible and no step runs; a new team role or head asks once', async () => {
  const page = await openActivity(browser, {
    app_status: { value: status() }, app_deploy: { hold: true }, preview_target: managed('starting'),
  });
  await waitCount(page, 'app_status', 2);
  await waitButton(page, 'Deploy');
  const asks = async () => (await calls(page, 'app_status')).filter((c) => c.args.dir === DIR).length;
  // The poll runs from the page's start: find its next tick, then count from there.
  for (let second = 0; (await asks()) === 2; second++) {
    assert.ok(second <= 60, 'a poll within 60 s');
    await page.clock.runFor(1_000);
  }
  assert.equal(await asks(), 3);
  await page.clock.runFor(59_000);
  assert.equal(await asks(), 3);
  await page.clock.runFor(1_000);
  assert.equal(await asks(), 4);

  // A hidden page only draws.
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
  await page.clock.runFor(120_000);
  assert.equal(await asks(), 4);
  await page.evaluate(() => { delete document.visibilityState; });
  assert.equal(await page.evaluate(() => document.visibilityState), 'visible');

  // Nor while a deploy of the folder runs.
  await page.click('#deploy');
  await waitCount(page, 'app_deploy', 1);
  await page.clock.runFor(60_000);
  assert.equal(await asks(), 4);
  await answer(page, 'app_deploy', { value: app() });
  await waitButton(page, 'Deployed');
  await page.clock.runFor(60_000);
  assert.equal(await asks(), 5);

  // Team states: a new role or head asks once; the same again asks nothing.
  const team = (extra) => ({
    mode: 'team', activityId: 'a1', role: 'leader', holder: null, me: null, team: null, orders: [], runningOrderId: null,
    agentRequestId: null, sync: { status: 'synced', head: 'aaaaaaa', message: null, at: null, backupAt: null },
    error: null, takeoverPending: null, ai: null, ...extra,
  });
  await emit(page, 'team-state', team());
  assert.equal(await asks(), 6, 'new role');
  await emit(page, 'team-state', team());
  assert.equal(await asks(), 6, 'nothing new');
  await emit(page, 'team-state', team({ sync: { status: 'synced', head: 'bbbbbbb', message: null, at: null, backupAt: null } }));
  assert.equal(await asks(), 7, 'new head');
  assert.deepEqual((await calls(page, 'app_status')).at(-1).args, { dir: DIR, projectId: 'p1', activityId: 'a1' });
});
