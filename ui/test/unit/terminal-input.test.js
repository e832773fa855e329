// A terminal's input: pieces in order, one call at a time, characters kept
// whole, a long input's room asked for with its first piece, a refusal told
// once with what waited dropped, input past the bound refused whole at once,
// control keys never refused, and an interrupt sent at once dropping what
// waits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  createInput, entry, INPUT_BOUND, takePiece, utf8Length,
} from '../../src/terminal-input.js';

/** A stand-in for pty_write: answers each call when the test lets it, refusing the calls named. */
function standIn(refuse = () => false) {
  const calls = [];
  const mores = [];
  let open = 0;
  let most = 0;
  const send = (piece, more) => new Promise((resolve, reject) => {
    open += 1;
    most = Math.max(most, open);
    calls.push(piece);
    mores.push(more);
    setTimeout(() => {
      open -= 1;
      if (refuse(calls.length, piece)) reject(new Error('terminal input is full'));
      else resolve(null);
    }, 0);
  });
  return { send, calls, mores, most: () => most };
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
    const input = createInput(pty.send, (e) => told.push(e.message), { limit: c.limit });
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
  const input = createInput(pty.send, (e) => told.push(e.message), { limit: 10 });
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

test('takePiece joins short entries and sends a long one in pieces of its own', () => {
  const cases = [
    { name: 'joined', waiting: ['ab', 'cd', 'ef'], limit: 5, piece: 'abcd', more: 0, left: ['ef'] },
    { name: 'cut, the rest named', waiting: ['abcdefgh'], limit: 3, piece: 'abc', more: 5, left: ['defgh'] },
    { name: 'never joined before a long one', waiting: ['ab', 'cdefgh'], limit: 3, piece: 'ab', more: 0, left: ['cdefgh'] },
    { name: 'nor after its last piece', waiting: ['abcd', 'e'], limit: 3, piece: 'abc', more: 1, left: ['d', 'e'] },
    { name: 'a pair kept whole, counted in bytes', waiting: ['a😀b'], limit: 2, piece: 'a', more: 5, left: ['😀b'] },
    { name: 'a pair larger than the limit', waiting: ['😀bc'], limit: 1, piece: '😀', more: 2, left: ['bc'] },
  ];
  for (const c of cases) {
    const waiting = c.waiting.map((text) => entry(text, c.limit));
    const taken = takePiece(waiting, c.limit);
    assert.deepEqual([taken.piece, taken.more], [c.piece, c.more], c.name);
    assert.equal(taken.bytes, utf8Length(c.piece), c.name);
    assert.deepEqual(waiting.map((e) => e.text), c.left, c.name);
  }
});

test('a long input names what is still to come with each piece; a refusal of its first piece sends nothing more', async () => {
  const pty = standIn();
  const input = createInput(pty.send, () => {}, { limit: 4 });
  input.write('한글abcdef');  // 12 bytes
  input.write('k');
  await settled(input);
  assert.deepEqual(pty.calls, ['한글ab', 'cdef', 'k']);
  assert.deepEqual(pty.mores, [4, 0, 0]);

  const refusing = standIn((n, piece) => piece === '0123');
  const told = [];
  const second = createInput(refusing.send, (e) => told.push(e.message), { limit: 4 });
  second.write('0123456789');
  second.write('\r');
  await settled(second);
  assert.deepEqual(refusing.calls, ['0123'], 'nothing after the refused first piece');
  assert.deepEqual(told, ['terminal input is full']);
});

test('an interrupt goes at once and drops what waits; control keys are never refused for room', async () => {
  const cases = [
    { name: 'Ctrl-C', key: '\x03' }, { name: 'Ctrl-\\', key: '\x1c' }, { name: 'Ctrl-Z', key: '\x1a' },
  ];
  for (const c of cases) {
    const pty = standIn();
    const told = [];
    const input = createInput(pty.send, (e) => told.push(e.message), { limit: 10 });
    input.write('0123456789abcdefghij0123456789');
    input.write('\r');
    for (let i = 0; i < 1000 && pty.calls.length === 0; i += 1) await Promise.resolve();
    input.write(c.key);
    await settled(input);
    assert.deepEqual(pty.calls, ['0123456789', c.key], `${c.name}: the paste's first piece was under way, the rest dropped`);
    input.write('ls\r');
    await settled(input);
    assert.deepEqual(pty.calls.slice(2), ['ls\r'], `${c.name}: input goes again`);
    assert.deepEqual(told, [], c.name);
  }
  const pty = standIn();
  const told = [];
  const input = createInput(pty.send, (e) => told.push(e.message), { bound: 8 });
  input.write('12345678');
  input.write('9');
  input.write('\x04');
  await settled(input);
  assert.deepEqual(told, ['terminal input is full'], 'the ninth byte refused');
  assert.deepEqual(pty.calls, ['12345678', '\x04'], 'Ctrl-D past the bound still goes, in order');
});

test('input past the bound is refused at once and whole, told, and what follows goes', async () => {
  const cases = [
    { name: 'one paste over the bound', before: [], paste: 'x'.repeat(INPUT_BOUND + 1) },
    { name: 'counted in bytes, not characters', before: [], paste: '한'.repeat(Math.ceil(INPUT_BOUND / 3) + 1) },
    { name: 'over the bound with what still waits', before: ['y'.repeat(INPUT_BOUND / 2)], paste: 'z'.repeat(INPUT_BOUND / 2 + 1) },
  ];
  for (const c of cases) {
    const pty = standIn();
    const told = [];
    const input = createInput(pty.send, (e) => told.push(e.message));
    for (const data of c.before) input.write(data);
    input.write(c.paste);
    assert.deepEqual(told, ['terminal input is full'], `${c.name}: told at once`);
    input.write('\x04');
    await settled(input);
    assert.equal(pty.calls.join(''), [...c.before, '\x04'].join(''), `${c.name}: nothing of the paste sent`);
  }
  const pty = standIn();
  const told = [];
  const input = createInput(pty.send, (e) => told.push(e.message));
  input.write('é'.repeat(INPUT_BOUND / 2));  // exactly the bound
  await settled(input);
  assert.deepEqual(told, [], 'a paste of exactly the bound goes');
  assert.equal(pty.calls.join('').length, INPUT_BOUND / 2);
});

test('a long input waits for the drawing before each piece; keys alone never do', async () => {
  const pty = standIn();
  let held = null;
  let asked = 0;
  const drawn = () => {
    asked += 1;
    return new Promise((resolve) => { held = resolve; });
  };
  const input = createInput(pty.send, () => {}, { limit: 10, drawn });
  input.write('k');
  await settled(input);
  assert.deepEqual([pty.calls, asked], [['k'], 0], 'a key is sent without waiting');

  input.write('0123456789abcdefghij-');
  input.write('\x04');
  const sent = [];
  for (let round = 0; round < 10 && !input.idle(); round += 1) {
    for (let i = 0; i < 50 && !held; i += 1) await new Promise((r) => setTimeout(r, 0));
    if (!held) break;
    sent.push(pty.calls.length);
    const resolve = held;
    held = null;
    resolve();
    await new Promise((r) => setTimeout(r, 5));
  }
  await settled(input);
  assert.deepEqual(pty.calls, ['k', '0123456789', 'abcdefghij', '-', '\x04'], 'in order, the key after the paste');
  assert.deepEqual(sent, [1, 2, 3], 'each piece of the long input waited for the drawing; the key did not');
});

test('utf8Length counts as TextEncoder does', () => {
  for (const text of ['', 'abc', 'é', '한글', '😀', 'a😀b', '\ud800', '\udc00x', 'x\ud83d']) {
    assert.equal(utf8Length(text), new TextEncoder().encode(text).length, JSON.stringify(text));
  }
});
