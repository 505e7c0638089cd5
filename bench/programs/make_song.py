#!/usr/bin/env python3
"""Writes the song and the sample of voices32.qno: song.mid, a format-0 Standard MIDI File of
chords on sixteen channels that keeps up to 32 notes sounding (a note every 1/16 s, each held
for 2 s), and voice.raw, one second of a decaying 8-bit signed tone at 22050 Hz."""
import math
import struct

DIVISION = 96  # ticks per quarter note; the tempo stays at one quarter note per second
NOTE_TICKS = 6  # a new note every 1/16 s
HOLD_TICKS = 192  # each note sounds for 2 s
NOTES = 480  # 30 s of notes


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def song():
    events = []
    for i in range(NOTES):
        channel = i % 16
        note = 40 + (i * 7) % 36
        start = i * NOTE_TICKS
        events.append((start, 1, bytes([0x90 | channel, note, 64 + (i * 13) % 63])))
        events.append((start + HOLD_TICKS, 0, bytes([0x80 | channel, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for time, _, message in events:
        track += variable_length(time - now) + message
        now = time
    track += b"\x00\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION) + b"MTrk" +
            struct.pack(">I", len(track)) + bytes(track))


def voice():
    rate = 22050
    samples = []
    for i in range(rate):
        level = math.exp(-3.0 * i / rate)
        samples.append(int(round(100 * level * math.sin(2 * math.pi * 440 * i / rate))))
    return bytes(s & 0xFF for s in samples)


with open("song.mid", "wb") as f:
    f.write(song())
with open("voice.raw", "wb") as f:
    f.write(voice())
