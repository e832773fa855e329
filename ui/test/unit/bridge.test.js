import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appVersion, errorText, invoke, listen, onDragDrop } from '../../src/bridge.js';

function withBridge(bridge, fn) {
  globalThis.window = bridge === undefined ? {} : { __ORVANE_SHELL__: bridge };
  return fn().finally(() => { delete globalThis.window; });
}

test('rejections become the error text, whatever shape the shell gives', async () => {
  const cases = [
    { name: 'Error', raise: () => Promise.reject(new Error('workspace_open: 작업 폴더가 아니에요')), text: 'workspace_open: 작업 폴더가 아니에요' },
    { name: 'string', raise: () => Promise.reject('cols: out of range'), text: 'cols: out of range' },
    { name: 'thrown', raise: () => { throw new Error('sync failure'); }, text: 'sync failure' },
  ];
  for (const c of cases) {
    await withBridge({ invoke: c.raise }, async () => {
      await assert.rejects(invoke('x'), (e) => e === c.text, c.name);
    });
  }
  await withBridge(undefined, async () => {
    await assert.rejects(invoke('x'), (e) => e === 'bridge not available');
  });
  assert.equal(errorText({ message: 'm' }), 'm');
});

test('invoke passes an object of arguments and the version query by its name', async () => {
  const seen = [];
  const bridge = { invoke: async (name, args) => { seen.push([name, args]); return name === 'plugin:app|version' ? '0.2.15' : null; } };
  await withBridge(bridge, async () => {
    assert.equal(await invoke('go_home'), null);
    assert.equal(await invoke('set_view', { view: 'home' }), null);
    assert.equal(await appVersion(), '0.2.15');
  });
  assert.deepEqual(seen, [['go_home', {}], ['set_view', { view: 'home' }], ['plugin:app|version', {}]]);
});

test('a throwing handler does not stop the delivery; unlisten and drag-and-drop pass through', async () => {
  const handlers = [];
  const drops = [];
  const bridge = {
    listen: (event, h) => { handlers.push(h); return () => handlers.splice(handlers.indexOf(h), 1); },
    onDragDrop: async (h) => { drops.push(h); return () => drops.splice(drops.indexOf(h), 1); },
  };
  const got = [];
  const error = console.error;
  console.error = () => {};
  try {
    await withBridge(bridge, async () => {
      await listen('dev-state', () => { throw new Error('boom'); });
      const stop = await listen('dev-state', (p) => got.push(p));
      for (const h of [...handlers]) h({ event: 'dev-state', payload: { status: 'running' } });
      stop();
      assert.equal(handlers.length, 1);
      const stopDrop = await onDragDrop((e) => got.push(e));
      drops[0]({ type: 'drop', paths: ['/tmp/a.pdf'] });
      stopDrop();
      assert.equal(drops.length, 0);
    });
  } finally {
    console.error = error;
  }
  assert.deepEqual(got, [{ status: 'running' }, { type: 'drop', paths: ['/tmp/a.pdf'] }]);
});

test('a refused subscription resolves with a no-op and does not reject', async () => {
  const error = console.error;
  const logged = [];
  console.error = (m) => logged.push(m);
  try {
    await withBridge({ listen: async () => { throw 'Command plugin:event|listen not allowed by ACL'; } }, async () => {
      const stop = await listen('agent', () => {});
      assert.equal(typeof stop, 'function');
      stop();
    });
  } finally {
    console.error = error;
  }
  assert.deepEqual(logged, ['listen agent: Command plugin:event|listen not allowed by ACL']);
});
