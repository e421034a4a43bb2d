#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora in fuzz/seeds/ from files that sox, ffmpeg and
# libsndfile write (short and small: libFuzzer runs fastest on small inputs), plus the
# malformed-file table of the test suite. The seeds are kept in the repository; run this
# again when a format or a target's input layout changes.
#   fuzz/seeds/wave/   4 bytes of request shape, then a WAVE file (wave_fuzz, services_fuzz,
#                      cli_fuzz)
#   fuzz/seeds/acm/    a codec format and its stream (acm_fuzz), from the compressed files
#   fuzz/seeds/wave.dict  the RIFF/WAVE dictionary (written by hand, not by this script)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in sox ffmpeg sndfile-convert sndfile-metadata-set python3; do
  command -v "$tool" >/dev/null || { echo "make-fuzz-seeds: $tool is missing" >&2; exit 1; }
done
bash scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=$work/files
mkdir -p "$w"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# A short tone (400 frames at 8 kHz reach every path and stay small): OUT, then sox's
# output options.
tone() {
  local out=$1
  shift
  sox -n -r 8000 "$@" "$out" synth 0.05 sine 440 sine 660
}
tone "$w/sox-u8.wav" -c 2 -b 8 -e unsigned
tone "$w/sox-s16.wav" -c 2 -b 16
tone "$w/sox-s24.wav" -c 2 -b 24
tone "$w/sox-s32.wav" -c 2 -b 32
tone "$w/sox-f32.wav" -c 2 -b 32 -e floating-point
tone "$w/sox-f64.wav" -c 2 -b 64 -e floating-point
tone "$w/sox-ima.wav" -c 1 -e ima-adpcm
tone "$w/sox-msadpcm.wav" -c 2 -e ms-adpcm
tone "$w/sox-alaw.wav" -c 1 -e a-law
tone "$w/sox-mulaw.wav" -c 2 -e u-law
tone "$w/sox-gsm.wav" -c 1 -e gsm-full-rate
tone "$w/sox-comment.wav" -c 1 -b 16 --comment "a comment"
tone "$w/sox-3ch-extensible.wav" -c 3 -b 16
src=$work/src.wav
sox -n -r 8000 -c 2 -b 16 "$src" synth 0.1 sine 440
ff -i "$src" -c:a adpcm_ima_wav "$w/ffmpeg-ima.wav"
ff -i "$src" -c:a adpcm_ms "$w/ffmpeg-msadpcm.wav"
ff -i "$src" -ac 1 -c:a libgsm_ms "$w/ffmpeg-gsm.wav"
ff -i "$src" -ar 44100 -c:a libmp3lame -b:a 32k -f wav "$w/ffmpeg-mp3.wav"
ff -i "$src" -ar 32000 -c:a mp2 -b:a 64k -f wav "$w/ffmpeg-mp2.wav"
ff -i "$src" -t 0.02 -c:a pcm_s16le -write_bext 1 -metadata description=seed "$w/ffmpeg-bext.wav"
ff -i "$src" -t 0.02 -ac 6 -c:a pcm_s24le "$w/ffmpeg-6ch.wav"
ff -i "$src" -t 0.02 -c:a pcm_f32le -rf64 always "$w/ffmpeg-rf64.wav"
ff -i "$src" -t 0.02 -c:a pcm_s16le -metadata title=seed -metadata artist=sondrel \
  "$w/ffmpeg-info.wav"
sndfile-convert -pcm24 "$w/sox-s16.wav" "$w/sndfile-s24.wav"
sndfile-convert -float32 "$w/sox-s16.wav" "$w/sndfile-f32.wav"
sndfile-convert -ima-adpcm "$w/sox-s16.wav" "$w/sndfile-ima.wav"
sndfile-convert -ms-adpcm "$w/sox-s16.wav" "$w/sndfile-msadpcm.wav"
sndfile-convert -gsm610 "$w/sox-comment.wav" "$w/sndfile-gsm.wav"
sndfile-metadata-set --bext-description "seed" --bext-originator sondrel \
  --bext-orig-time 10:20:30 "$w/sox-s16.wav" "$w/sndfile-bext.wav" >/dev/null
python3 - "$w/hand-take.wav" <<'EOF'
import struct, sys
# A small broadcast take: bext version 2 with a coding history, iXML with a timecode rate and
# a track list (its track's name is no file name: decode --split must make it one), labelled
# cue points (adtl before INFO), a sampler loop, PEAK; 400 frames.
def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
def text(s, n):
    return s.encode().ljust(n, b'\0')[:n]
