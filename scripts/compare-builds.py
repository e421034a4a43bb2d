#!/usr/bin/env python3
"""Runs the Linux build's `sondrel` and the Windows build's `sondrel.exe` (under Wine) on the
same sample files and compares what they print and write.

    scripts/compare-builds.py [--linux build] [--windows build-windows]

Commands that a build does not list in `sondrel help` yet are skipped with a note. The
output of `describe` and `info`, and the decoded floats of uncompressed files (RIFF, RF64 and
BW64 files, and recordings never finalized), with `loudness --json` of those files and the
bext chunk `loudness --write-bext` writes, must be the same byte for byte; otherwise the
script fails. Compressed files are decoded by a different codec manager on each side (ours
on Linux, Wine's msacm32 and its codecs under Wine), so for them the script measures how far
the two decodes lie apart and reports it, without failing;
GSM 6.10, which both sides decode with the same arithmetic, must be the same too (MPEG audio
differs by a rounding step or two: Wine carries its own build of libmpg123).
"""
import argparse
import array
import math
import os
import shutil
import subprocess
import sys
import tempfile

# name, tool recipe ({out} the output path), decoded by a different codec on each side
# (differences reported, not failed)
SAMPLES = [
    ('pcm16_stereo.wav', 'sox -n -r 48000 -c 2 -b 16 {out} synth 1.5 sine 440 sine 660 gain -3', False),
    ('pcm8_mono.wav', 'sox -n -r 22050 -c 1 -b 8 -e unsigned-integer {out} synth 1 sine 300', False),
    ('pcm24_stereo.wav', 'sox -n -r 96000 -c 2 -b 24 {out} synth 1 sine 1000 sine 3000', False),
    ('pcm32_mono.wav', 'sox -n -r 44100 -c 1 -b 32 -e signed-integer {out} synth 1 sine 50', False),
    ('float32_stereo.wav', 'sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 1 sine 440 sine 441', False),
    ('float64_mono.wav', 'sox -n -r 8000 -c 1 -b 64 -e floating-point {out} synth 1 sine 440', False),
    ('pcm16_6ch.wav', 'sox -n -r 48000 -c 6 -b 16 {out} synth 0.5 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600', False),
    ('msadpcm_stereo.wav', 'sox -n -r 44100 -c 2 -e ms-adpcm {out} synth 2 sine 440 sine 660 gain -3', True),
    ('msadpcm_mono.wav', 'sox -n -r 22050 -c 1 -e ms-adpcm {out} synth 2 pinknoise gain -6', True),
    ('ima_stereo.wav', 'sox -n -r 44100 -c 2 -e ima-adpcm {out} synth 2 sine 440 sine 660 gain -3', True),
    ('ima_mono.wav', 'sox -n -r 22050 -c 1 -e ima-adpcm {out} synth 2 pinknoise gain -6', True),
    ('alaw_stereo.wav', 'sox -n -r 8000 -c 2 -e a-law {out} synth 2 sine 440 sine 660', True),
    ('ulaw_mono.wav', 'sox -n -r 8000 -c 1 -e u-law {out} synth 2 pinknoise', True),
    ('ffmpeg_msadpcm_stereo.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=1.3 -ac 2 -c:a adpcm_ms {out}', True),
    ('ffmpeg_ima_mono_8192.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=1.3 -c:a adpcm_ima_wav -block_size 8192 {out}', True),
    # GSM 6.10 decodes bit for bit alike on both sides (the same libgsm arithmetic).
    ('gsm_mono.wav', 'sox -n -r 8000 -c 1 -e gsm-full-rate {out} synth 2 sine 300-3000 gain -3', False),
    ('sndfile_gsm_mono.wav', 'sndfile-convert -gsm610 {pcm16_mono_8k} {out}', False),
    ('ffmpeg_mp3_stereo.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a libmp3lame -b:a 128k -f wav {out}', True),
    # VBR: ffmpeg stores a byte rate of 0; the length comes from the fact chunk.
    ('ffmpeg_mp3_vbr_stereo.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a libmp3lame -q:a 4 -f wav {out}', True),
    # RF64, as ffmpeg and libsndfile write it.
    ('ffmpeg_rf64_stereo.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a pcm_s24le -rf64 always {out}', False),
    ('sndfile_rf64_mono.rf64', 'sndfile-convert -pcm24 {pcm16_mono_8k} {out}', False),
    ('ffmpeg_mp2_stereo.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:a mp2 -b:a 192k -f wav {out}', True),
    # Made from a sample above ({work} its folder): the same RF64 bytes signed BW64, and
    # recordings never finalized (RIFF and data sizes, or ds64's, left at 0).
    ('bw64_stereo.wav', lambda out, work: resigned(os.path.join(work, 'ffmpeg_rf64_stereo.wav'), out, b'BW64'), False),
    ('never_finalized_stereo.wav', lambda out, work: never_finalized(os.path.join(work, 'pcm16_stereo.wav'), out), False),
    ('never_finalized_rf64.wav', lambda out, work: never_finalized(os.path.join(work, 'ffmpeg_rf64_stereo.wav'), out), False),
]


