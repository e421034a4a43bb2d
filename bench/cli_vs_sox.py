#!/usr/bin/env python3
"""`sondrel` against peers doing the same job, whole processes, in one run, interleaved
(every round runs each tool once, in turn), optionally pinned to the same cores:

    --mode decode  `sondrel decode --raw` against sox's same conversion (float32, raw) and a
                   libsndfile reader (build/bin/sndfile_reader: sf_readf_float in 4096-frame
                   requests, split per channel)
    --mode peaks   `sondrel peaks` against `sox FILE -n stats`, and with --loudness
                   `sondrel loudness` against `ffmpeg -af ebur128=peak=true`
    --mode info    `sondrel info` against soxi and sndfile-info

Before each cold run the input is evicted (a fresh read-only descriptor, POSIX_FADV_DONTNEED)
and mincore must find none of it resident: a run that is not cold is not counted as cold
(the resident fraction found is printed). Warm runs read the file into the cache first. After
each sondrel run the file's residency is taken again: a cold pass should leave it cold and a
warm one cached ("left resident"). Median of --runs; peak RSS and page faults from
/usr/bin/time -v; MB/s is sondrel's (file bytes over its median), for comparing files.

    bench/cli_vs_sox.py [--mode decode] [--pin 8-11] [--runs 5] [--loudness] FILE...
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
import time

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
    """Wall seconds (measured here: /usr/bin/time resolves only 10 ms), peak RSS in MiB and
    page faults of one run."""
    start = time.perf_counter()
    out = subprocess.run(['/usr/bin/time', '-v'] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if out.returncode != 0:
        sys.exit('failed: %s\n%s' % (' '.join(argv), out.stderr))
    rss = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', out.stderr).group(1))
    faults = sum(int(x) for x in re.findall(r'(?:Major|Minor) \(.*\) page faults: (\d+)',
                                            out.stderr))
    return seconds, rss / 1024.0, faults


def tools_for(a, f):
    if a.mode == 'decode':
        return {
            'sondrel': [a.sondrel, 'decode', f, '--raw', '--quiet', '-o', '/dev/null'],
            'sox': ['sox', f, '-t', 'f32', '-e', 'floating-point', '/dev/null'],
            'libsndfile': [a.reader, f, '/dev/null'],
        }
    if a.mode == 'peaks':
        tools = {
            'sondrel': [a.sondrel, 'peaks', f, '--quiet'],
            'sox stats': ['sox', f, '-n', 'stats'],
        }
        if a.loudness:
            tools['sondrel loudness'] = [a.sondrel, 'loudness', f, '--quiet']
            tools['ffmpeg ebur128'] = ['ffmpeg', '-nostdin', '-v', 'error', '-i', f, '-af',
                                       'ebur128=peak=true', '-f', 'null', '-']
        return tools
    return {
        'sondrel': [a.sondrel, 'info', f],
        'soxi': ['soxi', f],
        'sndfile-info': ['sndfile-info', f],
    }


def measure(a, f, cache, tools):
    """One cache state of one file: medians per tool, sondrel's faults, RSS and residency."""
    pin = ['taskset', '-c', a.pin] if a.pin else []
    times = {name: [] for name in tools}
    faults, rss, left, not_cold, worst = [], [], [], 0, 0.0
    mib = os.path.getsize(f) / (1 << 20)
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
            t, r, n = timed(pin + argv)
            times[name].append(t)
            if name == 'sondrel':
                faults.append(n / mib)
                rss.append(r)
                left.append(resident_fraction(f))
    if any(not v for v in times.values()):
        return None, worst
    med = {name: statistics.median(v) for name, v in times.items()}
    return (med, statistics.median(faults), statistics.median(rss), max(left) if cache == 'cold'
            else min(left), not_cold), worst


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser()
    p.add_argument('--sondrel', default=os.path.join(here, 'build', 'bin', 'sondrel'))
    p.add_argument('--reader', default=os.path.join(here, 'build', 'bin', 'sndfile_reader'))
    p.add_argument('--mode', choices=('decode', 'peaks', 'info'), default='decode')
    p.add_argument('--pin', help='cores for every process (taskset -c), e.g. 8-11')
    p.add_argument('--loudness', action='store_true', help='peaks: the loudness pass too')
    p.add_argument('--cache', choices=('both', 'cold', 'warm'), default='both')
    p.add_argument('--runs', type=int, default=5)
    p.add_argument('files', nargs='+')
    a = p.parse_args()
    needed = ['/usr/bin/time'] + (['taskset'] if a.pin else [])
    needed += {'decode': ['sox'], 'peaks': ['sox'] + (['ffmpeg'] if a.loudness else []),
               'info': ['soxi', 'sndfile-info']}[a.mode]
    for tool in needed:
        if subprocess.run(['sh', '-c', 'command -v ' + tool], stdout=subprocess.DEVNULL).returncode:
            sys.exit('%s is missing: run scripts/setup.sh' % tool)
    peers = [n for n in tools_for(a, 'x') if n != 'sondrel']
    print('| file | cache | sondrel s | ' + ' | '.join('%s s' % n for n in peers) + ' | ' +
          ' | '.join('vs %s' % n for n in peers) +
          ' | sondrel MB/s | faults/MiB | peak MiB | left resident | not cold |')
    print('|---' * (9 + 2 * len(peers)) + '|')
    caches = ('cold', 'warm') if a.cache == 'both' else (a.cache,)
    for f in a.files:
        tools = tools_for(a, f)
        for cache in caches:
            result, worst = measure(a, f, cache, tools)
            if result is None:
                print('| %s | %s | no pass was cold (%.1f%% resident) |' % (
                    os.path.basename(f), cache, worst * 100))
                continue
            med, faults, rss, left, not_cold = result
            ours = med['sondrel']
            print('| %s (%d MB) | %s | %.4f | %s | %s | %.0f | %.2f | %.1f | %.2f%% | %d |' % (
                os.path.basename(f), os.path.getsize(f) // 1000000, cache, ours,
                ' | '.join('%.4f' % med[n] for n in peers),
                ' | '.join('%.2fx' % (med[n] / ours) for n in peers),
                os.path.getsize(f) / 1e6 / ours, faults, rss, left * 100, not_cold))


if __name__ == '__main__':
    main()
