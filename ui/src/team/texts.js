// What team mode says, as plain answers from plain records: queue positions,
// order signatures and badges, the role and sync badges, placeholders and the
// login text. No drawing here, so every table is tested without a page.

const RECENT_BACKUP_MS = 600000;
const RATE_LIMITED = 'HTTP 429: ';
const LOGIN_NEEDED = /\b401\b|unauthori[sz]ed|로그인/i;
const LOGIN_TEXT = '팀 기능을 쓰려면 홈 탭에서 Orvane에 로그인해 주세요.';

/** A missing login reads as the way to log in; any other text stays. */
export function loginText(text) {
  return LOGIN_NEEDED.test(text) ? LOGIN_TEXT : text;
}

/** The error line's text for a failed order: a rate limit keeps only the class server's message. */
export function orderErrorText(error) {
  return error.startsWith(RATE_LIMITED) ? error.slice(RATE_LIMITED.length) : `요청을 보내지 못했어요: ${error}`;
}

/** HH:MM of a time (ISO text or milliseconds) in the Korean locale, or empty. */
export function hhmm(time) {
  if (time == null || time === '') return '';
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit' });
}

/** A backup's date: short month, day, two-digit hour and minute, Korean locale. */
export function backupDate(atMs) {
  return new Date(atMs).toLocaleString('ko-KR', {
    month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

function isOwn(order, teamState) {
  return Boolean(teamState.me) && order.authorId === teamState.me.userId;
}

/**
 * Queue positions (queued orders 0, 1, … in list order; -1 otherwise) and the
 * id of the order that may be reverted, or null.
 */
export function orderPlan(orders) {
  const positions = new Map();
  let next = 0;
  let buildPending = false;
  let lastDone = null;
  for (const order of orders) {
    positions.set(order.id, order.status === 'queued' ? next++ : -1);
    if (order.mode === 'build' && (order.status === 'queued' || order.status === 'running')) buildPending = true;
    if (order.status === 'done' && order.commitSha) lastDone = order;
  }
  const revertable = buildPending || !lastDone || lastDone.revertOf ? null : lastDone.id;
  return { positions, revertable };
}

/** The steps mark of an order: what of its steps decides its drawing. */
export function stepsMark(order, run, fetched) {
  if (run) return null;
  if (order.status === 'running') return order.steps ?? null;
  return [Array.isArray(order.steps) ? order.steps.length : 0, fetched ? fetched.length : -1];
}

/** The text whose change makes an order's element be built again. */
export function orderSignature(order, teamState, position, run, fetched, revertable) {
  return JSON.stringify([
    order.status, order.mode, order.text, order.authorName, isOwn(order, teamState),
    order.result, order.commitSha, order.revertOf, order.createdAt, order.startedAt, order.finishedAt,
    teamState.role, position, run ? run.reqId : null, run ? run.over : false,
    order.cancelRequested ?? false, order.id === teamState.runningOrderId,
    stepsMark(order, run, fetched), revertable,
  ]);
}

/** The status badge of an order: {cls, icon, text, title}. */
export function orderBadge(order, teamState, position, run) {
  if (order.mode === 'off') {
    const at = hhmm(order.createdAt);
    return {
      cls: 'chat', icon: 'MessageCircle', text: at ? `대화 · ${at}` : '대화', title: at ? `대화 ${at}` : '팀 대화',
    };
  }
  let badge;
  if (order.status === 'queued') {
    badge = { icon: 'Clock', text: position === 0 ? '대기 · 다음 차례' : `대기 · ${position + 1}번째` };
  } else if (order.status === 'running') {
    let text;
    if (order.revertOf) text = '되돌리는 중';
    else if (order.id === teamState.runningOrderId) text = run && run.over ? '진행 중 · 팀에 보내는 중' : '진행 중';
    else if (order.mode === 'plan') text = '진행 중 · 요청한 사람의 노트북에서';
    else text = '진행 중 · 리더의 노트북에서 실시간 작업 중';
    if (order.cancelRequested) text += ' · 취소 중';
    badge = { icon: 'LoaderCircle', text };
  } else if (order.status === 'done') {
    badge = { icon: 'Check', text: '완료' };
  } else {
    badge = { icon: 'CircleAlert', text: '실패' };
  }
  const parts = [`요청 ${hhmm(order.createdAt)}`];
  if (order.startedAt) parts.push(`시작 ${hhmm(order.startedAt)}`);
  if (order.finishedAt) parts.push(`끝 ${hhmm(order.finishedAt)}`);
  return { cls: order.status, ...badge, title: parts.join(' · ') };
}

/** The empty order list's text for a role. */
export function emptyOrdersText(role) {
  return role === 'leader'
    ? '아직 팀의 요청이 없어요. 누가 요청하든 이 노트북의 AI가 차례대로 작업하고, 끝날 때마다 팀원들에게 코드를 보내요.'
    : '아직 팀의 요청이 없어요. 만들고 싶은 것을 말하면 리더의 노트북에서 AI가 차례대로 작업하고, 바뀐 코드가 이 폴더로 와요.';
}

/** Whether the student's own takeover waits for the leader's current order. */
export function ownTakeoverWaits(teamState) {
  return Boolean(teamState && teamState.takeoverPending && teamState.me
    && teamState.takeoverPending === teamState.me.userId);
}

/** The takeover label while taking over, while the own takeover waits, or else. */
export function takeoverLabel(takingOver, waits) {
  if (takingOver) return '리더 전환 중…';
  return waits ? '지금 바로' : '리더 바꾸기';
}

function holderName(teamState) {
  return (teamState.holder && teamState.holder.name) || '팀원';
}

/** The role badge spec for team mode `mode` and team state `teamState`, or null (hidden). */
export function roleBadge(mode, teamState) {
  const S = teamState || {};
  const P = S.team && S.team.name ? `${S.team.name}: ` : '';
  if (mode === 'connecting' || (mode === 'team' && S.mode === 'connecting')) {
    return {
      cls: 'wait', icon: 'LoaderCircle', text: '팀 연결 중…', title: '플랫폼에서 팀 정보를 받아오고 있어요.',
    };
  }
  if (mode === 'solo') {
    return S.error ? { cls: 'off', icon: 'User', text: '혼자 작업', title: loginText(S.error) } : null;
  }
  if (S.role === 'leader') {
    if (S.takeoverPending) {
      return {
        cls: 'leader', icon: 'Laptop', text: '리더 · 내 노트북 · 전환 대기',
        title: `${P}팀원이 리더 전환을 기다려요: 지금 작업이 끝나면 그 노트북이 리더가 돼요.`,
      };
    }
    return {
      cls: 'leader', icon: 'Laptop', text: '리더 · 내 노트북',
      title: `${P}팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 팀원들에게 보내요. 앱을 켜 두세요.`,
    };
  }
  if (S.role === 'follower') {
    if (ownTakeoverWaits(S)) {
      return {
        cls: 'wait', icon: 'LoaderCircle', text: '리더 전환 대기 · 현재 작업이 끝나면',
        title: `${P}리더의 AI가 지금 작업을 끝내면 이 노트북이 리더가 돼요. 기다리지 않으려면 "지금 바로"를 누르세요 (그 작업은 다시 큐로 가요).`,
      };
    }
    return {
      cls: 'follower', icon: 'Users', text: `팔로워 · 리더: ${holderName(S)}`,
      title: `${P}요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요.`,
    };
  }
  if (S.error) {
    return { cls: 'wait', icon: 'LoaderCircle', text: '연결 끊김 · 다시 시도 중', title: P + loginText(S.error) };
  }
  return { cls: 'pending', icon: 'Users', text: '리더 정하는 중…', title: `${P}이 활동을 맡을 노트북을 정하고 있어요.` };
}

function lines(...parts) {
  return parts.filter(Boolean).join('\n');
}

/** The sync badge spec of a team state drawn at `now` (ms), or null (hidden). */
export function syncBadge(teamState, now) {
  const sync = (teamState && teamState.sync) || {};
  const head = sync.head || '';
  const short = head.slice(0, 7);
  const when = sync.at ? `${hhmm(sync.at)} 기준` : '';
  switch (sync.status) {
    case 'syncing':
      return { cls: 'syncing', icon: 'RefreshCw', text: '동기화 중…', title: lines(sync.message) };
    case 'synced': {
      const backupAt = sync.backupAt == null ? NaN : new Date(sync.backupAt).getTime();
      const recent = Number.isFinite(backupAt) && now - backupAt < RECENT_BACKUP_MS;
      const notice = recent || Boolean(sync.message);
      let text = short ? `동기화됨 · ${short}` : '동기화됨';
      if (recent) text += ' · 내 수정 백업됨';
      if (sync.message) text += ' · 제외된 파일';
      const backupLine = recent ? `${hhmm(backupAt)}에 직접 고친 내용을 팀 코드로 덮어썼어요 — 내 변경 백업에서 꺼낼 수 있어요` : '';
      return {
        cls: notice ? 'synced notice' : 'synced', icon: notice ? 'CircleAlert' : 'Check', text,
        title: lines(backupLine, sync.message, head, when),
      };
    }
    case 'error':
      return {
        cls: 'error', icon: 'CircleAlert', text: '동기화 오류', title: lines(sync.message ? loginText(sync.message) : '', when),
      };
    default:
      return head ? { cls: 'idle', icon: 'GitCommitHorizontal', text: short, title: lines(head, when) } : null;
  }
}

const PLACEHOLDERS = {
  team: {
    off: '팀원들에게 메시지를 보내세요 (AI는 부르지 않아요)...',
    plan: '무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)',
  },
  connecting: '팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요',
  solo: {
    off: '메모를 남기세요 (AI는 부르지 않아요)...',
    plan: '무엇을 계획할까요? · 파일은 바꾸지 않아요',
    build: '메시지를 입력하세요...',
  },
};

/** The input's placeholder for team mode `mode`, AI mode `aiMode` and the team state. */
export function placeholder(mode, aiMode, teamState) {
  if (mode === 'connecting') return PLACEHOLDERS.connecting;
  if (mode !== 'team') return PLACEHOLDERS.solo[aiMode] ?? PLACEHOLDERS.solo.build;
  if (PLACEHOLDERS.team[aiMode]) return PLACEHOLDERS.team[aiMode];
  const role = teamState && teamState.role;
  if (role === 'leader') return '팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요';
  if (role === 'follower') return `요청하면 리더(${holderName(teamState)})의 노트북에서 AI가 처리해요`;
  return '팀 작업을 요청하세요';
}