def chunks(data):
    """The top-level chunks of a RIFF, RF64 or BW64 WAVE file: (id, offset of the data,
    size). A 32-bit size of 0xFFFFFFFF in an RF64 or BW64 file takes the data size of its
    ds64 chunk for the data chunk."""
    wide = data[:4] in (b'RF64', b'BW64')
    ds64_data = None
    at = 12
    while at + 8 <= len(data):
        cid = data[at:at + 4]
        size = int.from_bytes(data[at + 4:at + 8], 'little')
        if wide and cid == b'ds64' and size >= 24:
            ds64_data = int.from_bytes(data[at + 16:at + 24], 'little')
        if wide and cid == b'data' and size == 0xFFFFFFFF and ds64_data is not None:
            size = ds64_data
        yield cid, at + 8, size
        at += 8 + size + (size & 1)


def resigned(source, out, form):
    """A copy of `source` under another form signature (RF64 as BW64)."""
    if not os.path.exists(source):
        return False
    data = bytearray(open(source, 'rb').read())
    data[:4] = form
    open(out, 'wb').write(data)
    return True


def never_finalized(source, out):
    """A copy of `source` as a recorder that lost power leaves it: its form and data sizes
    (ds64's for RF64) left at 0, the audio after the data header."""
    if not os.path.exists(source):
        return False
    data = bytearray(open(source, 'rb').read())
    if data[:4] == b'RIFF':
        data[4:8] = bytes(4)
        for cid, at, _ in chunks(bytes(data)):
            if cid == b'data':
                data[at - 4:at] = bytes(4)
                break
    else:
        data[20:44] = bytes(24)  # ds64: RIFF size, data size, sample count
    open(out, 'wb').write(data)
    return True


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def commands_of(program):
    """The commands a build lists in `sondrel help`."""
    out = run(program + ['help']).stdout.decode('utf-8', 'replace')
    names = set()
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == 'sondrel':
            names.add(words[1])
    return names


def floats(path):
    """The samples of a decoded float WAVE file (the data chunk's floats)."""
    data = open(path, 'rb').read()
    for cid, at, size in chunks(data):
        if cid == b'data':
            samples = array.array('f')
            end = min(at + size, len(data))
            samples.frombytes(data[at:end - (end - at) % 4])
            return samples
    return array.array('f')


def difference(a, b):
    """Samples that differ, the largest difference (in 16-bit steps) and the RMS difference."""
    n = min(len(a), len(b))
    differing = sum(1 for i in range(n) if a[i] != b[i]) + abs(len(a) - len(b))
    largest = max((abs(a[i] - b[i]) for i in range(n)), default=0.0)
    rms = math.sqrt(sum((a[i] - b[i]) ** 2 for i in range(n)) / n) if n else 0.0
    return differing, largest * 32768, rms * 32768


def probe_lines(program):
    out = run(program).stdout.decode('ascii', 'replace')
    cases = {}
    for line in out.splitlines():
        words = line.split()
        if words:
            cases[words[0]] = words[1:]
    return cases


def peer_decode(path):
    """The decode of a probe input by the tool that the real codec matches bit for bit:
    ffmpeg for MS ADPCM, sox for IMA ADPCM and G.711 (None when the tool refuses)."""
    out = path + '.raw'
    name = os.path.basename(path)
    if name.startswith('msadpcm'):
        argv = ['ffmpeg', '-nostdin', '-v', 'quiet', '-y', '-i', path, '-f', 's16le', out]
    else:
        argv = ['sox', '-D', path, '-t', 'raw', '-e', 'signed-integer', '-b', '16', out]
    if shutil.which(argv[0]) is None or run(argv).returncode != 0 or not os.path.exists(out):
        return None
    return array.array('h', open(out, 'rb').read())


def agreement(x, y):
    """How many of the samples that both hold are equal."""
    n = min(len(x), len(y))
    return sum(1 for i in range(n) if x[i] == y[i]), n


