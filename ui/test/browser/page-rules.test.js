// Rules that hold for the whole page: no form or key navigates it, Korean
// text has a Korean face and keeps its words whole, a long notice can be
// read to its end, and no endless animation keeps the window drawing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  emit, openActivity, started, startBrowser, until,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// Runs `act` and answers the top-level navigations it started. A fetch made
// afterwards goes out behind any navigation the page had queued, so once its
// answer is in, a navigation would have been seen.
async function navigationsDuring(page, act) {
  const navigations = [];
  const onRequest = (r) => {
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) navigations.push(r.url());
  };
  page.on('request', onRequest);
  await act();
  await page.evaluate(() => fetch('/__fixtures/silent.html?after').then((r) => r.text()));
  page.off('request', onRequest);
  return navigations;
}

test('submitting any form of the page leaves it where it is, with the typed text', async () => {
  const page = await browser.open();
  await started(page);
  await page.click('.tab[data-view="workspace"]');
  const url = page.url();
  await page.evaluate(() => { window.__stillHere = true; });
  const forms = await page.evaluate(() => [...document.forms].map((f) => f.id));
  assert.deepEqual(forms.sort(), ['chat-form', 'preview-form']);
  const navigations = await navigationsDuring(page, async () => {
    for (const id of forms) {
      await page.evaluate((formId) => {
        const form = document.getElementById(formId);
        for (const field of form.querySelectorAll('input, textarea')) field.value = `글자 ${formId}`;
        form.requestSubmit();
      }, id);
    }
    // A form the page may gain later is kept in place as well.
    await page.evaluate(() => {
      const form = document.createElement('form');
      form.action = '/elsewhere';
      document.body.appendChild(form);
      form.requestSubmit();
    });
  });
  assert.deepEqual(navigations, []);
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => window.__stillHere), true);
  assert.equal(await page.inputValue('#chat-input'), '글자 chat-form');
  assert.equal(await page.inputValue('#preview-url'), '글자 preview-form');
});

test('Enter and the send button in an open activity keep the page in place', async () => {
  const page = await openActivity(browser, { agent_send: { hold: true } });
  const url = page.url();
  await page.evaluate(() => { window.__stillHere = true; });
  const navigations = await navigationsDuring(page, async () => {
    await page.fill('#preview-url', 'localhost:3000');
    await page.press('#preview-url', 'Enter');
    await page.fill('#chat-input', '안녕');
    await page.click('#chat-send');
    await until(page, () => window.__stub.calls.some((c) => c.name === 'agent_send'), null, 'sent');
  });
  assert.deepEqual(navigations, []);
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => window.__stillHere), true);
});

test('Korean text is drawn in the Korean face, and words stay whole', async () => {
  const page = await browser.open();
  await started(page);
  const facts = await page.evaluate(async () => {
    const body = getComputedStyle(document.body);
    // The terminal face loads with the first terminal; the comparison needs it now.
    await document.fonts.load('14px D2Coding');
    await document.fonts.ready;
    const width = (family) => {
      const probe = document.createElement('span');
      probe.textContent = '터미널이여기에열려요한글글꼴';
      probe.style.cssText = `position:absolute;white-space:nowrap;font-size:14px;${family ? `font-family:${family}` : ''}`;
      document.body.appendChild(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return w;
    };
    return {
      family: body.fontFamily,
      wordBreak: body.wordBreak,
      emptyBody: getComputedStyle(document.getElementById('workspace-empty-body')).wordBreak,
      page: width(''),
      noto: width("'Noto Sans CJK KR'"),
      mono: width("'D2Coding'"),
    };
  });
  const families = facts.family.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
  assert.ok(families.indexOf('Noto Sans CJK KR') >= 0, facts.family);
  assert.ok(families.indexOf('Noto Sans CJK KR') < families.indexOf('sans-serif'), facts.family);
  assert.equal(facts.wordBreak, 'keep-all');
  assert.equal(facts.emptyBody, 'keep-all');
  assert.equal(facts.page, facts.noto, 'Hangul in the page is set in Noto Sans CJK KR');
  assert.notEqual(facts.page, facts.mono, 'not in the terminal face');
});

test("a refused link's long notice wraps and shows to its end", async () => {
  const page = await browser.open();
  await started(page);
  const text = '이 링크는 허용되지 않은 서버를 가리켜서 열지 않았어요. 선생님이 알려 준 주소가 맞는지 확인한 뒤 다시 눌러 주세요.';
  await emit(page, 'link-rejected', { notice: text, error: 'server not allowed: example.test' });
  const facts = await until(page, () => {
    const s = document.getElementById('status');
    if (s.dataset.kind !== 'link') return null;
    const line = parseFloat(getComputedStyle(s).lineHeight);
    return {
      text: s.textContent,
      title: s.title,
      clipped: s.scrollHeight > s.clientHeight + 1 || s.scrollWidth > s.clientWidth + 1,
      lines: Math.round(s.clientHeight / line),
      bar: document.querySelector('header.bar').getBoundingClientRect().height,
      inside: s.getBoundingClientRect().bottom <= document.querySelector('header.bar').getBoundingClientRect().bottom,
    };
  }, null, 'link notice');
  assert.equal(facts.text, text);
  assert.equal(facts.clipped, false);
  assert.equal(facts.lines, 2);
  assert.equal(facts.bar, 44);
  assert.equal(facts.inside, true);
  assert.equal(facts.title, 'server not allowed: example.test');
});

// Every rule of the style sheets that runs an animation without end, with
// its timing function.
const ENDLESS_RULES = () => {
  const found = [];
  const walk = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules) walk(rule.cssRules);
      if (rule.style && rule.style.animationIterationCount.includes('infinite')) {
        found.push({ selector: rule.selectorText, timing: rule.style.animationTimingFunction });
      }
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  return found;
};

// The endless animations the page runs now: [name, play state].
const RUNNING = () => document.getAnimations()
  .filter((a) => a.effect.getTiming().iterations === Infinity)
  .map((a) => [a.animationName, a.playState]);

function setVisibility(page, state) {
  return page.evaluate((s) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

test('endless animations draw in steps, pause while the page is hidden and stay still under reduced motion', async () => {
  // Each frame of a smooth endless animation is a picture of the whole
  // window: without a GPU that kept whole cores busy.
  const live = {
    app: {
      id: 'app1', title: '앱', base: '/apps/app1/', commitSha: 'abc', url: 'https://class.test/apps/app1/', live: true,
      disabled: false, deployedAt: new Date().toISOString(), gallery: null,
    },
    canDeploy: true,
    isApp: true,
  };
  const page = await openActivity(browser, { app_status: { value: live } });
  const endless = await page.evaluate(ENDLESS_RULES);
  assert.ok(endless.some((r) => r.selector === '.deploy-dot::after'), JSON.stringify(endless));
  assert.deepEqual(endless.filter((r) => !r.timing.startsWith('steps(')), []);

  await until(page, () => document.getElementById('deploy-bar').className === 'deploy-bar'
    && !document.getElementById('deploy-bar').hidden, null, 'the live bar');
  assert.deepEqual(await page.evaluate(RUNNING), [['deploy-halo', 'running']]);
  await setVisibility(page, 'hidden');
  assert.deepEqual(await page.evaluate(RUNNING), [['deploy-halo', 'paused']]);
  await setVisibility(page, 'visible');
  assert.deepEqual(await page.evaluate(RUNNING), [['deploy-halo', 'running']]);

  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await page.evaluate(RUNNING), []);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.deepEqual(await page.evaluate(RUNNING), [['deploy-halo', 'running']]);
});
