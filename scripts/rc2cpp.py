#!/usr/bin/env python3
"""Compiles the subset of the resource-script language that Sondrel uses into a C++ source
that registers the resources with kernel32 (platform/include/platform_module.h), so that
FindResourceW finds them in the module, as windres makes them findable on Windows.

Understood: // and /* */ comments, #include (ignored), LANGUAGE, user-defined resources
with raw data (16-bit words, 32-bit words with an L suffix, strings with C escapes; no
terminator is added, as rc adds none), resources taken from a file, and VERSIONINFO.

    rc2cpp.py SCRIPT.rc OUTPUT.cpp     the source for the POSIX build
    rc2cpp.py --dump SCRIPT.rc         the resources as text (type name language hex-bytes)
"""
import os
import re
import struct
import sys

TOKEN = re.compile(r'''\s*(?:(//[^\n]*|/\*.*?\*/)|(\#[^\n]*)|("(?:[^"\\]|\\.)*")|([A-Za-z_][A-Za-z_0-9]*)|(0[xX][0-9A-Fa-f]+[lL]?|\d+[lL]?)|(,))''', re.S)


def tokenize(text):
    pos, out = 0, []
    while pos < len(text):
        if text[pos:].strip() == '':
            break
        m = TOKEN.match(text, pos)
        if not m:
            raise SystemExit('rc2cpp: cannot read at: %r' % text[pos:pos + 30])
        pos = m.end()
        if m.group(1) or m.group(2):
            continue
        if m.group(3):
            out.append(('str', unescape(m.group(3)[1:-1])))
        elif m.group(4):
            out.append(('word', m.group(4)))
        elif m.group(5):
            t = m.group(5)
            out.append(('num', (int(t.rstrip('lL'), 0), t[-1] in 'lL')))
        else:
            out.append(('comma', ','))
    return out


def unescape(s):
    out, i = bytearray(), 0
    simple = {'n': 10, 't': 9, 'r': 13, '\\': 92, '"': 34, 'a': 7, 'b': 8, 'f': 12, 'v': 11}
    while i < len(s):
        c = s[i]
        if c != '\\':
            out += c.encode('latin-1')
            i += 1
            continue
        i += 1
        if s[i] in simple:
            out.append(simple[s[i]])
            i += 1
        elif s[i] in '01234567':
            j = i
            while j < len(s) and j < i + 3 and s[j] in '01234567':
                j += 1
            out.append(int(s[i:j], 8) & 0xFF)
            i = j
        elif s[i] == 'x':
            j = i + 1
            while j < len(s) and j < i + 3 and s[j] in '0123456789abcdefABCDEF':
                j += 1
            out.append(int(s[i + 1:j], 16))
            i = j
        else:
            raise SystemExit('rc2cpp: unknown escape \\%s' % s[i])
    return bytes(out)


class Parser:
    def __init__(self, tokens):
        self.t, self.i = tokens, 0

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else (None, None)

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def expect_word(self, *words):
        kind, value = self.next()
        if kind != 'word' or value.upper() not in words:
            raise SystemExit('rc2cpp: expected %s, found %r' % ('/'.join(words), value))
        return value.upper()

    def numbers(self):
        values = []
        while True:
            kind, value = self.next()
            if kind != 'num':
                raise SystemExit('rc2cpp: expected a number, found %r' % (value,))
            values.append(value[0])
            if self.peek()[0] != 'comma':
                return values
            self.next()


def raw_data(parser):
    data = bytearray()
    parser.expect_word('BEGIN')
    while True:
        kind, value = parser.next()
        if kind == 'word' and value.upper() == 'END':
            return bytes(data)
        if kind == 'str':
            data += value
        elif kind == 'num':
            number, long_ = value
            data += struct.pack('<I' if long_ else '<H', number & (0xFFFFFFFF if long_ else 0xFFFF))
        elif kind != 'comma':
            raise SystemExit('rc2cpp: unexpected %r in raw data' % (value,))


def utf16z(text):
    return text.encode('utf-16-le') + b'\0\0'


def pad4(b):
    return b + b'\0' * (-len(b) % 4)


def version_node(key, value, value_length, text, children):
    head = struct.pack('<HHH', 0, value_length, 1 if text else 0) + utf16z(key)
    body = pad4(head) + value
    for child in children:
        body = pad4(body) + child
    return struct.pack('<H', len(body)) + body[2:]


