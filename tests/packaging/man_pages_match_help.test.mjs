// Each program's manual page documents exactly the options its --help lists, and names the
// arguments of its usage line: an option added to --help and not to the page fails here until
// the page has it, and so does one dropped from --help but left on the page.
//
// ZELVAN_PROGRAMS: "name=path" pairs separated by "|"; ZELVAN_MAN_DIR: the folder of the
// pages' sources (NAME.1.in).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

const manDir = process.env.ZELVAN_MAN_DIR;
const programs = (process.env.ZELVAN_PROGRAMS ?? '').split('|').filter(Boolean).map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]);

// The option names in a line's option column, e.g. "  -o, --output DIR  the folder" gives -o and
// --output; "--output=DIR" gives --output.
function optionNames(text) {
  return [...text.matchAll(/(?<![\w-])--?[A-Za-z0-9][-A-Za-z0-9]*/g)].map((m) => m[0]);
}

// Options listed by --help: the lines that start, after blanks, with a dash.
export function helpOptions(help) {
  const names = help.split('\n')
    .filter((line) => /^\s+-/.test(line))
    .flatMap((line) => optionNames(line.trim().split(/\s{2,}/)[0]));
  return [...new Set(names)].sort();
}

// The page's text without roff's font changes and escapes.
function plainRoff(text) {
  return text.replace(/\\f[BIRP]/g, '').replace(/\\-/g, '-').replace(/\\\(.{2}/g, ' ').replace(/"/g, '');
}

function section(page, name) {
  const lines = page.split('\n');
  const start = lines.findIndex((line) => new RegExp(`^\\.SH "?${name}"?\\s*$`).test(line));
  if (start < 0) return [];
  const end = lines.findIndex((line, k) => k > start && line.startsWith('.SH'));
  return lines.slice(start + 1, end < 0 ? undefined : end);
}

// Options the page documents: the tag line after each .TP under OPTIONS, macro name left out.
export function pageOptions(page) {
  const lines = section(page, 'OPTIONS');
  const names = lines.flatMap((line, k) => (k > 0 && lines[k - 1].trim() === '.TP'
    ? optionNames(plainRoff(line).replace(/^\.[A-Z]+\s*/, ''))
    : []));
  return [...new Set(names)].sort();
}

// Words in capitals on the usage line (DIR, OUTPUT_DIR, RECORDING).
function usageArguments(help) {
  const usage = help.split('\n').find((line) => line.startsWith('Usage:')) ?? '';
  return [...new Set(usage.match(/\b[A-Z][A-Z0-9_]+\b/g) ?? [])].filter((word) => word !== 'Usage');
}

function runHelp(path) {
  const env = { ...process.env };
  // A window program that does not know --help must not open a window here.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return spawnSync(path, ['--help'], { env, encoding: 'utf8', timeout: 30_000 });
}

test('the option column is read the way --help writes it', () => {
  const help = 'Usage: x [--a] -o DIR\n\nOptions:\n  -o, --output DIR   the folder\n      --events     print -n things\n'
    + '                   more about --events and --not-this\n  --lang=LANG  the language\n';
  assert.deepEqual(helpOptions(help), ['--events', '--lang', '--output', '-o']);
  const page = '.SH OPTIONS\n.TP\n.BR \\-o ", " \\-\\-output " \\fIDIR\\fR"\nText with \\-\\-not\\-this.\n.TP\n'
    + '.B \\-\\-events\nMore.\n.SH EXIT STATUS\n.TP\n.B \\-1\n';
  assert.deepEqual(pageOptions(page), ['--events', '--output', '-o']);
});

describe('manual pages and --help', { skip: !manDir || programs.length === 0 ? 'ZELVAN_MAN_DIR / ZELVAN_PROGRAMS not set' : false }, () => {
  for (const [name, path] of programs) {
    test(name, (t) => {
      const pageFile = join(manDir, `${name}.1.in`);
      const page = readFileSync(pageFile, 'utf8');
      const run = runHelp(path);
      if (run.status !== 0) {
        // The program has no --help: then it has no options to document either.
        t.diagnostic(`${name} --help exited ${run.status}; checking that the page lists no options`);
        assert.deepEqual(pageOptions(page), [], `${pageFile} documents options that ${name} does not have`);
        return;
      }
      const fromHelp = helpOptions(run.stdout);
      const onPage = pageOptions(page);
      assert.ok(fromHelp.length > 0, `no options found in ${name} --help:\n${run.stdout}`);
      const undocumented = fromHelp.filter((option) => !onPage.includes(option));
      assert.deepEqual(undocumented, [],
        `${name} --help lists ${undocumented.join(', ')}, which ${pageFile} does not document: add a .TP entry under OPTIONS`);
      const stale = onPage.filter((option) => !fromHelp.includes(option));
      assert.deepEqual(stale, [], `${pageFile} documents ${stale.join(', ')}, which ${name} --help no longer lists`);
      const synopsis = plainRoff(section(page, 'SYNOPSIS').join('\n'));
      const missing = usageArguments(run.stdout).filter((word) => !synopsis.includes(word));
      assert.deepEqual(missing, [], `the usage line of ${name} names ${missing.join(', ')}, missing from the SYNOPSIS of ${pageFile}`);
    });
  }
});
