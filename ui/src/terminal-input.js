// A terminal's input on its way to the shell. What the emulator hands over
// (a key, a terminal's answer, a paste of megabytes) goes in order, one
// call at a time: short inputs joined, an input longer than INPUT_PIECE
// characters in pieces of its own, the first of which asks the shell to hold
// room for the rest (`more`), so the shell takes the input whole or refuses
// it whole. What would take the input waiting here past INPUT_BOUND bytes
// (the shell's own bound) is refused at once, nothing of it sent. A refusal
// (here, or by the shell) drops what still waits and is told once, until
// an input goes through again. A key of one control character is never
// refused for room, and an interrupt (Ctrl-C, Ctrl-\, Ctrl-Z) goes at once,
// ahead of what waits, which it drops, as the terminal's line discipline
// drops its own queue; the shell then drops what waits there.

export const INPUT_PIECE = 16 * 1024;
export const INPUT_BOUND = 4 * 1024 * 1024;
export const INPUT_FULL = 'terminal input is full';

const INTERRUPTS = new Set(['\x03', '\x1c', '\x1a']);

function highSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

function controlKey(data) {
  return data.length === 1 && (data.charCodeAt(0) < 0x20 || data === '\x7f');
}

/** The length of `text` in UTF-8 bytes (a lone surrogate counts as U+FFFD's three). */
export function utf8Length(text) {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) continue;
    if (code < 0x800) bytes += 1;
    else if (highSurrogate(code) && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2;  // four bytes for the pair's two units
      i += 1;
    } else bytes += 2;
  }
  return bytes;
}

/** An input waiting to be sent: `long` once it is longer than `limit` characters. */
export function entry(text, limit = INPUT_PIECE, bytes = utf8Length(text)) {
  return { text, bytes, long: text.length > limit };
}

/**
 * Takes the next piece off the front of `waiting` (entries in order) as
 * { piece, bytes, more }: short entries joined, or a piece of a long entry
 * alone, never cut between the halves of a character; `more` is what that
 * long entry still holds after the piece, in bytes.
 */
export function takePiece(waiting, limit = INPUT_PIECE) {
  const head = waiting[0];
  if (head && head.long) {
    let cut = Math.min(limit, head.text.length);
    if (cut < head.text.length && highSurrogate(head.text.charCodeAt(cut - 1))) cut -= 1;
    if (cut === 0) cut = 2;  // a limit of one character still takes a whole one
    const piece = head.text.slice(0, cut);
    const bytes = cut === head.text.length ? head.bytes : utf8Length(piece);
    head.text = head.text.slice(cut);
    head.bytes -= bytes;
    if (head.text === '') waiting.shift();
    return { piece, bytes, more: head.bytes };
  }
  let piece = '';
  let bytes = 0;
  while (waiting.length > 0 && !waiting[0].long && piece.length + waiting[0].text.length <= limit) {
    const next = waiting.shift();
    piece += next.text;
    bytes += next.bytes;
  }
  return { piece, bytes, more: 0 };
}

/**
 * A terminal's input: `send(piece, more)` answers once the piece is queued
 * (it rejects when refused); `refused(error)` tells the student. Options:
 * `limit` (characters a piece), `bound` (bytes waiting here at most),
 * `drawn()` (a promise, or nothing, awaited before each piece of a long
 * input: the terminal's output drawn).
 */
export function createInput(send, refused, { limit = INPUT_PIECE, bound = INPUT_BOUND, drawn = () => null } = {}) {
  const waiting = [];
  let waitingBytes = 0;  // of `waiting` and the piece under way
  let sending = null;
  let told = false;
  let epoch = 0;  // counts interrupts: an answer to a piece sent before one is let go

  function refuse(e) {
    if (!told) refused(e);
    told = true;
  }

  function drop() {
    waiting.length = 0;
    waitingBytes = 0;
    epoch += 1;
  }

  async function pump() {
    while (waiting.length > 0) {
      if (waiting[0].long) await drawn();
      if (waiting.length === 0) break;
      const { piece, bytes, more } = takePiece(waiting, limit);
      const sentIn = epoch;
      try {
        await send(piece, more);
        if (sentIn === epoch) told = false;
      } catch (e) {
        if (sentIn === epoch) {
          drop();
          refuse(e);
        }
      } finally {
        if (sentIn === epoch) waitingBytes = Math.max(0, waitingBytes - bytes);
      }
    }
  }

  function kick() {
    if (sending || waiting.length === 0) return;
    sending = pump().finally(() => {
      sending = null;
      kick();
    });
  }

  function interrupt(key) {
    drop();
    Promise.resolve(send(key, 0)).then(() => { told = false; }, refuse);
  }

  return {
    /** Queues `data` behind what waits and sends it in turn, or refuses it whole; an interrupt goes at once. */
    write(data) {
      if (typeof data !== 'string' || data === '') return;
      if (INTERRUPTS.has(data)) {
        interrupt(data);
        return;
      }
      const bytes = utf8Length(data);
      if (!controlKey(data) && bytes > bound - waitingBytes) {
        refuse(new Error(INPUT_FULL));
        return;
      }
      waitingBytes += bytes;
      waiting.push(entry(data, limit, bytes));
      kick();
    },
    /** Whether nothing waits or is under way. */
    idle() {
      return sending === null && waiting.length === 0;
    },
  };
}
