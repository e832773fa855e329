// Pure texts of the chat: tool labels, the thinking topic and label, the
// agent's error texts, the empty-state texts and the failure pattern of
// restored tool outputs. Kept free of the DOM so node --test checks them.

/** The arguments text of a tool call as an object; anything else gives {}. */
export function parseArgs(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function textArg(args, key) {
  return typeof args[key] === 'string' ? args[key] : '';
}

const PATCH_FILE = /^\*\*\* (?:Update|Add|Delete) File: (.*)$/;

function patchNames(patch) {
  const names = [];
  for (const line of patch.split('\n')) {
    const m = PATCH_FILE.exec(line.replace(/\r$/, ''));
    if (m) names.push(m[1].trim());
  }
  return names.length ? names.join(', ') : '…';
}

/** The icon name and label of a tool entry, from its `name` and `args`. */
export function toolLabel(entry) {
  const args = parseArgs(entry.args);
  const arg = (key) => textArg(args, key);
  const withPath = (base) => (arg('path') ? `${base} · ${arg('path')}` : base);
  switch (entry.name) {
    case 'run_command': return { icon: 'SquareTerminal', label: `$ ${arg('command')}` };
    case 'read_file': return { icon: 'FileText', label: `Read ${arg('path')}` };
    case 'write_file': return { icon: 'FilePen', label: `Write ${arg('path')}` };
    case 'edit_file': return { icon: 'FilePen', label: `Edit ${arg('path')}` };
    case 'list_files': return { icon: 'FolderTree', label: `List ${arg('path') || '.'}` };
    case 'search_files':
      return { icon: 'Search', label: `Search /${arg('pattern')}/${arg('glob') ? ` in ${arg('glob')}` : ''}` };
    case 'ask_student': return { icon: 'MessageCircleQuestion', label: `Ask: ${arg('question')}` };
    case 'apply_patch': return { icon: 'FilePen', label: `Patch ${patchNames(arg('patch'))}` };
    case 'fetch_url': return { icon: 'ExternalLink', label: `Fetch ${arg('url')}` };
    case 'preview_page': return { icon: 'AppWindow', label: withPath('Preview text') };
    case 'preview_screenshot': return { icon: 'AppWindow', label: withPath('Preview screenshot') };
    case 'type_check': return { icon: 'ShieldCheck', label: 'Type check · tsc --noEmit' };
    case 'runtime_check': return { icon: 'ShieldCheck', label: 'Dev server & page errors after the change' };
    default: return { icon: 'SquareTerminal', label: entry.name || 'tool' };
  }
}

/**
 * The topic of a thinking text: its last bold text, trimmed; else its last
 * non-empty line, trimmed, cut to its last 160 characters; else empty.
 */
export function thinkingTopic(text) {
  const source = String(text ?? '');
  const bold = [...source.matchAll(/\*\*([^*\n]+)\*\*/g)];
  if (bold.length) return bold[bold.length - 1][1].trim();
  const lines = source.split('\n').map((l) => l.trim()).filter(Boolean);
  if (!lines.length) return '';
  return Array.from(lines[lines.length - 1]).slice(-160).join('');
}

/** The label of a thinking row. */
export function thinkingLabel(entry) {
  if (entry.running) return '생각 중';
  if (entry.seconds) return `${entry.seconds}초 동안 생각함`;
  return '생각함';
}

/** Whole seconds a thinking span took: rounded, at least 1. */
export function thinkingSeconds(started, now) {
  return Math.max(1, Math.round((now - started) / 1000));
}

/** The Korean text of an "agent" event of kind "error". */
export function agentErrorText(event) {
  const text = typeof event.text === 'string' ? event.text : '';
  if (event.status === 401) return 'AI를 쓰려면 홈 탭에서 Orvane에 로그인해 주세요.';
  if (event.status === 503) return `AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (${text})`;
  return `AI 응답을 받지 못했어요: ${text || `HTTP ${event.status}`}`;
}

/** The text the empty log shows for an activity's mode. */
export function emptyChatText(mode, activityName) {
  const activity = activityName || '이 활동';
  if (mode === 'off') {
    return 'Off 모드예요. 여기서는 AI를 부르지 않고 대화나 메모만 남겨요. AI에게 작업을 맡기려면 Build나 Plan으로 바꿔 주세요.';
  }
  if (mode === 'plan') {
    return `Plan 모드예요. AI가 "${activity}"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.`;
  }
  return `"${activity}"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.`;
}

// The last mark is the start of the refusal a changing tool gets in Plan
// mode: without it a refused call came back as a success after a restart.
const FAILURE_MARKS = [
  '[timed out', '[stopped', 'not found', 'no such file', 'not valid JSON', 'output length limit',
  'outside the activity folder', 'is required', 'Unknown tool', 'tool crashed', 'This exact call',
  'is a folder', 'binary file', 'nothing to change', 'Plan mode: nothing may change',
];

/** Whether a restored tool output reads as a failure. */
export function restoredOutputFailed(output) {
  const text = String(output ?? '');
  if (/\[exit code [1-9][0-9]*\]/.test(text) || /matches [0-9]+ places/.test(text)) return true;
  return FAILURE_MARKS.some((mark) => text.includes(mark));
}
