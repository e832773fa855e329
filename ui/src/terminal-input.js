// A terminal's input on its way to the shell. What the emulator hands over
// (a key, a terminal's answer, a paste of megabytes) goes in pieces of at
// most INPUT_PIECE characters, each sent once the one before was answered
// and, while a long input waits, once the terminal has drawn what it was
// given (`drawn`): a paste the shell echoes comes back no faster than the
// page draws it, so the page never holds megabytes of output to draw, and
// what is typed meanwhile follows the paste in order. What would take the
// input waiting here past INPUT_BOUND bytes (the shell's own bound) is
// refused at once, nothing of it sent. A refusal (here, or of a piece by
// the shell) drops what still waits and is told once, until a piece goes
// through again.

export const INPUT_PIECE = 16 * 1024;
export const INPUT_BOUND = 4 * 1024 * 1024;
export const INPUT_FULL = 'terminal input is full';

function highSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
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

/**
 * Takes the next piece off the front of `waiting` (strings in order): short
 * entries joined, a long one cut, never between the halves of a character.
 */
export function takePiece(waiting, limit = INPUT_PIECE) {
  let piece = '';
  while (waiting.length > 0 && piece.length < limit) {
    const head = waiting[0];
    const room = limit - piece.length;
    if (head.length <= room) {
      piece += head;
      waiting.shift();
      continue;
    }
    let cut = room;
    if (highSurrogate(head.charCodeAt(cut - 1))) cut -= 1;
    if (cut === 0 && piece.length > 0) break;
    if (cut === 0) cut = 2;  // a limit of one character still takes a whole one
    piece += head.slice(0, cut);
    waiting[0] = head.slice(cut);
    break;
  }
  return piece;
}

/**
 * A terminal's input: `send(piece)` answers once the piece is queued (it
 * rejects when refused); `refused(error)` tells the student. Options:
 * `limit` (characters a piece), `bound` (bytes waiting here at most),
 * `drawn()` (a promise, or nothing, for the terminal's output drawn).
 */
export function createInput(send, refused, { limit = INPUT_PIECE, bound = INPUT_BOUND, drawn = () => null } = {}) {
  const waiting = [];
  let waitingBytes = 0;  // of `waiting` and the piece under way
  let sending = null;
  let told = false;

  function refuse(e) {
    if (!told) refused(e);
    told = true;
  }

  async function pump() {
    while (waiting.length > 0) {
      // Only a long input waits for the drawing: a key (Ctrl-C into a
      // program that floods the terminal) goes at once.
      if (waitingBytes >= limit) await drawn();
      if (waiting.length === 0) break;
      const piece = takePiece(waiting, limit);
      const bytes = utf8Length(piece);
      try {
        await send(piece);
        told = false;
      } catch (e) {
        waiting.length = 0;
        waitingBytes = 0;
        refuse(e);
      } finally {
        waitingBytes = Math.max(0, waitingBytes - bytes);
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

  return {
    /** Queues `data` behind what waits and sends it in turn, or refuses it whole. */
    write(data) {
      if (typeof data !== 'string' || data === '') return;
      const bytes = utf8Length(data);
      if (bytes > bound - waitingBytes) {
        refuse(new Error(INPUT_FULL));
        return;
      }
      waitingBytes += bytes;
      waiting.push(data);
      kick();
    },
    /** Whether nothing waits or is under way. */
    idle() {
      return sending === null && waiting.length === 0;
    },
  };
}
