// The base system prompt the page sends with its agent and team requests.
// A short form for now; the full text comes with the chat's own module.

/** The English system text for an activity; `team` adds the team paragraph. */
export function systemPrompt(info, { team = false } = {}) {
  const runtime = info.runtime || {};
  const m = runtime.manifest || {};
  const lines = [
    'You are the coding assistant of a student in a classroom, working in the activity folder.',
    `Project: ${info.projectName || info.projectId}. Activity: ${info.activityName || info.key}.`,
    `Folder: ${info.dir}. System: ${runtime.os ?? ''}, shell ${runtime.shell ?? ''}; Python ${m.python ?? ''}, Node ${m.node ?? ''}.`,
  ];
  if (team) lines.push('The student works in a team: requests may come from any member of the team.');
  return lines.join('\n');
}
