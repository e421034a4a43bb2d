#!/usr/bin/env python3
"""`sondrel loudness` against `ffmpeg -af ebur128=peak=true`, whole processes, warm (each file
read once before the runs), the runs of the two interleaved; the median wall time and the peak
resident memory of each, and the ratio (ffmpeg's time over ours). Memory is also measured on a
take a tenth as long with the same layout: flat means the same.

    bench/loudness_vs_ffmpeg.py [STEREO_MINUTES [EIGHT_CHANNEL_MINUTES [RUNS]]]
        defaults 10, 60, 3: a 24-bit stereo file and a 24-bit 8-channel file at 48 kHz (an
        hour of 8 channels is 4.1 GB, made in a temporary folder and removed at the end)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SONDREL = os.path.join(os.path.dirname(HERE), 'build', 'bin', 'sondrel')


def make(path, channels, minutes):
    # Pink noise under a slow tremolo: loudness that moves, content up to the top of the band.
    subprocess.run(['sox', '-n', '-r', '48000', '-b', '24', '-c', str(channels), path, 'synth',
                    str(int(minutes * 60)), 'pinknoise', 'tremolo', '0.1', '50', 'gain', '-12'],
                   check=True)


def timed(argv):
    """Wall seconds and peak resident KiB of one whole process (GNU time)."""
    out = subprocess.run(['/usr/bin/time', '-f', '%e %M'] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    wall, rss = out.stderr.strip().splitlines()[-1].split()
    return float(wall), int(rss)


def commands(path):
    return (('sondrel', [SONDREL, 'loudness', '--quiet', path]),
            ('ffmpeg', ['ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-af',
                        'ebur128=peak=true', '-f', 'null', '-']))


def measure(path, runs):
    for _, argv in commands(path):  # warm: the file in the system's cache
        timed(argv)
    times = {name: [] for name, _ in commands(path)}
    rss = {}
    for _ in range(runs):
        for name, argv in commands(path):
            wall, kib = timed(argv)
            times[name].append(wall)
            rss[name] = max(rss.get(name, 0), kib)
    return {name: statistics.median(t) for name, t in times.items()}, rss


def main():
    stereo = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    eight = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix='sondrel-loudness-bench-')
    try:
        print('whole processes, warm, median of %d runs interleaved (ratio: ffmpeg over sondrel)'
              % runs)
        for label, channels, minutes in (('24-bit stereo', 2, stereo),
                                         ('24-bit 8 channels', 8, eight)):
            path = os.path.join(work, '%d.wav' % channels)
            short = os.path.join(work, '%d-short.wav' % channels)
            make(path, channels, minutes)
            make(short, channels, minutes / 10)
            times, rss = measure(path, runs)
            _, rss_short = measure(short, 1)
            # The decode alone, for what of the memory is the host's decode path (the block
            # cache) rather than the meter.
            decodes = [timed([SONDREL, 'decode', '--raw', '--quiet', p, '-o', os.devnull])[1]
                       for p in (path, short)]
            print('%s, %g min: sondrel %.2f s, ffmpeg %.2f s, ratio %.2fx; peak RSS sondrel '
                  '%d MiB (%d MiB at %g min; decode alone %d and %d MiB), ffmpeg %d MiB' % (
                      label, minutes, times['sondrel'], times['ffmpeg'],
                      times['ffmpeg'] / times['sondrel'], rss['sondrel'] >> 10,
                      rss_short['sondrel'] >> 10, minutes / 10, decodes[0] >> 10,
                      decodes[1] >> 10, rss['ffmpeg'] >> 10))
            os.remove(path)
            os.remove(short)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
