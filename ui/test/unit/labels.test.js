import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  chipText, downloadText, isErrorNotice, linkLabel, linkLogLine, updateText, versionTooltip,
} from '../../src/labels.js';

test('notice style: error for every kind but busy runtime, a view loaded again and download progress', () => {
  const cases = [
    { kind: 'runtime-busy', text: '실행 환경 준비 중…', error: false },
    { kind: 'restored', text: '화면이 멈춰서 다시 불러왔어요', error: false },
    { kind: 'runtime', text: '실행 환경 준비 실패: x', error: true },
    { kind: 'download', text: '내려받는 중 · a.zip', error: false },
    { kind: 'download', text: '다운로드 폴더에 저장했어요', error: false },
    { kind: 'download', text: '내려받지 못했어요 · a.zip', error: true },
    { kind: 'update', text: '최신 버전이에요 (v0.2.15)', error: true },
    { kind: 'update', text: '업데이트 확인 중…', error: true },
    { kind: 'server', text: 'x에 연결할 수 없어요', error: true },
    { kind: 'link', text: '열 수 없는 링크예요', error: true },
  ];
  for (const c of cases) {
    assert.equal(isErrorNotice(c.kind, c.text), c.error, `${c.kind}: ${c.text}`);
  }
});

test('link labels fall back to ids and name the start page', () => {
  const cases = [
    { name: 'null', project: null, label: '(start page)', line: 'link-opened (start page) view=home' },
    {
      name: 'names',
      project: { id: 'p1', name: '웹 앱', activity: { id: 'a1', name: '1차시' }, view: 'workspace' },
      label: '웹 앱 › 1차시',
      line: 'link-opened 웹 앱 › 1차시 view=workspace',
    },
    {
      name: 'empty names',
      project: { id: 'p1', name: '', activity: { id: 'a1', name: '' }, view: 'workspace' },
      label: 'p1 › a1',
      line: 'link-opened p1 › a1 view=workspace',
    },
    {
      name: 'no activity',
      project: { id: 'p1', name: '웹', activity: null, view: 'home' },
      label: '웹',
      line: 'link-opened 웹 view=home',
    },
  ];
  for (const c of cases) {
    assert.equal(linkLabel(c.project), c.label, c.name);
    assert.equal(linkLogLine(c.project), c.line, c.name);
  }
});

test('version tooltip adds the first unpack time only when above zero', () => {
  const manifest = { python: '3.11.2', node: '22.12.0', uv: '0.5.0' };
  const base = 'Python 3.11.2 · Node 22.12.0 · uv 0.5.0';
  const cases = [
    { seconds: 0, text: base },
    { seconds: 12.345, text: `${base} · 첫 실행 준비 12.3초` },
    { seconds: 0.04, text: `${base} · 첫 실행 준비 0.0초` },
    { seconds: 3, text: `${base} · 첫 실행 준비 3.0초` },
  ];
  for (const c of cases) {
    assert.equal(versionTooltip({ manifest, unpack_seconds: c.seconds }), c.text, `seconds ${c.seconds}`);
  }
});

test('chip text stands in for empty names', () => {
  assert.equal(chipText({ projectName: '', activityName: '' }), '프로젝트 › 활동');
  assert.equal(chipText({ projectName: 'P', activityName: '' }), 'P › 활동');
  assert.equal(chipText({ projectName: 'P', activityName: 'A' }), 'P › A');
});

test('download and update notice texts', () => {
  assert.equal(downloadText('started', ''), '내려받는 중');
  assert.equal(downloadText('done', 'a.zip'), '다운로드 폴더에 저장했어요 · a.zip');
  assert.equal(downloadText('failed', 'a.zip'), '내려받지 못했어요 · a.zip');
  assert.equal(updateText('downloading', '0.3.0'), 'v0.3.0 받는 중… 받으면 "다시 시작" 버튼이 나와요');
  assert.equal(updateText('failed', null, undefined), '업데이트 확인 실패: ');
  assert.equal(updateText('failed', null, 'net'), '업데이트 확인 실패: net');
});
