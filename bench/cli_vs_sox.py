#!/usr/bin/env python3
"""`sondrel decode --raw` against sox's same conversion (float32, raw) and a libsndfile reader
(build/bin/sndfile_reader: sf_readf_float in 4096-frame requests, split per channel), whole
processes, in one run, the three interleaved. Before each cold run the input is evicted (a
fresh read-only descriptor, POSIX_FADV_DONTNEED) and mincore must find none of it resident:
a run that is not cold is not counted as cold (the resident fraction found is printed). Warm
runs read the file into the cache first. Median of --runs; peak RSS and page faults from
/usr/bin/time -v.

    bench/cli_vs_sox.py [--sondrel build/bin/sondrel] [--runs 5] FILE...
"""
import argparse
import ctypes
import ctypes.util
import mmap
import os
import re
import statistics
import subprocess
import sys

libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]


def resident_fraction(path):
    size = os.path.getsize(path)
    if size == 0:
        return 0.0
    with open(path, 'rb') as f:
        m = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_COPY)  # writable view, pages untouched
        try:
            pages = (size + mmap.PAGESIZE - 1) // mmap.PAGESIZE
            vec = ctypes.create_string_buffer(pages)
            buf = (ctypes.c_char * size).from_buffer(m)
            address = ctypes.addressof(buf)
            if libc.mincore(ctypes.c_void_p(address), size, vec) != 0:
                sys.exit('mincore failed: errno %d' % ctypes.get_errno())
            del buf
            return sum(b & 1 for b in vec.raw) / pages
        finally:
            m.close()


def evict(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    return resident_fraction(path)


def load(path):
    with open(path, 'rb') as f:
        while f.read(1 << 20):
            pass


def timed(argv):
    out = subprocess.run(['/usr/bin/time', '-v'] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit('failed: %s\n%s' % (' '.join(argv), out.stderr))
    wall = re.search(r'Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)', out.stderr)
    h, m, s = wall.groups()
    seconds = int(h or 0) * 3600 + int(m) * 60 + float(s)
    rss = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', out.stderr).group(1))
    faults = sum(int(x) for x in re.findall(r'(?:Major|Minor) \(.*\) page faults: (\d+)',
                                            out.stderr))
    return seconds, rss / 1024.0, faults


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser()
    p.add_argument('--sondrel', default=os.path.join(here, 'build', 'bin', 'sondrel'))
    p.add_argument('--reader', default=os.path.join(here, 'build', 'bin', 'sndfile_reader'))
    p.add_argument('--runs', type=int, default=5)
    p.add_argument('files', nargs='+')
    a = p.parse_args()
    for tool in ('sox', '/usr/bin/time'):
        if subprocess.run(['sh', '-c', 'command -v ' + tool], stdout=subprocess.DEVNULL).returncode:
            sys.exit('%s is missing: run scripts/setup.sh' % tool)
    print('| file | cache | sondrel s | sox s | libsndfile s | vs sox | vs libsndfile '
          '| sondrel faults/MiB | sondrel peak MiB | not cold |')
    print('|---|---|---|---|---|---|---|---|---|---|')
    for f in a.files:
        mib = os.path.getsize(f) / (1 << 20)
        tools = {
            'sondrel': [a.sondrel, 'decode', f, '--raw', '--quiet', '-o', '/dev/null'],
            'sox': ['sox', f, '-t', 'f32', '-e', 'floating-point', '/dev/null'],
            'libsndfile': [a.reader, f, '/dev/null'],
        }
        for cache in ('cold', 'warm'):
            times = {name: [] for name in tools}
            faults, rss, not_cold, worst = [], [], 0, 0.0
            for _ in range(a.runs):
                for name, argv in tools.items():
                    if cache == 'cold':
                        found = evict(f)
                        worst = max(worst, found)
                        if found > 0:
                            not_cold += 1
                            continue
                    else:
                        load(f)
                    t, r, n = timed(argv)
                    times[name].append(t)
                    if name == 'sondrel':
                        faults.append(n / mib)
                        rss.append(r)
            if any(not v for v in times.values()):
                print('| %s | %s | no pass was cold (%.1f%% resident) |' % (
                    os.path.basename(f), cache, worst * 100))
                continue
            med = {name: statistics.median(v) for name, v in times.items()}
            print('| %s (%d MB) | %s | %.3f | %.3f | %.3f | %.2fx | %.2fx | %.1f | %.1f | %d |' % (
                os.path.basename(f), os.path.getsize(f) // 1000000, cache, med['sondrel'],
                med['sox'], med['libsndfile'], med['sox'] / med['sondrel'],
                med['libsndfile'] / med['sondrel'], statistics.median(faults),
                statistics.median(rss), not_cold))


if __name__ == '__main__':
    main()
