// Gaps in the numbering of a split recording's parts: rec_1.ts and rec_3.ts chosen, rec_2.ts not.
//
// The parts of one recording share their name but for one number. As the program orders
// recordings (natural order), a number is a run of ASCII digits taken by its value, and letters
// compare with ASCII capitals folded; so REC_2.TS and rec_02.ts are part 2 of the same recording
// as rec_1.ts. The last run of digits in the name is the part number, and the text around it,
// folded, says which recording the part belongs to.
//
// A run longer than three digits is not taken for a part number: receivers that name recordings
// by date or time ("rec_20240105_1830.ts") would otherwise look as if hundreds of parts were
// missing between two separate recordings.
import { displayName } from './format.js';

const MAX_PART_DIGITS = 3;
// Names a warning about parts shows; the rest are counted.
export const MAX_NAMED_PARTS = 3;

const fold = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** { group, number, before, digits, after } of a part's file name, or null when it has no part number. */
export function partNumber(name) {
  const match = /^(.*?)(\d+)(\D*)$/.exec(name);
  if (!match || match[2].length > MAX_PART_DIGITS) return null;
  const [, before, digits, after] = match;
  return { group: `${fold(before)}\u0000${fold(after)}`, number: Number(digits), before, digits, after };
}

/** The names of the parts missing between the chosen parts of each recording, in order. */
export function missingParts(paths) {
  const groups = new Map();
  for (const path of paths) {
    const part = partNumber(displayName(path));
    if (!part) continue;
    if (!groups.has(part.group)) groups.set(part.group, []);
    groups.get(part.group).push(part);
  }
  const missing = [];
  for (const parts of groups.values()) {
    if (parts.length < 2) continue;
    parts.sort((a, b) => a.number - b.number);
    for (let k = 1; k < parts.length; k += 1) {
      const below = parts[k - 1];
      // The missing name is written like the part below it, zeros of its width included.
      for (let n = below.number + 1; n < parts[k].number; n += 1) {
        missing.push(`${below.before}${String(n).padStart(below.digits.length, '0')}${below.after}`);
      }
    }
  }
  return missing;
}
