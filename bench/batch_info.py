#!/usr/bin/env python3
"""Batches of small files: one `sondrel info --json` call over a folder of 1000 files against
one `soxi` call and one `sndfile-info` call over the same files, whole processes, in one run,
interleaved, warm (the files read into the cache first), median of --runs. Two batches: 1000
files of 40 KB (sox, 0.2 s of 16-bit stereo) and 1000 real takes (bext with coding history,
iXML, 1 s of 24-bit stereo at 48 kHz). Then the default -j under a CPU affinity of 4 CPUs
(taskset -c 0-3) against -j 4 given, and `peaks` peak memory there.

    bench/batch_info.py [--sondrel build/bin/sondrel] [--runs 7] [--files 1000]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def le(fmt, *v):
    return struct.pack('<' + fmt, *v)


def chunk(cid, data):
    return cid + le('I', len(data)) + data + (b'\0' if len(data) & 1 else b'')


def real_take(scene, take):
    rate, channels, width = 48000, 2, 3
    fmt = le('HHIIHH', 1, channels, rate, rate * channels * width, channels * width, 24)
    bext = (b'Scene %d take %d' % (scene, take)).ljust(256, b'\0') + b'FieldRec'.ljust(32, b'\0')
    bext += b'USREC0000000001'.ljust(32, b'\0') + b'2026-12-31' + b'13:45:10'
    bext += le('Q', 3600 * rate) + le('H', 1) + bytes(64) + bytes(190)
    bext += b'A=PCM,F=48000,W=24,M=stereo,T=FieldRec\r\n'
    ixml = ('<?xml version="1.0" encoding="UTF-8"?><BWFXML><PROJECT>Bench</PROJECT>'
            '<SCENE>%d</SCENE><TAKE>%d</TAKE><TAPE>T1</TAPE><SPEED><TIMECODE_RATE>25/1'
            '</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED><TRACK_LIST>'
            '<TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom'
            '</NAME></TRACK><TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Lav</NAME></TRACK>'
            '</TRACK_LIST></BWFXML>' % (scene, take)).encode()
    frame = bytes(range(6))
    data = frame * rate
    body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'bext', bext) + chunk(b'iXML', ixml)
    body += chunk(b'data', data)
    return b'RIFF' + le('I', len(body)) + body


def make_batches(root, count):
    small = os.path.join(root, 'small')
    takes = os.path.join(root, 'takes')
    os.makedirs(small)
    os.makedirs(takes)
    one = os.path.join(root, 'one.wav')
    subprocess.run(['sox', '-n', '-r', '48000', '-c', '2', '-b', '16', one, 'synth', '0.2',
                    'sine', '440', 'vol', '0.5'], check=True)
    with open(one, 'rb') as f:
        small_bytes = f.read()
    for i in range(count):
        with open(os.path.join(small, 'f%04d.wav' % i), 'wb') as f:
            f.write(small_bytes)
        with open(os.path.join(takes, 'S%02dT%03d.wav' % (i // 100, i % 100)), 'wb') as f:
            f.write(real_take(i // 100, i % 100))
    return small, takes


def warm(folder):
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), 'rb') as f:
            f.read()


def wall(argv):
    start = time.perf_counter()
    out = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if out.returncode != 0:
        sys.exit('failed (%d): %s' % (out.returncode, ' '.join(argv[:4])))
    return took


def peak_mib(argv):
    out = subprocess.run(['/usr/bin/time', '-f', '%M'] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return int(out.stderr.strip().splitlines()[-1]) / 1024.0


def medians(tools, runs):
    times = {name: [] for name in tools}
    for _ in range(runs):
        for name, argv in tools.items():
            times[name].append(wall(argv))
    return {name: statistics.median(v) for name, v in times.items()}


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser()
    p.add_argument('--sondrel', default=os.path.join(here, 'build', 'bin', 'sondrel'))
    p.add_argument('--runs', type=int, default=7)
    p.add_argument('--files', type=int, default=1000)
    a = p.parse_args()
    for tool in ('sox', 'soxi', 'sndfile-info', 'taskset', '/usr/bin/time'):
        if shutil.which(tool) is None:
            sys.exit('%s is missing: run scripts/setup.sh' % tool)
    root = tempfile.mkdtemp(prefix='sondrel-batch-')
    try:
        small, takes = make_batches(root, a.files)
        print('| batch | sondrel s (default -j) | sondrel -j 1 s | soxi s | sndfile-info s '
              '| vs soxi | vs sndfile-info |')
        print('|---|---|---|---|---|---|---|')
        for label, folder in (('%d x 40 KB' % a.files, small),
                              ('%d real takes' % a.files, takes)):
            warm(folder)
            files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
            med = medians({
                'sondrel': [a.sondrel, 'info', '--json', folder],
                'one': [a.sondrel, 'info', '--json', '-j', '1', folder],
                'soxi': ['soxi'] + files,
                'sndfile': ['sndfile-info'] + files,
            }, a.runs)
            print('| %s | %.4f | %.4f | %.4f | %.4f | %.2fx | %.2fx |' % (
                label, med['sondrel'], med['one'], med['soxi'], med['sndfile'],
                med['soxi'] / med['sondrel'], med['sndfile'] / med['sondrel']))
        cpus = ['taskset', '-c', '0-3']
        med = medians({
            'default': cpus + [a.sondrel, 'info', '--json', small],
            'four': cpus + [a.sondrel, 'info', '--json', '-j', '4', small],
        }, a.runs)
        print('\ntaskset -c 0-3, %d x 40 KB: info default -j %.4f s, -j 4 %.4f s (%.2fx); '
              'peaks peak memory default -j %.1f MiB, -j 4 %.1f MiB' % (
                  a.files, med['default'], med['four'], med['four'] / med['default'],
                  peak_mib(cpus + [a.sondrel, 'peaks', '--quiet', takes]),
                  peak_mib(cpus + [a.sondrel, 'peaks', '--quiet', '-j', '4', takes])))
    finally:
        shutil.rmtree(root)


if __name__ == '__main__':
    main()
