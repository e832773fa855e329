// A terminal's input on its way to the shell. What the emulator hands over
// (a key, a terminal's answer, a paste of megabytes) goes in pieces of at
// most INPUT_PIECE characters, each sent once the one before was answered:
// no call holds the page or the program's window thread for long, and what
// is typed meanwhile follows the paste in order. A refused piece (the
// shell's input is full) drops what still waits here and is told once,
// until a piece goes through again.

export const INPUT_PIECE = 16 * 1024;

function highSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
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
 * rejects when refused); `refused(error)` tells the student.
 */
export function createInput(send, refused, limit = INPUT_PIECE) {
  const waiting = [];
  let sending = null;
  let told = false;

  async function pump() {
    while (waiting.length > 0) {
      const piece = takePiece(waiting, limit);
      try {
        await send(piece);
        told = false;
      } catch (e) {
        waiting.length = 0;
        if (!told) refused(e);
        told = true;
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
    /** Queues `data` behind what waits and sends it in turn. */
    write(data) {
      if (typeof data !== 'string' || data === '') return;
      waiting.push(data);
      kick();
    },
    /** Whether nothing waits or is under way. */
    idle() {
      return sending === null && waiting.length === 0;
    },
  };
}
