#!/usr/bin/env python3
"""Fails when an include inside the plug-in goes against its layers.

The folders depend one way: entry (and registration beside it) -> services -> audio -> wave
-> fileio -> module -> hostlibs; a folder may include its own headers and those of folders
after it, never one before it. Two exceptions: every folder may include results.h, a leaf
that includes no header of the plug-in, and entry/handlers.h (the handlers' declarations,
which the lower folders implement) may be included from below.

    check-layers.py [PLUGIN_DIR]     (default: plugin/ beside this script)
"""
import os
import re
import sys

ORDER = ['entry', 'services', 'audio', 'wave', 'fileio', 'module', 'hostlibs']
RANK = {name: rank for rank, name in enumerate(ORDER)}
RANK['registration'] = RANK['entry']
ALLOWED_FROM_BELOW = {'entry/handlers.h', 'results.h'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'plugin')
    faults = []
    checked = 0
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, '/')
            layer = relative.split('/')[0] if '/' in relative else None
            with open(path, encoding='utf-8') as f:
                includes = INCLUDE.findall(f.read())
            checked += 1
            for included in includes:
                target = included.split('/')[0] if '/' in included else None
                if layer is None:  # results.h, at the root: a leaf
                    faults.append(f'{relative}: includes "{included}": it must include no '
                                  'header of the plug-in')
                    continue
                if layer not in RANK:
                    faults.append(f'{relative}: the folder {layer}/ has no place in the layers')
                    continue
                if included in ALLOWED_FROM_BELOW or target == layer or target is None:
                    continue
                if target not in RANK:
                    faults.append(f'{relative}: includes "{included}" of no layer')
                elif RANK[target] <= RANK[layer]:
                    faults.append(f'{relative}: includes "{included}": {layer}/ may not use '
                                  f'{target}/, which comes before it')
    for fault in faults:
        print(fault)
    if checked == 0:
        print(f'no sources under {root}')
        return 1
    print(f'{checked} files, {len(faults)} includes against the layers')
    return 1 if faults else 0


sys.exit(main())
