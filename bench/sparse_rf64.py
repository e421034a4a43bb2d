#!/usr/bin/env python3
"""Writes a 24-bit stereo 48 kHz RF64 file of DATA_BYTES audio bytes whose data is a hole
(silence, no disk space): for timing `info` and opens against the file's size, cached or not.

    bench/sparse_rf64.py OUT DATA_BYTES
"""
import struct
import sys

path, data = sys.argv[1], int(sys.argv[2])
channels, rate, bits = 2, 48000, 24
align = channels * bits // 8
data -= data % align
fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * align, align, bits)
form = 4 + (8 + 28) + (8 + 16) + 8 + data
ds64 = struct.pack('<QQQI', form, data, data // align, 0)
head = b'RF64' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE'
head += b'ds64' + struct.pack('<I', 28) + ds64
head += b'fmt ' + struct.pack('<I', 16) + fmt
head += b'data' + struct.pack('<I', 0xFFFFFFFF)
with open(path, 'wb') as f:
    f.write(head)
    f.truncate(len(head) + data)
