#!/usr/bin/env python3
"""Lists what the independent reader mido finds in a Standard MIDI File, one line each.

The first line is "header <format> <tracks> <division>". Then, merged in time order (equal times
in track order, each track in file order): channel messages as "<time> <status> <data bytes>",
tempo events as "<time> tempo <microseconds per quarter note>" and text-like meta events (types
1 to 7) as "<time> meta <type> <hex of the text bytes>". Times are absolute ticks.

With --timing before the file name, every event that a sequencer counts is listed instead:
channel messages as "<time> msg <status> <data bytes>", tempo events as
"<time> tempo <microseconds>", and every other event except the end of a track as
"<time> other".
"""
import sys

import mido


def meta_data(raw):
    """The data bytes of a meta event given as 0xFF, type, length quantity, data."""
    start = 2
    while raw[start] & 0x80:
        start += 1
    return bytes(raw[start + 1:])


def track_lines(track):
    time = 0
    for message in track:
        time += message.time
        if message.is_meta:
            if message.type == 'set_tempo':
                yield time, f'tempo {message.tempo}'
                continue
            raw = message.bytes()
            if 1 <= raw[1] <= 7:
                yield time, f'meta {raw[1]} {meta_data(raw).hex()}'
        elif message.type != 'sysex' and message.bytes()[0] < 0xF0:
            yield time, ' '.join(str(byte) for byte in message.bytes())


def timing_lines(track):
    time = 0
    for message in track:
        time += message.time
        if message.type == 'end_of_track':
            continue
        if message.type == 'set_tempo':
            yield time, f'tempo {message.tempo}'
        elif not message.is_meta and message.type != 'sysex' and message.bytes()[0] < 0xF0:
            yield time, 'msg ' + ' '.join(str(byte) for byte in message.bytes())
        else:
            yield time, 'other'


def main():
    timing = sys.argv[1] == '--timing'
    midi = mido.MidiFile(sys.argv[-1], clip=True)
    print(f'header {midi.type} {len(midi.tracks)} {midi.ticks_per_beat}')
    lines_of = timing_lines if timing else track_lines
    merged = []
    for index, track in enumerate(midi.tracks):
        for order, (time, line) in enumerate(lines_of(track)):
            merged.append((time, index, order, line))
    merged.sort()
    for time, _, _, line in merged:
        print(f'{time} {line}')


if __name__ == '__main__':
    main()
