// Pure text and style rules of the frame, kept free of the DOM so that
// node --test can check them.

/** Whether a notice of this kind and text is drawn in the error style. */
export function isErrorNotice(kind, text) {
  // A view loaded again after its process ended: the window mended itself.
  if (kind === 'runtime-busy' || kind === 'restored') return false;
  if (kind === 'download') return String(text).startsWith('내려받지');
  return true;
}

/**
 * The label of an opened link in the activity log: the project's name (or
 * id), then " › " and the activity's name (or id) when there is one;
 * "(start page)" for none.
 */
export function linkLabel(project) {
  if (!project) return '(start page)';
  let label = project.name || project.id || '';
  const activity = project.activity;
  if (activity) label += ` › ${activity.name || activity.id || ''}`;
  return label;
}

/** The log line of an opened link. */
export function linkLogLine(project) {
  return `link-opened ${linkLabel(project)} view=${project ? project.view : 'home'}`;
}

/** The tooltip of the version button once the runtime is ready. */
export function versionTooltip(info) {
  const m = (info && info.manifest) || {};
  let text = `Python ${m.python} · Node ${m.node} · uv ${m.uv}`;
  const seconds = Number(info && info.unpack_seconds);
  if (seconds > 0) text += ` · 첫 실행 준비 ${seconds.toFixed(1)}초`;
  return text;
}

/** The chip's text: project and activity names, with stand-ins for empty ones. */
export function chipText(info) {
  return `${info.projectName || '프로젝트'} › ${info.activityName || '활동'}`;
}

/** The suffix of a download notice. */
function downloadSuffix(name) {
  return name ? ` · ${name}` : '';
}

/** The notice text for a "download" event. */
export function downloadText(state, name) {
  const suffix = downloadSuffix(name);
  if (state === 'started') return `내려받는 중${suffix}`;
  if (state === 'done') return `다운로드 폴더에 저장했어요${suffix}`;
  return `내려받지 못했어요${suffix}`;
}

/** The notice text of a manual update check, for a status other than "ready". */
export function updateText(status, version, message) {
  switch (status) {
    case 'checking':
      return '업데이트 확인 중…';
    case 'uptodate':
      return `최신 버전이에요 (v${version})`;
    case 'downloading':
      return `v${version} 받는 중… 받으면 "다시 시작" 버튼이 나와요`;
    default:
      return `업데이트 확인 실패: ${message ?? ''}`;
  }
}
