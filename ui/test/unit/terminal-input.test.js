// A terminal's input: pieces in order, one call at a time, characters kept
// whole, and a refusal told once with what waited dropped.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createInput, takePiece } from '../../src/terminal-input.js';

/** A stand-in for pty_write: answers each call when the test lets it, refusing the calls named. */
function standIn(refuse = () => false) {
  const calls = [];
  let open = 0;
  let most = 0;
  const send = (piece) => new Promise((resolve, reject) => {
    open += 1;
    most = Math.max(most, open);
    calls.push(piece);
    setTimeout(() => {
      open -= 1;
      if (refuse(calls.length, piece)) reject(new Error('terminal input is full'));
      else resolve(null);
    }, 0);
  });
  return { send, calls, most: () => most };
}

async function settled(input) {
  for (let i = 0; i < 10000 && !input.idle(); i += 1) await new Promise((r) => setTimeout(r, 0));
  assert.ok(input.idle(), 'the input settled');
}

test('pieces in order, one call at a time, a typed key after a paste', async () => {
  const cases = [
    { name: 'a paste of 100,000 characters, then a key', writes: ['x'.repeat(100000), '\r'], limit: 16384 },
    { name: 'keys while a piece is under way are joined', writes: ['a', 'b', 'c', 'd'], limit: 16384 },
    { name: 'characters beyond the basic plane are never cut in half', writes: ['😀'.repeat(3000), 'z'], limit: 1001 },
  ];
  for (const c of cases) {
    const pty = standIn();
    const told = [];
    const input = createInput(pty.send, (e) => told.push(e.message), c.limit);
    for (const data of c.writes) input.write(data);
    await settled(input);
    assert.equal(pty.calls.join(''), c.writes.join(''), c.name);
    assert.equal(pty.most(), 1, `${c.name}: one call at a time`);
    for (const piece of pty.calls) {
      assert.ok(piece.length <= c.limit, `${c.name}: piece of ${piece.length}`);
      assert.ok(!/[\ud800-\udbff]$/.test(piece) && !/^[\udc00-\udfff]/.test(piece), `${c.name}: a character cut`);
    }
    assert.deepEqual(told, [], c.name);
  }
});

test('a refusal is told once, drops what waited, and input goes again afterwards', async () => {
  const pty = standIn((n) => n === 3 || n === 4);
  const told = [];
  const input = createInput(pty.send, (e) => told.push(e.message), 10);
  input.write('0123456789abcdefghijABCDEFGHIJ-rest-of-the-paste');
  await settled(input);
  assert.deepEqual(pty.calls, ['0123456789', 'abcdefghij', 'ABCDEFGHIJ']);
  assert.deepEqual(told, ['terminal input is full']);
  input.write('k');  // refused again: not told twice
  await settled(input);
  assert.deepEqual(told, ['terminal input is full']);
  input.write('l');  // goes through
  await settled(input);
  assert.deepEqual(pty.calls.slice(3), ['k', 'l']);
});

test('takePiece joins and cuts', () => {
  const cases = [
    { name: 'joined', waiting: ['ab', 'cd', 'ef'], limit: 5, piece: 'abcde', left: ['f'] },
    { name: 'cut', waiting: ['abcdefgh'], limit: 3, piece: 'abc', left: ['defgh'] },
    { name: 'a pair kept whole', waiting: ['a😀b'], limit: 2, piece: 'a', left: ['😀b'] },
    { name: 'a pair larger than the limit', waiting: ['😀b'], limit: 1, piece: '😀', left: ['b'] },
  ];
  for (const c of cases) {
    const waiting = [...c.waiting];
    assert.equal(takePiece(waiting, c.limit), c.piece, c.name);
    assert.deepEqual(waiting, c.left, c.name);
  }
});
