// The base system prompt: its lines, the inserted values and line 18.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { osLine, systemPrompt } from '../../src/prompt.js';

const info = (extra = {}) => ({
  key: 'a1', projectId: 'p1', projectName: '우리 반 앱', activityName: '할 일 앱', dir: '/home/s/Orvane/workspace/p1/a1',
  runtime: { manifest: { node: '22.12.0', python: '3.12.8', uv: '0.5.11' }, os: 'macos', shell: 'zsh' }, ...extra,
});

test('the solo prompt has 23 lines with the inserted values', () => {
  const text = systemPrompt(info());
  const lines = text.split('\n');
  assert.equal(lines.length, 23);
  assert.equal(text.match(/\n/g).length, 22);
  assert.ok(!text.endsWith('\n'));
  assert.equal(lines[0], 'You are the coding agent inside Orvane desktop, building "할 일 앱" (project "우리 반 앱") together with a student.');
  assert.equal(lines[1], "You work directly in the student's activity folder (/home/s/Orvane/workspace/p1/a1); your tools run there immediately, on the student's computer. Paths are relative to that folder, which you cannot leave.");
  assert.equal(lines[16], 'Node 22.12.0 and npm come with the app — never install them or use Homebrew, apt, winget, Chocolatey or sudo. Commands must not wait for input.');
  assert.equal(lines[17], 'The student is on macOS; run_command uses /bin/sh.');
  assert.ok(lines[3].startsWith('- Screens in src/: one page per screen in src/pages'));
  assert.ok(lines[6].includes('`import rows from "../data/<name>.json"`'));
  assert.ok(lines[9].startsWith('- Data: SQLite through `db` in server/db.ts'));
  assert.ok(lines[13].includes('"Mac의 시스템 설정"'));
  assert.ok(lines[15].startsWith('Orvane runs the dev server for this folder (hot reload)'));
  assert.equal(lines[22], 'When done, say briefly what you built and what to try in the preview. Write to the student — and the app\'s own text — in the language the student uses.');
});

test('empty names and unusual folders are inserted unchanged', () => {
  const lines = systemPrompt(info({ activityName: '', dir: '/tmp/내 폴더 (1)' })).split('\n');
  assert.equal(lines[0], 'You are the coding agent inside Orvane desktop, building "" (project "우리 반 앱") together with a student.');
  assert.ok(lines[1].includes('(/tmp/내 폴더 (1));'));
});

test('the team prompt adds the team paragraph as line 24', () => {
  const lines = systemPrompt(info(), { team: true }).split('\n');
  assert.equal(lines.length, 24);
  assert.ok(lines[23].startsWith('You build for a student team: each request comes from one of the team members (named in brackets at its start)'));
  assert.ok(lines[23].endsWith('End with a short summary of what changed and how to try it; the whole team reads it.'));
});

test('the operating-system line', () => {
  const cases = [
    { os: 'macos', shell: 'zsh', line: 'The student is on macOS; run_command uses /bin/sh.' },
    { os: 'linux', shell: 'zsh', line: 'The student is on linux; run_command uses /bin/sh.' },
    { os: 'windows', shell: 'busybox sh', line: 'The student is on Windows. run_command uses a POSIX sh (BusyBox): ls, cat, grep, cp, mv, rm, mkdir -p, touch, curl and forward-slash paths work as on macOS; write sh, not PowerShell or cmd.' },
    { os: 'windows', shell: 'powershell', line: 'The student is on Windows; run_command uses PowerShell.' },
  ];
  for (const c of cases) {
    assert.equal(osLine({ os: c.os, shell: c.shell }), c.line, `${c.os}/${c.shell}`);
    assert.equal(systemPrompt(info({ runtime: { manifest: { node: '22' }, os: c.os, shell: c.shell } })).split('\n')[17], c.line);
  }
});
