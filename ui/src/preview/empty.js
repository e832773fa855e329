// The preview card's empty state: what is missing and the next step, chosen
// from the controller's last check. Pure, for node --test.
import { escapeHtml } from '../html-escape.js';

const LOG_LINES = 8;

function lastLines(managed) {
  return Array.isArray(managed.log) ? managed.log.slice(-LOG_LINES).map(String) : [];
}

/**
 * The empty state of a controller ({shown, checked, target}), or null.
 * Gives {title, body (markup), log (lines), action} with `action` null,
 * {kind: "restart", label, mono: false} or {kind: "run", label, mono: true, command}.
 */
export function emptyStateOf({ shown, checked, target }) {
  if (shown != null || !checked) return null;
  const managed = target && target.managed;
  if (managed) {
    if (managed.status === 'installing') {
      return {
        title: '앱에 필요한 패키지를 설치하는 중이에요',
        body: '처음 한 번은 1분쯤 걸려요. 끝나면 앱이 여기에 바로 보여요.',
        log: lastLines(managed),
        action: null,
      };
    }
    if (managed.status === 'starting' || managed.status === 'running') {
      return { title: '앱을 켜는 중이에요', body: '개발 서버가 준비되면 여기에 바로 보여요.', log: lastLines(managed), action: null };
    }
    if (managed.status === 'stopped' || managed.status === 'failed') {
      const message = managed.message != null ? escapeHtml(managed.message) : '개발 서버가 꺼졌어요.';
      return {
        title: '앱이 멈췄어요',
        body: `${message} — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.`,
        log: lastLines(managed),
        action: { kind: 'restart', label: 'Restart', mono: false },
      };
    }
  }
  const dev = target && !managed ? target.dev : null;
  if (dev) {
    const command = String(dev.command ?? '');
    const subject = dev.dir ? `<code>${escapeHtml(dev.dir)}</code>는` : '이 폴더는';
    const label = command.includes('npm install') ? 'npm install && npm run dev' : command.replace(/^cd .*? && /, '');
    return {
      title: '개발 서버를 켜면 여기에 보여요',
      body: `${subject} npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.`,
      log: [],
      action: { kind: 'run', label, mono: true, command },
    };
  }
  return {
    title: '아직 미리 볼 화면이 없어요',
    body: 'AI 채팅에 만들고 싶은 웹 앱을 말해 보세요. <b>index.html</b>이 생기거나 개발 서버가 켜지면 그 화면이 여기에 바로 보여요.',
    log: [],
    action: null,
  };
}
