import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  attachmentKey, attachmentMessage, dateText, fileLabel, fileMeta, kindText, oneLine, outputMeta, pastedText,
  shortLocation, sizeText, typeName,
} from '../../src/attachment-text.js';

const TEAM_LINE = (names) => `📎 가져온 자료: ${names} — project_outputs로 읽어서 반영해 줘`;
const FILE_LINE = (names) => `📎 연결한 파일: ${names} — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘`;
const result = (activityId, title, type) => ({ from: 'project', activityId, title, type });
const file = (name) => ({ from: 'file', name });

test('attachment lines: defaults, order of the lines, trimmed text', () => {
  const cases = [
    {
      name: 'both kinds, no text',
      text: '',
      list: [file('a.csv'), result('x1', '아이디어', 'brainstorm'), result('x2', '기획서', 'document')],
      want: `가져온 자료를 읽고 지금 앱에 반영해 줘.\n\n${TEAM_LINE('「아이디어」(브레인스토밍), 「기획서」(문서)')}\n${FILE_LINE('「a.csv」')}`,
    },
    {
      name: 'files only, blank text',
      text: '  \n ',
      list: [file('a.csv'), file('사진.png')],
      want: `연결한 파일을 읽고 지금 앱에 반영해 줘.\n\n${FILE_LINE('「a.csv」, 「사진.png」')}`,
    },
    {
      name: 'team result only, with text',
      text: '  화면을 이대로 만들어 줘 \n',
      list: [result('x3', '메인 화면', 'design')],
      want: `화면을 이대로 만들어 줘\n\n${TEAM_LINE('「메인 화면」(화면 설계)')}`,
    },
    {
      name: 'a result of another type',
      text: '',
      list: [result('x4', '설문', 'survey')],
      want: `가져온 자료를 읽고 지금 앱에 반영해 줘.\n\n${TEAM_LINE('「설문」(활동 결과)')}`,
    },
    {
      name: 'a pasted text alone: the message is the text as it is',
      text: '',
      list: [pastedText('  긴 글\n둘째 줄', 1)],
      want: '  긴 글\n둘째 줄',
    },
    {
      name: 'pasted texts follow the typed one, then the lines of the rest',
      text: ' 이 로그를 봐 줘 ',
      list: [pastedText('첫째', 1), file('a.csv'), pastedText('둘째', 2)],
      want: `이 로그를 봐 줘\n\n첫째\n\n둘째\n\n${FILE_LINE('「a.csv」')}`,
    },
  ];
  for (const c of cases) assert.equal(attachmentMessage(c.text, c.list), c.want, c.name);
});

test('a pasted text: its own key, its kind and its size in the name', () => {
  const pasted = pastedText('가'.repeat(1000000), 7);
  assert.deepEqual([attachmentKey(pasted), kindText(pasted), pasted.name], ['t:7', '글', '붙여 넣은 글 · 2.9 MB']);
  assert.notEqual(attachmentKey(pastedText('a', 8)), attachmentKey(pastedText('a', 9)), 'two pastes of one text are two');
});

test('keys, type names, file labels and kind texts', () => {
  assert.equal(attachmentKey(result('x1', 't', 'design')), 'p:x1');
  assert.equal(attachmentKey(file('a.csv')), 'f:a.csv');
  const types = [['brainstorm', '브레인스토밍'], ['document', '문서'], ['design', '화면 설계'], ['quiz', '활동 결과'], [undefined, '활동 결과'], ['toString', '활동 결과']];
  for (const [type, name] of types) assert.equal(typeName(type), name, String(type));
  const labels = [['report.docx', 'DOCX'], ['data.tar.gz', 'GZ'], ['.env', '파일'], ['README', '파일'], ['a.', ''], ['사진.Png', 'PNG']];
  for (const [name, label] of labels) assert.equal(fileLabel(name), label, name);
  assert.equal(kindText(file('표.xlsx')), 'XLSX');
  assert.equal(kindText(result('x', 't', 'design')), '화면 설계');
});

test('size text', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [5767168, '5.5 MB'], [null, '']];
  for (const [size, text] of cases) assert.equal(sizeText(size), text, String(size));
});

test('short location', () => {
  const cases = [
    ['/Users/kim/Documents/과제/a.docx', 'Documents/과제'],
    ['/users/Kim/a.docx', '~'],
    ['C:\\Users\\kim\\Desktop\\a.pdf', '~/Desktop'],
    ['c:/USERS/kim/Desktop/sub/a.pdf', 'Desktop/sub'],
    ['/home/kim/Downloads/a.csv', '~/Downloads'],
    ['/home/kim/a.csv', '~'],
    ['/a.csv', ''],
    ['/srv/data/x/y/a.csv', 'x/y'],
    ['/Users/kimchi2/a.csv', '~'],
    ['/homework/a/b.csv', 'homework/a'],
  ];
  for (const [path, text] of cases) assert.equal(shortLocation(path), text, path);
});

test('meta lines of team results and linked files', () => {
  const date = dateText('2026-03-05T09:00:00');
  assert.match(date, /3월\s*5일/);
  assert.equal(dateText('not a date'), '');
  assert.equal(outputMeta({ sessionTitle: '3차시', updatedAt: '2026-03-05T09:00:00', chars: 12345 }), `3차시 · ${date} 저장 · ${(12345).toLocaleString()}자`);
  const modified = new Date('2026-03-05T09:00:00').getTime();
  assert.equal(fileMeta({ exists: true, path: '/home/kim/Docs/a.csv', size: 2048, modified }), `~/Docs · 2 KB · ${date} 수정`);
  assert.equal(fileMeta({ exists: true, path: '/a.csv', size: 10, modified: null }), '10 B');
  assert.equal(fileMeta({ exists: false, path: '/x/a.csv', size: null, modified: null }), '파일을 찾을 수 없어요 (옮겨졌거나 지워졌어요): /x/a.csv');
  assert.equal(oneLine('첫 줄\n\n  둘째\t줄 '), '첫 줄 둘째 줄 ');
});
