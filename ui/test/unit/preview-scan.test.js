// The preview card's address rules: finding addresses, the seen list, the
// typed address, page paths and the empty states.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyStateOf } from '../../src/preview/empty.js';
import {
  findAddresses, hasApiSegment, pageAddress, scanText, typedAddress,
} from '../../src/preview/scan.js';

test('addresses found in a text', () => {
  const cases = [
    { name: 'plain', text: 'open http://localhost:5173/ now', found: ['http://localhost:5173/'] },
    { name: '0.0.0.0 to 127.0.0.1', text: 'listening on http://0.0.0.0:5173/', found: ['http://127.0.0.1:5173/'] },
    { name: '[::] to localhost, path added', text: 'at http://[::]:3000', found: ['http://localhost:3000/'] },
    { name: 'trailing full stop cut', text: 'Local: http://localhost:5173/.', found: ['http://localhost:5173/'] },
    { name: 'trailing punctuation run cut', text: 'see http://127.0.0.1:8000/app?!.,', found: ['http://127.0.0.1:8000/app'] },
    { name: 'path left empty becomes /', text: 'http://localhost:8080', found: ['http://localhost:8080/'] },
    { name: 'ends at quotes and brackets', text: '"http://localhost:4000/x" (http://[::1]:4001/y) [http://localhost:4002/z]', found: ['http://localhost:4000/x', 'http://[::1]:4001/y', 'http://localhost:4002/z'] },
    {
      name: "Vite's coloured line",
      text: '  \x1b[32m➜\x1b[39m  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m\n',
      found: ['http://localhost:5173/'],
    },
    { name: 'OSC link', text: '\x1b]8;;http://x\x07http://localhost:5000/\x1b]8;;\x1b\\', found: ['http://localhost:5000/'] },
    { name: 'https', text: 'https://localhost:8443/a', found: ['https://localhost:8443/a'] },
    { name: 'other hosts and short ports skipped', text: 'http://example.com:5173/ http://localhost:1/ http://localhost/', found: [] },
    { name: 'no word boundary', text: 'xhttp://localhost:5173/', found: [] },
  ];
  for (const c of cases) assert.deepEqual(findAddresses(c.text), c.found, c.name);
});

test('the api segment', () => {
  const cases = [
    ['http://localhost:3000/api/items', true], ['http://localhost:3000/api', true], ['http://localhost:3000/apis', false],
    ['http://localhost:3000/v1/api/', true], ['http://localhost:3000/rapid/api2', false], ['http://localhost:3000/', false],
  ];
  for (const [url, api] of cases) assert.equal(hasApiSegment(url), api, url);
});

test('scanning keeps the newest four, skips api paths and the address already first', () => {
  const start = { servers: [], tail: '' };
  const cases = [
    {
      name: 'split over two outputs',
      steps: [['Local: http://local', true], ['host:5173/\n', true]],
      servers: ['http://localhost:5173/'], changed: [false, true],
    },
    {
      name: 'api path skipped',
      steps: [['GET http://localhost:3000/api/items 200', false]],
      servers: [], changed: [false],
    },
    {
      name: 'already first: no change',
      steps: [['http://localhost:5173/\n', true], ['again http://localhost:5173/\n', true]],
      servers: ['http://localhost:5173/'], changed: [true, false],
    },
    {
      name: 'a fifth address drops the oldest',
      steps: [
        ['http://localhost:3001/', false], ['http://localhost:3002/', false], ['http://localhost:3003/', false],
        ['http://localhost:3004/', false], ['http://localhost:3005/', false],
      ],
      servers: ['http://localhost:3005/', 'http://localhost:3004/', 'http://localhost:3003/', 'http://localhost:3002/'],
      changed: [true, true, true, true, true],
    },
    {
      name: 'a seen address moves to the front once',
      steps: [['http://localhost:3001/ http://localhost:3002/', false], ['http://localhost:3001/', false]],
      servers: ['http://localhost:3001/', 'http://localhost:3002/'], changed: [true, true],
    },
  ];
  for (const c of cases) {
    let state = start;
    const changed = [];
    for (const [text, terminal] of c.steps) {
      state = scanText(state, text, terminal);
      changed.push(state.changed);
    }
    assert.deepEqual(state.servers, c.servers, c.name);
    assert.deepEqual(changed, c.changed, c.name);
  }
});

