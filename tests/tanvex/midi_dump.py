#!/usr/bin/env python3
"""Prints the events of a Standard MIDI File as read by mido, one line each, with absolute
times, so that tests can compare them with the events the converter meant to write.

Exit status 3 when mido is not installed, 1 when the file is not a well-formed MIDI file."""

import struct
import sys

try:
    import mido
except ImportError:
    sys.exit(3)


def check_chunks(path, track_count):
    """The file must be exactly one header chunk and `track_count` track chunks."""
    with open(path, 'rb') as f:
        data = f.read()
    offset = 0
    names = []
    while offset < len(data):
        if offset + 8 > len(data):
            raise IOError('chunk header cut off at %d' % offset)
        name, length = struct.unpack('>4sL', data[offset:offset + 8])
        offset += 8 + length
        if offset > len(data):
            raise IOError('chunk %r runs past the end of the file' % name)
        names.append(name)
    if names != [b'MThd'] + [b'MTrk'] * track_count:
        raise IOError('unexpected chunks %r' % names)


def describe(message, time):
    kind = message.type
    if kind == 'note_on':
        return '%d note_on %d %d %d' % (time, message.channel, message.note, message.velocity)
    if kind == 'polytouch':
        return '%d key_pressure %d %d %d' % (time, message.channel, message.note, message.value)
    if kind == 'program_change':
        return '%d program %d %d' % (time, message.channel, message.program)
    if kind == 'pitchwheel':
        return '%d pitch_bend %d %d' % (time, message.channel, message.pitch + 8192)
    if kind == 'set_tempo':
        return '%d tempo %d' % (time, message.tempo)
    if kind == 'text':
        return '%d text %s' % (time, message.text.encode('latin1').hex())
    if kind == 'track_name':
        return '%d track_name %s' % (time, message.name.encode('latin1').hex())
    if kind == 'end_of_track':
        return '%d end' % time
    return '%d other %s' % (time, message)


def main():
    path = sys.argv[1]
    try:
        midi = mido.MidiFile(path)
        check_chunks(path, len(midi.tracks))
    except Exception as error:  # every reading failure is a malformed file here
        print('malformed: %s' % error, file=sys.stderr)
        sys.exit(1)
    print('header %d %d %d' % (midi.type, len(midi.tracks), midi.ticks_per_beat))
    for index, track in enumerate(midi.tracks):
        print('track %d' % index)
        time = 0
        for message in track:
            time += message.time
            print(describe(message, time))


main()