def versioninfo(parser):
    fixed = {'FILEVERSION': [0, 0, 0, 0], 'PRODUCTVERSION': [0, 0, 0, 0], 'FILEFLAGSMASK': [0],
             'FILEFLAGS': [0], 'FILEOS': [0], 'FILETYPE': [0], 'FILESUBTYPE': [0]}
    while True:
        kind, value = parser.peek()
        if kind == 'word' and value.upper() in fixed:
            parser.next()
            fixed[value.upper()] = parser.numbers()
        else:
            break
    fv, pv = fixed['FILEVERSION'] + [0] * 4, fixed['PRODUCTVERSION'] + [0] * 4
    ffi = struct.pack('<13I', 0xFEEF04BD, 0x00010000, (fv[0] << 16) | fv[1], (fv[2] << 16) | fv[3],
                      (pv[0] << 16) | pv[1], (pv[2] << 16) | pv[3], fixed['FILEFLAGSMASK'][0],
                      fixed['FILEFLAGS'][0], fixed['FILEOS'][0], fixed['FILETYPE'][0],
                      fixed['FILESUBTYPE'][0], 0, 0)

    def block_body():
        parser.expect_word('BEGIN')
        children = []
        while True:
            word = parser.expect_word('BLOCK', 'VALUE', 'END')
            if word == 'END':
                return children
            kind, key = parser.next()
            key = key.decode('latin-1')
            if word == 'BLOCK':
                children.append(version_node(key, b'', 0, True, block_body()))
                continue
            parser.next()  # the comma after the key
            kind, first = parser.peek()
            if kind == 'str':
                parser.next()
                text = first.rstrip(b'\0').decode('latin-1')
                value = utf16z(text)
                children.append(version_node(key, value, len(value) // 2, True, []))
            else:
                words = parser.numbers()
                value = b''.join(struct.pack('<H', w & 0xFFFF) for w in words)
                children.append(version_node(key, value, len(value), False, []))

    return version_node('VS_VERSION_INFO', ffi, len(ffi), False, block_body())


def parse(path):
    text = open(path, encoding='latin-1').read()
    parser = Parser(tokenize(text))
    language, resources = 0, []
    while parser.peek()[0] is not None:
        kind, value = parser.next()
        if kind == 'word' and value.upper() == 'LANGUAGE':
            primary, sub = parser.numbers()
            language = (sub << 10) | primary
            continue
        if kind not in ('num', 'word'):
            raise SystemExit('rc2cpp: unexpected %r' % (value,))
        name = value[0] if kind == 'num' else value.upper()
        kind, rtype = parser.next()
        rtype = rtype[0] if kind == 'num' else rtype.upper()
        if rtype == 'VERSIONINFO':
            data, rtype = versioninfo(parser), 16
        elif parser.peek()[0] == 'str':
            _, file_name = parser.next()
            file_path = os.path.join(os.path.dirname(path), file_name.decode('latin-1'))
            data = open(file_path, 'rb').read()
        else:
            data = raw_data(parser)
        resources.append((rtype, name, language, data))
    return resources


def dump(resources):
    """One line per resource: type, name, language and the bytes in hex. Tests compare this
    with the resources that windres put into the Windows build."""
    for rtype, name, language, data in resources:
        print('%s %s %d %s' % (rtype, name, language, data.hex()))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--dump':
        dump(parse(sys.argv[2]))
        return
    source, output = sys.argv[1], sys.argv[2]
    resources = parse(source)
    lines = ['// Generated by scripts/rc2cpp.py from %s. Do not edit.' % os.path.basename(source),
             '#include <windows.h>', '', 'namespace {']
    entries = []
    for index, (rtype, name, language, data) in enumerate(resources):
        body = ', '.join('0x%02x' % b for b in data) or '0'
        lines.append('const unsigned char r%d[] = {%s};' % (index, body))

        def ident(v):
            return ('nullptr', str(v)) if isinstance(v, int) else ('u"%s"' % v, '0')
        tname, tid = ident(rtype)
        nname, nid = ident(name)
        entries.append('    {%s, %s, %s, %s, %d, r%d, %d},' % (tname, tid, nname, nid, language,
                                                               index, len(data)))
    lines.append('const PLATFORM_RESOURCE resources[] = {')
    lines += entries
    lines += ['};', '', 'struct Registration {',
              '    Registration() { PlatformRegisterResources(this, resources, %d); }' % len(entries),
              '} registration;', '} // namespace', '']
    with open(output, 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