test('the terminal tail keeps the last 300 characters; other text leaves it', () => {
  let state = scanText({ servers: [], tail: '' }, 'x'.repeat(400), true);
  assert.equal(state.tail.length, 300);
  state = scanText(state, 'agent text', false);
  assert.equal(state.tail, 'x'.repeat(300));
});

test('typed addresses', () => {
  const cases = [
    ['localhost:3000', { typed: 'http://localhost:3000' }],
    ['  http://127.0.0.1:5173/a  ', { typed: 'http://127.0.0.1:5173/a' }],
    ['HTTPS://Example.com', { typed: 'HTTPS://Example.com' }],
    ['file:///tmp/index.html', { typed: 'file:///tmp/index.html' }],
    ['svn+ssh://host/x', { typed: 'svn+ssh://host/x' }],
    ['', { typed: null }],
    ['   ', { typed: null }],
    ['javascript://x%0aalert(1)', { refused: true }],
    ['JavaScript://%0a', { refused: true }],
    ['javascript:alert(1)', { refused: true }],
    ['javascripts://x', { typed: 'javascripts://x' }],
  ];
  for (const [text, result] of cases) assert.deepEqual(typedAddress(text), result, text);
});

test('page paths resolve against the server address, keeping its base path', () => {
  const cases = [
    ['http://localhost:5173/', '/items/1', 'http://localhost:5173/items/1'],
    ['http://localhost:5173/app/', '/items/1', 'http://localhost:5173/app/items/1'],
    ['http://localhost:5173/app/', 'settings', 'http://localhost:5173/app/settings'],
    ['http://localhost:5173/app/', '/', 'http://localhost:5173/app/'],
  ];
  for (const [base, path, address] of cases) assert.equal(pageAddress(base, path), address, `${base} ${path}`);
});

test('empty states', () => {
  const managed = (status, extra = {}) => ({ url: null, message: null, log: [], status, ...extra });
  const log = Array.from({ length: 12 }, (_, i) => `line ${i}`);
  const cases = [
    { name: 'shown', c: { shown: 'http://x/', checked: true, target: null }, empty: null },
    { name: 'not checked yet', c: { shown: null, checked: false, target: null }, empty: null },
    {
      name: 'installing', c: { shown: null, checked: true, target: { managed: managed('installing', { log }) } },
      title: '앱에 필요한 패키지를 설치하는 중이에요', log: log.slice(-8), action: null,
    },
    {
      name: 'starting', c: { shown: null, checked: true, target: { managed: managed('starting') } },
      title: '앱을 켜는 중이에요', body: '개발 서버가 준비되면 여기에 바로 보여요.', log: [], action: null,
    },
    {
      name: 'failed, message escaped', c: { shown: null, checked: true, target: { managed: managed('failed', { message: 'exit <1> & "x"' }) } },
      title: '앱이 멈췄어요', body: 'exit &lt;1&gt; &amp; &quot;x&quot; — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.',
      action: { kind: 'restart', label: 'Restart', mono: false },
    },
    {
      name: 'stopped without message', c: { shown: null, checked: true, target: { managed: managed('stopped') } },
      body: '개발 서버가 꺼졌어요. — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.',
    },
    {
      name: 'dev with install', c: { shown: null, checked: true, target: { managed: null, dev: { dir: '', command: "cd '/ws/a' && npm install && npm run dev" } } },
      title: '개발 서버를 켜면 여기에 보여요',
      body: '이 폴더는 npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.',
      action: { kind: 'run', label: 'npm install && npm run dev', mono: true, command: "cd '/ws/a' && npm install && npm run dev" },
    },
    {
      name: 'dev in a sub-folder', c: { shown: null, checked: true, target: { managed: null, dev: { dir: 'web<1>', command: "cd '/ws/a/web' && npm run start" } } },
      body: '<code>web&lt;1&gt;</code>는 npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.',
      action: { kind: 'run', label: 'npm run start', mono: true, command: "cd '/ws/a/web' && npm run start" },
    },
    {
      name: 'nothing', c: { shown: null, checked: true, target: null },
      title: '아직 미리 볼 화면이 없어요', action: null,
    },
  ];
  for (const c of cases) {
    const empty = emptyStateOf(c.c);
    if (c.empty === null) {
      assert.equal(empty, null, c.name);
      continue;
    }
    for (const key of ['title', 'body', 'log', 'action']) {
      if (key in c) assert.deepEqual(empty[key], c[key], `${c.name}: ${key}`);
    }
  }
});
