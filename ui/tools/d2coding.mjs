// Makes D2Coding.woff2 from Debian's fonts-naver-d2coding, in the folder
// ORVANE_PAGE_FONTS names (CMake's build folder), else in build-fonts/.
//
// The package ships one TrueType collection holding several faces; browsers
// want a single face, so the regular "D2Coding" face is cut out of the
// collection into a plain TrueType file, which Debian's woff2_compress turns
// into WOFF2. The result is a build product (git-ignored), rebuilt only when
// the collection is newer than it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.ORVANE_PAGE_FONTS || path.join(here, '..', 'build-fonts');
const outFile = path.join(outDir, 'D2Coding.woff2');
const fontDir = process.env.D2CODING_DIR || '/usr/share/fonts/truetype/naver-d2coding';

function findCollection() {
  let names;
  try {
    names = fs.readdirSync(fontDir);
  } catch (e) {
    throw new Error(`D2Coding: ${fontDir} missing (install fonts-naver-d2coding): ${e.message}`);
  }
  const ttc = names.filter((n) => /\.tt[cf]$/i.test(n)).sort();
  if (ttc.length === 0) throw new Error(`D2Coding: no font file in ${fontDir}`);
  return path.join(fontDir, ttc[0]);
}

// Offsets of the table directories of every face (a plain .ttf has one, at 0).
function faceOffsets(buf) {
  if (buf.toString('latin1', 0, 4) !== 'ttcf') return [0];
  const count = buf.readUInt32BE(8);
  return Array.from({ length: count }, (_, i) => buf.readUInt32BE(12 + 4 * i));
}

function tables(buf, dirOffset) {
  const numTables = buf.readUInt16BE(dirOffset + 4);
  const list = [];
  for (let i = 0; i < numTables; i++) {
    const at = dirOffset + 12 + 16 * i;
    list.push({
      tag: buf.toString('latin1', at, at + 4),
      checksum: buf.readUInt32BE(at + 4),
      offset: buf.readUInt32BE(at + 8),
      length: buf.readUInt32BE(at + 12),
    });
  }
  return list;
}

// The full name (name id 4) of a face, from its 'name' table (Windows, UTF-16BE).
function fullName(buf, dirOffset) {
  const name = tables(buf, dirOffset).find((t) => t.tag === 'name');
  if (!name) return '';
  const count = buf.readUInt16BE(name.offset + 2);
  const strings = name.offset + buf.readUInt16BE(name.offset + 4);
  for (let i = 0; i < count; i++) {
    const rec = name.offset + 6 + 12 * i;
    const platform = buf.readUInt16BE(rec);
    const nameId = buf.readUInt16BE(rec + 6);
    if (platform !== 3 || nameId !== 4) continue;
    const len = buf.readUInt16BE(rec + 8);
    const off = strings + buf.readUInt16BE(rec + 10);
    const bytes = Buffer.from(buf.subarray(off, off + len));
    return bytes.swap16().toString('utf16le');
  }
  return '';
}

// A stand-alone TrueType file of one face: its directory and its tables,
// each table copied to a 4-byte aligned offset.
function extractFace(buf, dirOffset) {
  const list = tables(buf, dirOffset);
  const head = 12 + 16 * list.length;
  let size = head;
  for (const t of list) size += (t.length + 3) & ~3;
  const out = Buffer.alloc(size);
  buf.copy(out, 0, dirOffset, dirOffset + 12);
  let at = head;
  list.forEach((t, i) => {
    const rec = 12 + 16 * i;
    out.write(t.tag, rec, 'latin1');
    out.writeUInt32BE(t.checksum, rec + 4);
    out.writeUInt32BE(at, rec + 8);
    out.writeUInt32BE(t.length, rec + 12);
    buf.copy(out, at, t.offset, t.offset + t.length);
    at += (t.length + 3) & ~3;
  });
  return out;
}

function main() {
  const source = findCollection();
  if (fs.existsSync(outFile) && fs.statSync(outFile).mtimeMs >= fs.statSync(source).mtimeMs) return;
  const buf = fs.readFileSync(source);
  const offsets = faceOffsets(buf);
  const regular = offsets.find((o) => fullName(buf, o) === 'D2Coding') ?? offsets[0];
  fs.mkdirSync(outDir, { recursive: true });
  const ttf = path.join(outDir, 'D2Coding.ttf');
  fs.writeFileSync(ttf, extractFace(buf, regular));
  try {
    execFileSync('woff2_compress', [ttf], { stdio: ['ignore', 'ignore', 'inherit'] });
  } catch (e) {
    throw new Error(`D2Coding: woff2_compress failed (install woff2): ${e.message}`);
  } finally {
    fs.rmSync(ttf, { force: true });
  }
  if (!fs.existsSync(outFile)) throw new Error('D2Coding: woff2_compress wrote nothing');
}

main();
