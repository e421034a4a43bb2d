#!/usr/bin/env python3
"""One line of scripts/mutants.txt, for scripts/mutants.sh.

  mutants_apply.py field N LINE      prints field N: 1 label, 2 file, 3 pattern, 4 replacement,
                                     5 why it cannot be killed
  mutants_apply.py apply LINE ROOT   puts the mutant into the tree at ROOT; exit 3 when the
                                     pattern is not in its file exactly once

Fields are separated by " | " (a space, a bar, a space: C++'s "||" never is one); in the
pattern and the replacement \\n stands for a line break, and a replacement of "" is empty.
"""
import sys


def fields(line):
    parts = line.rstrip('\n').split(' | ')
    if len(parts) < 4:
        sys.exit('mutants: not a mutant line: ' + line)
    parts += [''] * (5 - len(parts))
    label, path, pattern, replacement, why = parts[:5]
    replacement = '' if replacement.strip() == '""' else replacement
    unescape = lambda s: s.replace('\\n', '\n')
    return label.strip(), path.strip(), unescape(pattern), unescape(replacement), why.strip()


def main():
    what, line = sys.argv[1], sys.argv[2]
    if what == 'field':
        print(fields(line)[int(sys.argv[3]) - 1].replace('\n', '\\n'))
        return
    _, path, pattern, replacement, _ = fields(line)
    target = sys.argv[3] + '/' + path
    text = open(target).read()
    if text.count(pattern) != 1:
        sys.exit(3)
    open(target, 'w').write(text.replace(pattern, replacement))


main()
