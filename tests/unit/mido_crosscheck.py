#!/usr/bin/env python3
"""Cross-check: the channel events and tempo changes our scheduler emits for
a set of MIDI files must equal, in order and with their ticks, what mido
reads from the same files.

usage: mido_crosscheck.py MIDI_DUMP WORKDIR ABC_OR_MID_FILES...
.abc files are turned into MIDI files with abc2midi first.
"""
import os
import subprocess
import sys

import mido


def expected(path):
    """mido's events: absolute ticks per track, merged by tick, ties in track
    order and then file order, the way the scheduler walks the tracks."""
    f = mido.MidiFile(path)
    events = []
    # The format's default tempo holds until the first tempo event: the
    # scheduler announces it before any event.
    if f.ticks_per_beat > 0:
        events.append((0, -1, 0, f'0 tempo {mido.midifiles.midifiles.DEFAULT_TEMPO}'))
    for ti, track in enumerate(f.tracks):
        tick = 0
        for i, m in enumerate(track):
            tick += m.time
            if m.type == 'set_tempo':
                line = f'{tick} tempo {m.tempo}'
            elif m.type in ('note_on', 'note_off'):
                line = f'{tick} {m.type} {m.channel} {m.note} {m.velocity}'
            elif m.type == 'polytouch':
                line = f'{tick} polytouch {m.channel} {m.note} {m.value}'
            elif m.type == 'control_change':
                line = f'{tick} control_change {m.channel} {m.control} {m.value}'
            elif m.type == 'pitchwheel':
                v = m.pitch + 8192
                line = f'{tick} pitchwheel {m.channel} {v & 0x7F} {v >> 7}'
            elif m.type == 'program_change':
                line = f'{tick} program_change {m.channel} {m.program}'
            elif m.type == 'aftertouch':
                line = f'{tick} aftertouch {m.channel} {m.value}'
            else:
                continue  # meta and sysex are not emitted
            events.append((tick, ti, i, line))
    events.sort()
    return [e[3] for e in events], len(f.tracks)


def main():
    dump, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = 0
    checked = 0
    for src in sys.argv[3:]:
        name = os.path.splitext(os.path.basename(src))[0]
        path = src
        if src.endswith('.abc'):
            path = os.path.join(work, name + '.mid')
            subprocess.run(['abc2midi', src, '-o', path], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        want, ntracks = expected(path)
        got = subprocess.run([dump, path], check=True, capture_output=True,
                             text=True).stdout.splitlines()
        checked += 1
        if got != want:
            failures += 1
            n = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                     min(len(got), len(want)))
            print(f'FAIL {name}: {len(got)} events, mido {len(want)}; first difference at {n}:')
            print(f'  ours: {got[n] if n < len(got) else "(end)"}')
            print(f'  mido: {want[n] if n < len(want) else "(end)"}')
        else:
            print(f'ok   {name}: {ntracks} tracks, {len(got)} events')
    if checked == 0:
        print('no files checked')
        return 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
