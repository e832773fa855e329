import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  runningRequestId, runsByOrder, teamModeOf, teamStates,
} from '../../src/team/mode.js';

const activity = (key, teamStart = 'ok') => ({ info: { key }, teamStart });

test('team mode: from the stored state, or from the team start without one', () => {
  const cases = [
    { name: 'no state, start pending', state: null, start: 'pending', mode: 'connecting' },
    { name: 'no state, start ok', state: null, start: 'ok', mode: 'connecting' },
    { name: 'no state, start failed', state: null, start: 'failed', mode: 'solo' },
    { name: 'team', state: { mode: 'team', role: 'leader', orders: [] }, start: 'ok', mode: 'team' },
    { name: 'solo', state: { mode: 'solo', role: null, orders: [] }, start: 'ok', mode: 'solo' },
    { name: 'a state outweighs a failed start', state: { mode: 'team', role: null, orders: [] }, start: 'failed', mode: 'team' },
    { name: 'connecting, nothing known', state: { mode: 'connecting', role: null, orders: [] }, start: 'ok', mode: 'connecting' },
    { name: 'connecting with a role', state: { mode: 'connecting', role: 'follower', orders: [] }, start: 'ok', mode: 'team' },
    { name: 'connecting with orders', state: { mode: 'connecting', role: null, orders: [{ id: 'o1' }] }, start: 'ok', mode: 'team' },
  ];
  for (const [i, c] of cases.entries()) {
    const key = `mode-${i}`;
    if (c.state) teamStates.set(key, { activityId: key, ...c.state });
    assert.equal(teamModeOf(activity(key, c.start)), c.mode, c.name);
  }
});

test('the running request id: only while this device runs the order and its run is not over', () => {
  runsByOrder.set('over', { reqId: 7, over: true });
  runsByOrder.set('live', { reqId: 8, over: false });
  const cases = [
    { name: 'no running order', state: { runningOrderId: null, agentRequestId: 5 }, id: null },
    { name: 'no request id', state: { runningOrderId: 'o1', agentRequestId: null }, id: null },
    { name: 'no run registered yet', state: { runningOrderId: 'o1', agentRequestId: 5 }, id: 5 },
    { name: 'live run', state: { runningOrderId: 'live', agentRequestId: 8 }, id: 8 },
    { name: 'run over', state: { runningOrderId: 'over', agentRequestId: 7 }, id: null },
    { name: 'no state', state: null, id: null },
  ];
  for (const c of cases) assert.equal(runningRequestId(c.state), c.id, c.name);
});