bext = (text('seed take', 256) + text('sondrel', 32) + text('REF', 32) + text('2026-12-31', 10) +
        text('13:45:10', 8) + struct.pack('<QH', 28800000, 2) + bytes(range(64)) +
        struct.pack('<5h', -2312, 650, -150, 0x7FFF, -2000) + bytes(180) +
        b'A=PCM,F=8000,W=16,M=mono,T=seed\r\n')
ixml = (b'<?xml version="1.0"?><BWFXML><PROJECT>P</PROJECT><SCENE>1</SCENE><TAKE>2</TAKE>'
        b'<TAPE>T</TAPE><NOTE>a &amp; b</NOTE><CIRCLED>TRUE</CIRCLED><FILE_UID>U</FILE_UID>'
        b'<SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>'
        b'</SPEED><TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX>'
        b'<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>../Boom:1</NAME></TRACK></TRACK_LIST></BWFXML>')
cue = struct.pack('<I', 2) + b''.join(struct.pack('<II4sIII', i, p, b'data', 0, 0, p)
                                      for i, p in ((1, 0), (2, 200)))
adtl = (b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Slate\0') +
        chunk(b'note', struct.pack('<I', 1) + b'n\0') +
        chunk(b'ltxt', struct.pack('<IIIHHHH', 2, 100, 0x206e6772, 0, 0, 0, 0) + b'R\0'))
info = b'INFO' + chunk(b'IART', b'seed\0')
smpl = struct.pack('<9I', 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 1, 0, 10, 390, 0, 0)
peak = struct.pack('<IIfI', 1, 0, 0.5, 100)
fmt = struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16)
data = b''.join(struct.pack('<h', (i * 97) % 20000 - 10000) for i in range(400))
body = (b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'bext', bext) + chunk(b'iXML', ixml) +
        chunk(b'cue ', cue) + chunk(b'LIST', adtl) + chunk(b'LIST', info) + chunk(b'smpl', smpl) +
        chunk(b'PEAK', peak) + chunk(b'data', data))
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF
# The malformed-file table of the test suite, written by the test itself.
mkdir -p "$work/malformed"
SONDREL_WRITE_MALFORMED=$work/malformed build/bin/wave_tests \
  --gtest_filter='*MalformedFiles*' >/dev/null

python3 - "$w" "$work/malformed" fuzz/seeds <<'EOF'
import os, struct, sys

files, malformed, out = sys.argv[1:4]
# Seeds above this size are left out: a large seed slows every mutation of it.
MAX_SEED = 16384

def clear(d):
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        os.remove(os.path.join(d, name))

def chunks(data):
    """The top-level chunks of a RIFF/WAVE (or RF64) file: {id: body} of the first of each."""
    found, at = {}, 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
        found.setdefault(cid, data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return found

wave_dir, acm_dir = os.path.join(out, 'wave'), os.path.join(out, 'acm')
clear(wave_dir)
clear(acm_dir)
sources = [(os.path.join(files, n), n) for n in sorted(os.listdir(files))]
sources += [(os.path.join(malformed, n), n) for n in sorted(os.listdir(malformed))]
kept = 0
for path, name in sources:
    data = open(path, 'rb').read()
    if len(data) > MAX_SEED:
        data = data[:MAX_SEED]  # a cut file is a seed too: the end of the file is a case
    # Request shape: a request of 1024 frames from frame 0, sequential reads, trim.
    shape = bytes([0x00, 0x04, 0x00, 0x03])
    open(os.path.join(wave_dir, name[:-4] + '.bin'), 'wb').write(shape + data)
    kept += 1
    if name.startswith('malformed'):
        continue
    c = chunks(data)
    fmt, audio = c.get(b'fmt '), c.get(b'data')
    if fmt is None or audio is None or len(fmt) < 16:
        continue
    tag = struct.unpack_from('<H', fmt, 0)[0]
    if tag in (1, 3, 0xFFFE):
        continue  # PCM and float need no codec
    ext = fmt[18:18 + struct.unpack_from('<H', fmt, 16)[0]] if len(fmt) >= 18 else b''
    block = struct.unpack_from('<H', fmt, 12)[0] or 1
    # Two kinds of pieces: whole blocks, and pieces that split blocks.
    for mode, piece in ((0x06, block * 2), (0x02, block + block // 3 + 1)):
        seed = struct.pack('<HBH', tag, mode, piece & 0xFFFF) + fmt[2:16] + \
            struct.pack('<H', len(ext)) + ext + audio[:4096]
        open(os.path.join(acm_dir, '%s-%02x.bin' % (name[:-4], mode)), 'wb').write(seed)
print('make-fuzz-seeds: %d WAVE seeds, %d codec seeds' % (kept, len(os.listdir(acm_dir))))
EOF
