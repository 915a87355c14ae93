#!/usr/bin/env python3
"""The input files of bench/host.bench, written into the folder given.

BIG.MID     a 384 KB format-0 file of note events (PVMIDI loads it whole)
SPARSE.MID  45 s of single piano notes, one every 1.5 s, half a second each
DENSE.MID   48 s of eight parts of full chords with drums at 120 beats a minute
DENSE5.MID  the first 6 s of DENSE.MID (the host-instruction count of a dense render)
MIN1/10/60.MID  1, 10 and 60 minutes of a four-note chord every 250 ms, 50 ms long
WAV60.WAV   60 s of 22050 Hz 16-bit stereo sound
WAV10M.WAV  10 MB of 44.1 kHz 16-bit stereo sound (about 57 s)
WAV100M.WAV 100 MB of the same (about 9.5 minutes)
"""
import math
import struct
import sys
import wave

out = sys.argv[1]


def vlq(v):
    b = [v & 0x7F]
    v >>= 7
    while v:
        b.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(b)


def chunk(events):
    """events: (tick, bytes); a track chunk with the end of track."""
    events.sort(key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    t, now = bytearray(), 0
    for tick, msg in events:
        t += vlq(tick - now) + msg
        now = tick
    t += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(t)) + bytes(t)


TEMPO_120 = (0, b"\xff\x51\x03\x07\xa1\x20")


def write_midi(name, tracks, fmt=1, division=480):
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division))
        for t in tracks:
            f.write(t)


def bulk(n):
    t, i = bytearray(), 0
    while len(t) < n:
        t += bytes([0, 0x90, i & 0x7F, (i * 7) & 0x7F])
        i += 1
    t += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(t)) + bytes(t)


write_midi("BIG.MID", [bulk(384 * 1024)], fmt=0, division=96)

# At 120 beats a minute and 480 ticks a beat, one second is 960 ticks.
sparse = [TEMPO_120, (0, bytes([0xC0, 0]))]
for i in range(30):
    at, key = i * 1440, 60 + (i * 5) % 12
    sparse += [(at, bytes([0x90, key, 90])), (at + 480, bytes([0x80, key, 0]))]
sparse.append((45 * 960, bytes([0xB0, 123, 0])))
write_midi("SPARSE.MID", [chunk(sparse)], fmt=0)


def part(ch, prog, chord, step, vel, bars):
    ev = [(0, bytes([0xB0 | ch, 7, 110]))]
    if ch != 9:
        ev.append((0, bytes([0xC0 | ch, prog])))
    for i in range(bars * 1920 // step):
        at = i * step
        root = [0, 5, 7, 3][i * step // 1920 % 4]
        for k in chord:
            key = min(127, k + root)
            ev.append((at, bytes([0x90 | ch, key, vel])))
            ev.append((at + step - 1, bytes([0x80 | ch, key, 0])))
    return ev


def dense(bars):
    parts = [part(0, 48, [48, 55, 60, 64, 67], 1920, 100, bars), part(1, 49, [60, 64, 67, 72], 1920, 100, bars),
             part(2, 60, [53, 60, 65], 960, 100, bars), part(3, 61, [41, 48, 53], 960, 100, bars),
             part(4, 56, [65, 69, 72], 480, 100, bars), part(5, 57, [41, 48], 960, 100, bars),
             part(6, 47, [36, 43], 1920, 100, bars), part(9, 0, [36, 38, 42, 49], 480, 100, bars)]
    return [chunk([TEMPO_120])] + [chunk(p) for p in parts]


write_midi("DENSE.MID", dense(24))
write_midi("DENSE5.MID", dense(3))


def minutes(n):
    ev = [TEMPO_120, (0, bytes([0xC0, 0]))]
    for i in range(n * 60 * 4):
        at = i * 240
        for k in (60, 64, 67, 72):
            key = k + (i % 5)
            ev += [(at, bytes([0x90, key, 80])), (at + 48, bytes([0x80, key, 0]))]
    return [chunk(ev)]


for n in (1, 10, 60):
    write_midi(f"MIN{n}.MID", minutes(n), fmt=0)

rate = 22050
with wave.open(f"{out}/WAV60.WAV", "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    period = bytearray()
    for i in range(rate // 10):  # 441 Hz: a whole number of periods in 100 ms
        v = int(12000 * math.sin(2 * math.pi * 441 * i / rate))
        period += struct.pack("<hh", v, -v)
    w.writeframes(bytes(period) * 600)

second = bytearray()
for i in range(44100):
    v = int(8000 * math.sin(2 * math.pi * 441 * i / 44100))
    second += struct.pack("<hh", v, v // 2)
for name, mb in (("WAV10M.WAV", 10), ("WAV100M.WAV", 100)):
    with wave.open(f"{out}/{name}", "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        frames = mb * 1000 * 1000 // 4
        while frames > 0:
            n = min(frames, 44100)
            w.writeframes(bytes(second[: n * 4]))
            frames -= n
