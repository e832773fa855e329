// The words of attachments and the import panel, without the page: the
// message lines, keys, type names, file labels, size and date texts and the
// short location of a linked file.

const TYPE_NAMES = { brainstorm: '브레인스토밍', document: '문서', design: '화면 설계' };

// A saved result of an activity type the page does not know still needs a
// badge and a name in the message: it is called what it is, a result.
export const OTHER_TYPE_NAME = '활동 결과';

export const DEFAULT_TEAM_TEXT = '가져온 자료를 읽고 지금 앱에 반영해 줘.';
export const DEFAULT_FILE_TEXT = '연결한 파일을 읽고 지금 앱에 반영해 줘.';

/** The Korean name of an activity type. */
export function typeName(type) {
  return Object.hasOwn(TYPE_NAMES, type) ? TYPE_NAMES[type] : OTHER_TYPE_NAME;
}

/** True for the three activity types with a name of their own. */
export function knownType(type) {
  return Object.hasOwn(TYPE_NAMES, type);
}

/** The key that makes two attachments the same item. */
export function attachmentKey(item) {
  if (item.from === 'paste') return `t:${item.id}`;
  return item.from === 'project' ? `p:${item.activityId}` : `f:${item.name}`;
}

/** A pasted text held as an attachment (too long for the box): number `id` of the page. */
export function pastedText(text, id) {
  return { from: 'paste', id, text, name: `붙여 넣은 글 · ${sizeText(new Blob([text]).size)}` };
}

/** The extension upper-cased, or "파일" when there is none (or only a leading dot). */
export function fileLabel(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  return dot > 0 ? text.slice(dot + 1).toUpperCase() : '파일';
}

/** The name a chip and the panel show for an attachment. */
export function attachmentName(item) {
  return item.from === 'project' ? item.title : item.name;
}

/** The kind text of a chip: the type name of a team result, the file label of a file. */
export function kindText(item) {
  if (item.from === 'paste') return '글';
  return item.from === 'project' ? typeName(item.type) : fileLabel(item.name);
}

/**
 * The message for a text and a non-empty list of attachments: pasted texts
 * follow the typed one as they are.
 */
export function attachmentMessage(text, attachments) {
  const typed = [String(text ?? '').trim(), ...attachments.filter((a) => a.from === 'paste').map((a) => a.text)]
    .filter(Boolean).join('\n\n');
  const results = attachments.filter((a) => a.from === 'project');
  const files = attachments.filter((a) => a.from !== 'project' && a.from !== 'paste');
  if (!results.length && !files.length) return typed;
  const lines = [];
  if (results.length) {
    const names = results.map((a) => `「${a.title}」(${typeName(a.type)})`).join(', ');
    lines.push(`📎 가져온 자료: ${names} — project_outputs로 읽어서 반영해 줘`);
  }
  if (files.length) {
    const names = files.map((a) => `「${a.name}」`).join(', ');
    lines.push(`📎 연결한 파일: ${names} — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘`);
  }
  const own = typed || (results.length ? DEFAULT_TEAM_TEXT : DEFAULT_FILE_TEXT);
  return `${own}\n\n${lines.join('\n')}`;
}

/** "{n} B", "{n} KB" (whole) or "{n} MB" (one decimal); nothing for an unknown size. */
export function sizeText(size) {
  if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) return '';
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${Math.round(size / 1024)} KB`;
  return `${(size / 1048576).toFixed(1)} MB`;
}

// The home folder: "/Users/{name}" (after a drive letter too) and, on
// Linux, "/home/{name}".
const HOME = /^(?:[A-Za-z]:)?\/(?:users|home)\/[^/]+/i;

/** The two folders above a file, with the home folder written "~". */
export function shortLocation(path) {
  const parts = String(path ?? '').replace(/\\/g, '/').replace(HOME, '~').split('/').filter(Boolean);
  return parts.slice(0, -1).slice(-2).join('/');
}

/** A date as "ko-KR" month (short) and day; nothing when it cannot be read. */
export function dateText(value) {
  if (value == null || value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString('ko-KR', { month: 'short', day: 'numeric' });
}

/** Every run of white space made one blank. */
export function oneLine(text) {
  return String(text ?? '').replace(/\s+/g, ' ');
}

/** The meta line of a team result. */
export function outputMeta(output) {
  const chars = Number(output.chars ?? 0).toLocaleString();
  return `${output.sessionTitle ?? ''} · ${dateText(output.updatedAt)} 저장 · ${chars}자`;
}

/** The meta line of a linked file (existing or missing). */
export function fileMeta(file) {
  if (!file.exists) return `파일을 찾을 수 없어요 (옮겨졌거나 지워졌어요): ${file.path}`;
  const date = file.modified != null ? dateText(file.modified) : '';
  return [shortLocation(file.path), sizeText(file.size), date ? `${date} 수정` : '']
    .filter(Boolean).join(' · ');
}
