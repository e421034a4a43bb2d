#!/usr/bin/env python3
"""`sondrel decode --raw` against sox's same conversion (float32, raw), whole process, in one
run: the input's page cache evicted before each cold run (posix_fadvise DONTNEED), kept for the
warm ones. Best of --runs; peak RSS from /usr/bin/time -v.

    bench/cli_vs_sox.py [--sondrel build/bin/sondrel] [--runs 3] FILE...
"""
import argparse
import os
import re
import subprocess
import sys


def evict(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed(argv):
    out = subprocess.run(['/usr/bin/time', '-v'] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit('failed: %s\n%s' % (' '.join(argv), out.stderr))
    wall = re.search(r'Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)', out.stderr)
    h, m, s = wall.groups()
    seconds = int(h or 0) * 3600 + int(m) * 60 + float(s)
    rss = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', out.stderr).group(1))
    return seconds, rss / 1024.0


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser()
    p.add_argument('--sondrel', default=os.path.join(here, 'build', 'bin', 'sondrel'))
    p.add_argument('--runs', type=int, default=3)
    p.add_argument('files', nargs='+')
    a = p.parse_args()
    print('| file | cache | sondrel s | sox s | ratio (sox/sondrel) | sondrel peak MiB | sox peak MiB |')
    print('|---|---|---|---|---|---|---|')
    for f in a.files:
        ours = [a.sondrel, 'decode', f, '--raw', '--quiet', '-o', '/dev/null']
        peer = ['sox', f, '-t', 'f32', '-e', 'floating-point', '/dev/null']
        for cache in ('cold', 'warm'):
            best = {}
            for _ in range(a.runs):
                for name, argv in (('ours', ours), ('sox', peer)):
                    if cache == 'cold':
                        evict(f)
                    else:
                        timed(argv)  # the file is in the page cache
                    t, rss = timed(argv)
                    if name not in best or t < best[name][0]:
                        best[name] = (t, rss)
            (t1, r1), (t2, r2) = best['ours'], best['sox']
            print('| %s (%d MB) | %s | %.3f | %.3f | %.2fx | %.1f | %.1f |' % (
                os.path.basename(f), os.path.getsize(f) // 1000000, cache, t1, t2, t2 / t1, r1, r2))


if __name__ == '__main__':
    main()