def compare_codecs(linux, windows, work):
    """The codec manager's answers to acm_probe's inputs: ours against Wine's. Differences are
    reported with their size and set against a peer decoder; they are the system's
    behaviour, not a failure of ours."""
    inputs = os.path.join(work, 'probe-inputs')
    os.makedirs(inputs, exist_ok=True)
    # Files for the probe's GSM and MPEG stream cases.
    media = os.path.join(work, 'probe-media')
    os.makedirs(media, exist_ok=True)
    for name, recipe in (
            ('gsm.wav', 'sox -n -r 8000 -c 1 -e gsm-full-rate {out} synth 3 sine 440 gain -3'),
            ('mp3.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 -c:a libmp3lame -b:a 128k -f wav {out}'),
            ('mp2.wav', 'ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:a mp2 -b:a 192k -f wav {out}')):
        run(recipe.replace('{out}', os.path.join(media, name)).split())
    ours = probe_lines(linux + ['--media', media, inputs])
    wines = probe_lines(windows + ['--media', media])
    agreeing = 0
    for name in sorted(set(ours) | set(wines)):
        a, b = ours.get(name), wines.get(name)
        if a == b:
            agreeing += 1
            continue
        if a is None or b is None:
            print('codecs     %s: only in the %s build' % (name, 'Linux' if b is None else 'Windows'))
            continue
        if len(a) == 4 and len(b) == 4 and a[0] == b[0] and (a[3].startswith('#') or
                                                              b[3].startswith('#')):
            # Long outputs are printed as their length and hash.
            print('codecs     %s: ours %s bytes (%s), Wine %s bytes (%s)' % (name, a[2], a[3], b[2], b[3]))
        elif len(a) == 4 and len(b) == 4 and a[0] == b[0]:
            x = array.array('h', bytes.fromhex(a[3]))
            y = array.array('h', bytes.fromhex(b[3]))
            n = min(len(x), len(y))
            differing = sum(1 for i in range(n) if x[i] != y[i]) + abs(len(x) - len(y))
            largest = max((abs(x[i] - y[i]) for i in range(n)), default=0)
            print('codecs     %s: %d of %d samples differ (ours %d, Wine %d), largest by %d%s' % (
                name, differing, max(len(x), len(y)), len(x), len(y), largest,
                '' if a[0] == '0' else ', both answering %s' % a[0]))
            peer = peer_decode(os.path.join(inputs, name.replace('/', '_') + '.wav'))
            if peer is not None:
                tool = 'ffmpeg' if name.startswith('msadpcm') else 'sox'
                (o, n1), (w, n2) = agreement(x, peer), agreement(y, peer)
                print('             %s agrees with ours on %d of %d, with Wine on %d of %d' % (
                    tool, o, n1, w, n2))
        else:
            def shown(v):
                return ' '.join(w if len(w) <= 16 else w[:16] + '...' for w in v)
            print('codecs     %s: ours "%s", Wine "%s"' % (name, shown(a), shown(b)))
    print('codecs     %d of %d codec manager cases agree' % (agreeing, len(set(ours) | set(wines))))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser()
    parser.add_argument('--linux', default=os.path.join(root, 'build'))
    parser.add_argument('--windows', default=os.path.join(root, 'build-windows'))
    args = parser.parse_args()

    linux = [os.path.join(args.linux, 'bin', 'sondrel')]
    windows = [os.path.join(args.windows, 'wine-run'), os.path.join(args.windows, 'bin', 'sondrel.exe')]
    for program in (linux, windows):
        if not all(os.path.exists(p) for p in program):
            sys.exit('compare-builds: %s is not built' % program[-1])
    for tool in ('sox',):
        if shutil.which(tool) is None:
            sys.exit('compare-builds: %s is not installed: run scripts/setup.sh' % tool)

    both = commands_of(linux) & commands_of(windows)
    failures = []
    work = tempfile.mkdtemp(prefix='sondrel-compare-')
    try:
        def same(label, argv, with_errors=False):
            a, b = run(linux + argv), run(windows + argv)
            if (a.returncode, a.stdout) != (b.returncode, b.stdout) or (
                    with_errors and a.stderr != b.stderr):
                failures.append(label)
                print('DIFFERENT  %s (exit %d/%d)' % (label, a.returncode, b.returncode))
            else:
                print('same       %s' % label)

        for argv in (['describe'], ['describe', '--json']):
            same(' '.join(argv), argv)
        if 'info' in both:
            # Refusals: the same exit status and the same message.
            garbage = os.path.join(work, 'not-a-wave.wav')
            with open(garbage, 'wb') as f:
                f.write(b'RIFF\x04\x00\x00\x00JUNK' + bytes(range(256)))
            same('info (not a WAVE file)', ['info', garbage], with_errors=True)
            same('info (no such file)', ['info', os.path.join(work, 'missing.wav')], with_errors=True)

        for name, recipe, compressed in SAMPLES:
            path = os.path.join(work, name)
            if not callable(recipe) and '{pcm16_mono_8k}' in recipe:
                source = os.path.join(work, 'pcm16_mono_8k.wav')
                run(['sox', '-n', '-r', '8000', '-c', '1', '-b', '16', source, 'synth', '2',
                     'sine', '300-3000', 'gain', '-3'])
                recipe = recipe.replace('{pcm16_mono_8k}', source)
            made = recipe(path, work) if callable(recipe) else \
                run(recipe.replace('{out}', path).split()).returncode == 0
            if not made:
                failures.append('making ' + name)
                continue
            if 'info' in both:
                same('info ' + name, ['info', path])
                same('info --json ' + name, ['info', path, '--json'])
            if 'check' in both and not compressed:
                # Every measure a delivery is judged by, to the same figures on both builds.
                same('check --json ' + name, ['check', path, '--spec', 'ebu-r128', '--json'])
            # Loudness is our own arithmetic on both sides: the same figures, to the hundredth
            # (compressed files decode differently, see above).
            if 'loudness' in both and not compressed:
                same('loudness --json ' + name, ['loudness', path, '--json'])
            if 'decode' not in both:
                continue
            outputs = []
            for side, program in (('linux', linux), ('windows', windows)):
                out = os.path.join(work, '%s.%s.f32.wav' % (name, side))
                status = run(program + ['decode', path, '-o', out]).returncode
                outputs.append(out if status == 0 and os.path.exists(out) else None)
            if None in outputs:
                failures.append('decode ' + name)
                print('FAILED     decode %s (linux %s, windows %s)' % (
                    name, 'ok' if outputs[0] else 'failed', 'ok' if outputs[1] else 'failed'))
                continue
            if name in ('pcm16_stereo.wav', 'msadpcm_stereo.wav'):
                same('decode --raw -o - ' + name, ['decode', path, '--raw', '-o', '-'])
            a, b = open(outputs[0], 'rb').read(), open(outputs[1], 'rb').read()
            if a == b:
                print('same       decode %s (%d bytes)' % (name, len(a)))
                continue
            differing, largest, rms = difference(floats(outputs[0]), floats(outputs[1]))
            line = 'decode %s: %d of %d samples differ, largest %.2f and RMS %.3f (16-bit steps)' % (
                name, differing, len(floats(outputs[0])), largest, rms)
            if compressed:
                print('codecs     ' + line)
            else:
                failures.append('decode ' + name)
                print('DIFFERENT  ' + line)
        # Names beyond ASCII, in and out: the Windows build passes them on as UTF-16.
        if 'decode' in both and os.path.exists(os.path.join(work, 'pcm16_stereo.wav')):
            named = os.path.join(work, 't\u00f6n \u00fc.wav')
            shutil.copy(os.path.join(work, 'pcm16_stereo.wav'), named)
            outs = [os.path.join(work, '\u00f6ut.%s.wav' % side) for side in ('linux', 'windows')]
            statuses = [run(p + ['decode', named, '-o', o]).returncode
                        for p, o in ((linux, outs[0]), (windows, outs[1]))]
            if statuses == [0, 0] and all(os.path.exists(o) for o in outs) and \
                    open(outs[0], 'rb').read() == open(outs[1], 'rb').read():
                print('same       decode with names beyond ASCII')
            else:
                failures.append('decode with names beyond ASCII')
                print('DIFFERENT  decode with names beyond ASCII (exit %s)' % statuses)
        # The bext chunk that --write-bext writes: the same bytes from both builds.
        source = os.path.join(work, 'pcm24_stereo.wav')
        if 'loudness' in both and os.path.exists(source):
            copies = [os.path.join(work, 'bext.%s.wav' % side) for side in ('linux', 'windows')]
            statuses = []
            for program, copy in ((linux, copies[0]), (windows, copies[1])):
                shutil.copy(source, copy)
                statuses.append(run(program + ['loudness', '--write-bext', copy]).returncode)
            if statuses == [0, 0] and open(copies[0], 'rb').read() == open(copies[1], 'rb').read():
                print('same       loudness --write-bext')
            else:
                failures.append('loudness --write-bext')
                print('DIFFERENT  loudness --write-bext (exit %s)' % statuses)
        probes = (os.path.join(args.linux, 'bin', 'acm_probe'),
                  os.path.join(args.windows, 'bin', 'acm_probe.exe'))
        if all(os.path.exists(p) for p in probes):
            compare_codecs([probes[0]], windows[:1] + [probes[1]], work)
        for command in ('info', 'decode'):
            if command not in both:
                print('skipped    %s: not in both builds yet' % command)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print('compare-builds: the builds differ: ' + ', '.join(failures))
        return 1
    print('compare-builds: the builds agree')
    return 0


if __name__ == '__main__':
    sys.exit(main())
