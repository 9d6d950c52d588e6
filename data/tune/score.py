#!/usr/bin/env python3
"""Writes tune.mid, the score of the built-in tune, from the sections, patterns and chord
progressions below. The output depends on nothing but this file: run it again and the
bytes are the same.

    python3 data/tune/score.py [-o data/tune/tune.mid] [--only 0,2,...]

--only keeps the notes of the listed channels and silences the rest (for measuring one
part of the mix at a time); the committed file is always the full score.

The tune: D minor, 188 beats per minute in 4/4, 204 bars of 384 ticks. Channels (each plays
the program of the same number, the effects channel program 7):

    0 lead   1 pad   2 bass   3 arpeggio   4 kick   5 snare   6 hats   8 effects

The song image has a fixed size, so the score ends by spending the bytes that are left on
a slow drift of the pad's resonance (controller 3) and at most three pitch-bend centre
messages.
"""

import argparse
import math
import struct
import sys

DIVISION = 96
TEMPO = 319149            # microseconds per quarter note: 188 bpm
BAR = 4 * DIVISION        # 384 ticks
STEP = BAR // 16          # a sixteenth note
BARS = 204
LAST_TICK = BARS * BAR + 1  # the very last event: the effects channel lets go of its controller

IMAGE_SIZE = 59298        # the song image, all blocks included
SPEECH_BLOCK = 148        # the speech block: its one text and zero bytes after it
FIXED_BYTES = 12 + 10 * 1 + 8 * 40 + 8 * 4 + (4 + 23) + (4 + 890) + (4 + SPEECH_BLOCK)

LEAD, PAD, BASS, ARP, KICK, SNARE, HATS, FX = 0, 1, 2, 3, 4, 5, 6, 8
PROGRAM = {LEAD: 0, PAD: 1, BASS: 2, ARP: 3, KICK: 4, SNARE: 5, HATS: 6, FX: 7}

# Drum and effect keys. The hats tell closed from open by the note (it lengthens the decay).
KICK_NOTE, SNARE_NOTE = 36, 38
CLOSED_HAT, OPEN_HAT = 48, 60
RISER_NOTE, CRASH_NOTE = 48, 80

# --- harmony -----------------------------------------------------------------------------

# Pad voicings (four notes, close voice leading) and bass roots, standard MIDI pitch.
CHORDS = {
    'Dm': ([57, 62, 65, 69], 38),
    'Bb': ([58, 62, 65, 70], 34),
    'F':  ([57, 60, 65, 69], 41),
    'C':  ([55, 60, 64, 67], 36),
    'Gm': ([55, 58, 62, 67], 43),
    'A':  ([57, 61, 64, 69], 33),
    'Am': ([57, 60, 64, 69], 45),
}
# Each progression is eight bars, two bars per chord.
PROG_A = ['Dm', 'Bb', 'F', 'C']          # i  VI  III VII
PROG_B = ['Gm', 'Bb', 'F', 'A']          # iv VI  III V
PROG_C = ['Bb', 'C', 'Am', 'Dm']         # VI VII v   i   (the breakdown)


def chord_at(progression, bar):
    return progression[(bar // 2) % 4]


# --- melodies (beats, as (pitch, length) with pitch None for a rest) ------------------------

MELODY_A = [
    # Dm
    (74, 1.5), (72, .5), (69, 1), (65, 1),   (67, .5), (69, 1.5), (None, 2),
    # Bb
    (74, 1.5), (72, .5), (70, 1), (65, 1),   (67, .5), (69, .5), (70, 1), (None, 2),
    # F
    (72, 1.5), (69, .5), (65, 1), (72, 1),   (74, .5), (72, 1.5), (69, 2),
    # C
    (67, 1.5), (69, .5), (72, 1), (76, 1),   (74, 4),
    # Dm, the answer
    (77, 1.5), (76, .5), (74, 1), (69, 1),   (72, .5), (74, 1.5), (None, 2),
    # Bb
    (77, 1.5), (76, .5), (74, 1), (70, 1),   (72, .5), (74, .5), (77, 1), (None, 2),
    # F
    (81, 1.5), (79, .5), (77, 1), (72, 1),   (74, .5), (72, 1.5), (69, 2),
    # C, leading back to D
    (67, 1), (72, 1), (76, 1), (79, 1),      (76, 2), (72, 1), (76, 1),
]

MELODY_B = [
    # Gm
    (70, 1), (74, 1), (79, 1.5), (77, .5),   (74, 2), (None, 2),
    # Bb
    (77, 1), (74, 1), (70, 1.5), (72, .5),   (74, 3), (65, 1),
    # F
    (69, 1), (72, 1), (77, 1.5), (76, .5),   (72, 2), (69, 1), (72, 1),
    # A
    (73, 1.5), (76, .5), (81, 1), (79, 1),   (76, 1), (73, 1), (69, 2),
    # second time
    (70, 1), (74, 1), (79, 1.5), (81, .5),   (82, 2), (79, 2),
    (77, 1), (74, 1), (70, 1.5), (72, .5),   (74, 3), (77, 1),
    (81, 1), (79, 1), (77, 1.5), (76, .5),   (72, 2), (76, 1), (77, 1),
    (76, 1.5), (73, .5), (76, 1), (81, 1),   (79, 2), (76, 1), (73, 1),
]

# The breakdown's song: long notes over PROG_C.
MELODY_C = [
    (77, 6), (74, 2),   (76, 6), (79, 2),   (76, 6), (72, 2),   (74, 8),
    (77, 4), (79, 2), (81, 2),   (79, 6), (76, 2),   (76, 4), (72, 4),   (74, 8),
]


class Score:
    def __init__(self):
        self.notes = {ch: [] for ch in PROGRAM}      # (tick, pitch, velocity, length)
        self.cc = {ch: [] for ch in PROGRAM}         # (tick, controller, value)
        self.bends = {ch: [] for ch in PROGRAM}      # (tick, lsb, msb)

    def note(self, ch, tick, pitch, velocity, length):
        assert 0 < velocity < 128 and 0 <= pitch < 128 and length > 0
        self.notes[ch].append((int(tick), pitch, velocity, int(length)))

    def control(self, ch, tick, controller, value):
        self.cc[ch].append((int(tick), controller, max(0, min(127, int(round(value))))))

    def ramp(self, ch, controller, start, end, v0, v1, step=STEP * 2, shape=1.0):
        """Controller values from v0 at tick start towards v1 at tick end, one every step."""
        n = max(1, (end - start) // step)
        for i in range(n + 1):
            x = (i / n) ** shape
            self.control(ch, start + i * (end - start) // n, controller, v0 + (v1 - v0) * x)

    def melody(self, ch, bar, tune, velocity=96, transpose=0, legato=0.92):
        tick = bar * BAR
        for k, (pitch, beats) in enumerate(tune):
            length = int(beats * DIVISION)
            if pitch is not None:
                accent = 8 if (tick % BAR) in (0, 2 * DIVISION) else 0
                self.note(ch, tick, pitch + transpose, min(127, velocity + accent),
                          max(STEP, int(length * legato)))
            tick += length

    def byte_count(self):
        total = FIXED_BYTES
        for ch in PROGRAM:
            total += 5 * 2 * len(self.notes[ch]) + 4 + 5 * len(self.bends[ch]) + 4 * len(self.cc[ch])
        return total


# --- parts ---------------------------------------------------------------------------------

def pad_bars(s, first, count, progression, velocity=80):
    for bar in range(first, first + count, 2):
        voicing, _ = CHORDS[chord_at(progression, bar - first)]
        for i, pitch in enumerate(voicing):
            s.note(PAD, bar * BAR + i * 3, pitch, velocity, 2 * BAR - STEP)


# Arpeggio orders over the four chord tones an octave above the pad and, as index 4, the
# second of them another octave up.
ARP_UP = [0, 1, 2, 3, 4, 3, 2, 1]
ARP_ROLL = [0, 2, 1, 3, 2, 4, 3, 1, 0, 2, 4, 3, 1, 2, 3, 4]


def arp_bars(s, first, count, progression, sixteenths, velocity=84, order=ARP_UP):
    step = STEP if sixteenths else 2 * STEP
    for bar in range(first, first + count):
        voicing, _ = CHORDS[chord_at(progression, bar - first)]
        tones = [p + 12 for p in voicing] + [voicing[1] + 24]
        for i in range(BAR // step):
            tick = bar * BAR + i * step
            pitch = tones[order[(bar * (BAR // step) + i) % len(order)]]
            accent = 14 if i % 4 == 0 else (0 if i % 2 == 0 else -10)
            s.note(ARP, tick, pitch, velocity + accent, step - 4)


# Bass rhythms in sixteenths: (step, length, interval above the root).
BASS_DRIVE = [(0, 6, 0), (6, 4, 0), (10, 2, 12), (12, 4, 0)]
BASS_TURN = [(0, 6, 0), (6, 2, 0), (8, 4, 7), (12, 2, 12), (14, 2, 10)]
BASS_LONG = [(0, 14, 0)]
BASS_HALF = [(0, 10, 0), (10, 6, 12)]


def bass_bars(s, first, count, progression, patterns, velocity=100):
    for bar in range(first, first + count):
        _, root = CHORDS[chord_at(progression, bar - first)]
        pattern = patterns[bar % len(patterns)]
        for step, length, interval in pattern:
            s.note(BASS, bar * BAR + step * STEP, root + interval, velocity - (8 if step % 4 else 0),
                   length * STEP - 6)


# Drum bars as strings of sixteenths: K kick, k soft kick, S snare, s soft snare, g ghost
# snare, c closed hat,
# o open hat, C accented closed hat, '.' nothing. Each row is one instrument.
def drum_bar(s, bar, kick='', snare='', hats=''):
    base = bar * BAR
    for i, c in enumerate(kick):
        if c == 'K':
            s.note(KICK, base + i * STEP, KICK_NOTE, 120, 2 * STEP)
        elif c == 'k':
            s.note(KICK, base + i * STEP, KICK_NOTE, 96, 2 * STEP)
    for i, c in enumerate(snare):
        if c == 'S':
            s.note(SNARE, base + i * STEP, SNARE_NOTE, 118, 2 * STEP)
        elif c == 's':
            s.note(SNARE, base + i * STEP, SNARE_NOTE, 88, STEP)
        elif c == 'g':
            s.note(SNARE, base + i * STEP, SNARE_NOTE, 52, STEP)
    for i, c in enumerate(hats):
        if c == 'c':
            s.note(HATS, base + i * STEP, CLOSED_HAT, 70, STEP)
        elif c == 'C':
            s.note(HATS, base + i * STEP, CLOSED_HAT, 100, STEP)
        elif c == 'o':
            s.note(HATS, base + i * STEP, OPEN_HAT, 92, 2 * STEP)


GROOVE = [  # two-step, two bars
    ('K.........K.....', '....S.......S...', 'c.C.c.o.c.C.c.C.'),
    ('K.k.......K.....', '....S.....g.S..g', 'c.C.c.o.c.C.c.Cc'),
]
GROOVE_FILL = ('K.k.......K.....', '....S.......Sgss', 'c.C.c.o.c.C.....')
HALFTIME = [
    ('K...............', '........S.......', '..c...c...c...c.'),
    ('K.........K.....', '........S.......', '..c...c...c...cc'),
]


def groove_bars(s, first, count, groove=GROOVE, fill_every=8, hats=True):
    for bar in range(first, first + count):
        k, sn, h = groove[(bar - first) % len(groove)]
        if fill_every and (bar - first) % fill_every == fill_every - 1:
            k, sn, h = GROOVE_FILL if groove is GROOVE else (groove[1][0], '........S...gSgS', groove[1][2])
        drum_bar(s, bar, k, sn, h if hats else '')


def snare_roll(s, first, count):
    """Quarters, then eighths, then sixteenths, rising in level, over count bars."""
    for bar in range(first, first + count):
        part = (bar - first) * 4 // count
        every = [4, 4, 2, 1][part]
        for i in range(0, 16, every):
            vel = int(60 + 50 * ((bar - first) * 16 + i) / (count * 16))
            s.note(SNARE, bar * BAR + i * STEP, SNARE_NOTE, vel, STEP)
        s.note(KICK, bar * BAR, KICK_NOTE, 110, 2 * STEP)
        s.note(KICK, bar * BAR + 8 * STEP, KICK_NOTE, 100, 2 * STEP)


def riser(s, first, count):
    """A noise sweep: the filter (controller 1) and the level (controller 2) climb."""
    start, end = first * BAR, (first + count) * BAR
    s.control(FX, start, 1, 0)
    s.control(FX, start, 2, 0)
    s.note(FX, start, RISER_NOTE, 110, end - start - STEP)
    s.ramp(FX, 1, start + STEP * 2, end - STEP, 0, 120, step=STEP * 2, shape=1.6)
    s.ramp(FX, 2, start + STEP * 2, end - STEP, 4, 110, step=STEP * 4, shape=0.8)


def crash(s, bar, velocity=2):
    s.note(FX, bar * BAR, CRASH_NOTE, velocity, BAR)


# --- arrangement ---------------------------------------------------------------------------

def compose():
    s = Score()  # every channel starts on its own program (the MIDI writer puts it first)

    # Intro, bars 0-15: the pad opens up, the arpeggio and hats come in at bar 8.
    pad_bars(s, 0, 16, PROG_A, velocity=72)
    s.ramp(PAD, 1, 0, 16 * BAR, 0, 70, step=BAR // 2, shape=1.0)
    arp_bars(s, 8, 8, PROG_A, sixteenths=False, velocity=76)
    s.ramp(ARP, 1, 8 * BAR, 16 * BAR, 0, 40, step=BAR // 2)
    for bar in range(8, 16):
        drum_bar(s, bar, hats='..c...c...c...c.')
    s.control(HATS, 8 * BAR, 1, 30)
    s.ramp(HATS, 1, 12 * BAR, 16 * BAR, 30, 0, step=BAR // 2)
    riser(s, 12, 4)

    # Build, bars 16-31: half-time drums and the bass; a roll and a riser to the drop.
    crash(s, 16)
    pad_bars(s, 16, 16, PROG_A, velocity=76)
    s.ramp(PAD, 1, 16 * BAR, 28 * BAR, 70, 90, step=BAR)
    s.ramp(PAD, 1, 28 * BAR, 32 * BAR, 90, 40, step=BAR // 4)
    arp_bars(s, 16, 16, PROG_A, sixteenths=False, velocity=80)
    s.ramp(ARP, 1, 16 * BAR, 32 * BAR, 40, 90, step=BAR // 2)
    bass_bars(s, 16, 12, PROG_A, [BASS_LONG, BASS_HALF], velocity=96)
    s.control(BASS, 16 * BAR, 1, 50)
    s.ramp(BASS, 1, 24 * BAR, 28 * BAR, 50, 0, step=BAR // 2)
    groove_bars(s, 16, 12, HALFTIME, fill_every=4)
    s.control(KICK, 16 * BAR, 1, 70)
    s.ramp(KICK, 1, 20 * BAR, 28 * BAR, 70, 0, step=BAR // 2)
    snare_roll(s, 28, 4)
    s.ramp(KICK, 1, 28 * BAR, 32 * BAR, 0, 90, step=BAR // 4)
    riser(s, 28, 4)
    for bar in range(28, 32):
        drum_bar(s, bar, hats='c.c.c.c.c.c.c.c.' if bar < 30 else 'cccccccccccccccc')
    s.control(HATS, 28 * BAR, 1, 0)

    # Drop, bars 32-63.
    drop(s, 32, 32, PROG_A, MELODY_A, lead_high=False)
    # Second theme, bars 64-79.
    second_theme(s, 64)

    # Breakdown, bars 80-111.
    crash(s, 80)
    s.control(KICK, 80 * BAR, 1, 0)
    pad_bars(s, 80, 16, PROG_C, velocity=70)
    s.ramp(PAD, 1, 80 * BAR, 88 * BAR, 100, 60, step=BAR // 2)
    s.ramp(PAD, 1, 88 * BAR, 96 * BAR, 60, 100, step=BAR // 2)
    s.control(PAD, 80 * BAR, 2, 90)
    s.control(PAD, 96 * BAR, 2, 30)
    s.melody(LEAD, 80, MELODY_C, velocity=70)
    s.control(LEAD, 80 * BAR, 2, 100)
    s.control(LEAD, 80 * BAR, 3, 110)
    arp_bars(s, 88, 8, PROG_C, sixteenths=False, velocity=70, order=ARP_ROLL)
    s.ramp(ARP, 1, 88 * BAR, 96 * BAR, 10, 60, step=BAR // 2)
    for bar in range(88, 96):
        drum_bar(s, bar, hats='..c...c...c...c.')
    s.control(HATS, 88 * BAR, 1, 40)
    # 96-103: the main theme returns over a heartbeat kick.
    pad_bars(s, 96, 16, PROG_A, velocity=80)
    s.ramp(PAD, 1, 96 * BAR, 112 * BAR, 70, 100, step=BAR // 2)
    s.melody(LEAD, 96, MELODY_A[:len(MELODY_A) // 2], velocity=84)
    s.control(LEAD, 96 * BAR, 2, 40)
    s.control(LEAD, 96 * BAR, 3, 40)
    arp_bars(s, 96, 16, PROG_A, sixteenths=False, velocity=78, order=ARP_ROLL)
    s.ramp(ARP, 1, 96 * BAR, 112 * BAR, 60, 100, step=BAR // 2)
    bass_bars(s, 96, 8, PROG_A, [BASS_LONG], velocity=90)
    s.control(BASS, 96 * BAR, 1, 60)
    s.ramp(BASS, 1, 96 * BAR, 104 * BAR, 60, 20, step=BAR // 2)
    for bar in range(96, 104):
        drum_bar(s, bar, kick='K.......K.......', hats='..c...c...c...c.')
    s.control(HATS, 96 * BAR, 1, 20)
    s.control(KICK, 96 * BAR, 1, 60)
    # 104-111: the second build.
    bass_bars(s, 104, 4, PROG_A, [BASS_HALF], velocity=94)
    s.ramp(BASS, 1, 104 * BAR, 108 * BAR, 20, 0, step=BAR // 2)
    snare_roll(s, 104, 8)
    s.ramp(KICK, 1, 104 * BAR, 112 * BAR, 60, 100, step=BAR // 4)
    riser(s, 104, 8)
    for bar in range(104, 112):
        drum_bar(s, bar, hats='c.c.c.c.c.c.c.c.' if bar < 110 else 'cccccccccccccccc')
    s.control(HATS, 104 * BAR, 1, 0)

    # Second drop, bars 112-143, with the lead doubled an octave up.
    drop(s, 112, 32, PROG_A, MELODY_A, lead_high=True)
    second_theme(s, 144, lead_high=True)

    # Half-time bridge, bars 160-175: no lead; the bass wobbles.
    crash(s, 160)
    pad_bars(s, 160, 16, PROG_B, velocity=80)
    s.ramp(PAD, 1, 160 * BAR, 172 * BAR, 90, 60, step=BAR)
    arp_bars(s, 160, 12, PROG_B, sixteenths=False, velocity=76, order=ARP_ROLL)
    s.ramp(ARP, 1, 160 * BAR, 172 * BAR, 30, 80, step=BAR // 2)
    bass_bars(s, 160, 12, PROG_B, [BASS_HALF, BASS_LONG], velocity=100)
    s.control(BASS, 160 * BAR, 1, 0)
    s.control(BASS, 160 * BAR, 2, 0)
    s.ramp(BASS, 2, 160 * BAR, 168 * BAR, 0, 84, step=BAR // 2)
    s.ramp(BASS, 2, 168 * BAR, 172 * BAR, 84, 0, step=BAR // 2)
    groove_bars(s, 160, 12, HALFTIME, fill_every=4)
    s.control(KICK, 160 * BAR, 1, 0)
    snare_roll(s, 172, 4)
    s.ramp(KICK, 1, 172 * BAR, 176 * BAR, 0, 90, step=BAR // 4)
    riser(s, 172, 4)
    s.ramp(PAD, 1, 172 * BAR, 176 * BAR, 60, 110, step=BAR // 4)
    for bar in range(172, 176):
        drum_bar(s, bar, hats='c.c.c.c.c.c.c.c.' if bar < 174 else 'cccccccccccccccc')

    # Final drop, bars 176-191.
    drop(s, 176, 16, PROG_A, MELODY_A, lead_high=True)

    # Ending, bars 192-203: the drums thin out, the arpeggio closes, the pad rests on D minor.
    crash(s, 192)
    pad_bars(s, 192, 8, PROG_A, velocity=76)
    s.ramp(PAD, 1, 192 * BAR, 200 * BAR, 90, 50, step=BAR // 2)
    for i, pitch in enumerate([50, 57, 62, 65, 69]):
        s.note(PAD, 200 * BAR + i * 6, pitch, 80, 2 * BAR)
    s.ramp(PAD, 1, 200 * BAR, 202 * BAR, 50, 20, step=BAR // 4)
    arp_bars(s, 192, 8, PROG_A, sixteenths=False, velocity=74)
    s.ramp(ARP, 1, 192 * BAR, 200 * BAR, 90, 0, step=BAR // 2)
    s.note(ARP, 200 * BAR, 74, 80, BAR)
    bass_bars(s, 192, 8, PROG_A, [BASS_LONG], velocity=92)
    s.note(BASS, 200 * BAR, 38, 92, 2 * BAR - STEP)
    s.control(BASS, 192 * BAR, 1, 0)
    s.ramp(BASS, 1, 196 * BAR, 202 * BAR, 0, 60, step=BAR // 2)
    s.control(KICK, 192 * BAR, 1, 0)
    for bar in range(192, 200):
        if bar < 196:
            drum_bar(s, bar, 'K.........K.....', '....S.......S...', 'c.c.c.c.c.c.c.c.')
        else:
            drum_bar(s, bar, 'K...............', '........S.......', '..c...c...c...c.')
    s.ramp(KICK, 1, 196 * BAR, 200 * BAR, 0, 80, step=BAR // 2)
    s.melody(LEAD, 192, [(74, 6), (72, 2), (69, 8), (74, 16)], velocity=80)
    s.control(LEAD, 192 * BAR, 2, 110)
    s.control(LEAD, 192 * BAR, 4, 0)
    s.control(FX, LAST_TICK, 1, 0)
    return s


def drop(s, first, count, progression, tune, lead_high):
    crash(s, first)
    if count > 16:
        crash(s, first + 16)
    pad_bars(s, first, count, progression, velocity=84)
    s.ramp(PAD, 1, first * BAR, (first + 2) * BAR, 40, 100, step=BAR // 4)
    s.control(PAD, first * BAR, 2, 20)
    half = count // 2
    arp_bars(s, first, half, progression, sixteenths=False, velocity=82)
    arp_bars(s, first + half, count - half, progression, sixteenths=True, velocity=80)
    s.control(ARP, first * BAR, 1, 60)
    s.ramp(ARP, 1, (first + count - 8) * BAR, (first + count) * BAR, 60, 100, step=BAR // 2)
    bass_bars(s, first, count, progression, [BASS_DRIVE, BASS_DRIVE, BASS_DRIVE, BASS_TURN])
    s.control(BASS, first * BAR, 1, 0)
    s.control(BASS, first * BAR, 2, 0)
    s.control(KICK, first * BAR, 1, 0)
    groove_bars(s, first, count)
    for k in range(0, count, 16):
        s.melody(LEAD, first + k, tune, velocity=96)
    s.control(LEAD, first * BAR, 1, 40 if lead_high else 10)
    s.control(LEAD, first * BAR, 2, 0)
    s.control(LEAD, first * BAR, 3, 0)
    s.control(LEAD, first * BAR, 4, 90 if lead_high else 0)


def second_theme(s, first, lead_high=False):
    pad_bars(s, first, 16, PROG_B, velocity=84)
    s.ramp(PAD, 1, first * BAR, (first + 16) * BAR, 100, 80, step=BAR)
    arp_bars(s, first, 16, PROG_B, sixteenths=False, velocity=80, order=ARP_ROLL)
    bass_bars(s, first, 16, PROG_B, [BASS_DRIVE, BASS_TURN])
    s.control(BASS, first * BAR, 2, 40)
    groove_bars(s, first, 16)
    s.melody(LEAD, first, MELODY_B, velocity=94)
    s.control(LEAD, first * BAR, 1, 30 if lead_high else 20)
    s.control(LEAD, first * BAR, 4, 60 if lead_high else 0)
    s.control(LEAD, first * BAR, 2, 30)


def spend_remaining_bytes(s):
    """Fills the image to its size with a slow drift of the pad's resonance (controller 3)
    across the whole tune, and puts the odd bytes into pitch-bend centre messages on the lead
    (the synthesizer ignores pitch bends)."""
    slack = IMAGE_SIZE - s.byte_count()
    if slack < 0:
        sys.exit('the score is %d bytes over the image size' % -slack)
    bends = slack % 4        # 5 bytes each: 5 = 1 (mod 4)
    drift = (slack - 5 * bends) // 4
    if drift < 0:
        sys.exit('cannot spend %d bytes exactly' % slack)
    for i in range(bends):
        s.bends[LEAD].append(((32 + 80 * i) * BAR, 0, 64))
    end = 200 * BAR
    for i in range(drift):
        tick = i * end // max(1, drift)
        x = tick / BAR
        value = 64 + 40 * math.sin(2 * math.pi * x / 24) * math.sin(2 * math.pi * x / 61 + 0.7)
        s.control(PAD, tick, 3, value)


# --- MIDI file -------------------------------------------------------------------------------

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track_bytes(events):
    """events: (tick, order, bytes); sorted by tick, then order, then insertion."""
    events = sorted(enumerate(events), key=lambda e: (e[1][0], e[1][1], e[0]))
    out, last = bytearray(), 0
    for _, (tick, _, data) in events:
        out += varlen(tick - last) + data
        last = tick
    out += varlen(0) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(out)) + bytes(out)


def midi_file(s, only=None):
    meta = [
        (0, 0, b'\xff\x03' + varlen(len(b'Pendulum')) + b'Pendulum'),
        (0, 0, b'\xff\x51\x03' + TEMPO.to_bytes(3, 'big')),
        (0, 0, b'\xff\x58\x04\x04\x02\x18\x08'),
        # The speech block keeps its full size: the text, then zero bytes.
        (0, 0, b'\xff\x7f\x09\x7dpndS' + SPEECH_BLOCK.to_bytes(4, 'big')),
    ]
    tracks = [track_bytes(meta)]
    names = {LEAD: 'lead', PAD: 'pad', BASS: 'bass', ARP: 'arpeggio', KICK: 'kick', SNARE: 'snare',
             HATS: 'hats', FX: 'effects'}
    for ch in sorted(PROGRAM):
        ev = [(0, 0, b'\xff\x03' + varlen(len(names[ch])) + names[ch].encode()),
              (0, 1, bytes([0xC0 | ch, PROGRAM[ch]]))]
        for tick, lsb, msb in s.bends[ch]:
            ev.append((tick, 3, bytes([0xE0 | ch, lsb, msb])))
        for tick, cc, value in s.cc[ch]:
            ev.append((tick, 2, bytes([0xB0 | ch, cc, value])))
        silent = only is not None and ch not in only
        for tick, pitch, vel, length in s.notes[ch]:
            if silent:
                continue
            ev.append((tick, 5, bytes([0x90 | ch, pitch, vel])))
            ev.append((tick + length, 4, bytes([0x90 | ch, pitch, 0])))
        if silent:
            # Keep the channel in the song (a note too quiet to matter) so the layout stays.
            ev.append((0, 5, bytes([0x90 | ch, 0, 1])))
            ev.append((1, 4, bytes([0x90 | ch, 0, 0])))
        tracks.append(track_bytes(ev))
    header = b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), DIVISION)
    return header + b''.join(tracks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('-o', '--output', default='data/tune/tune.mid')
    parser.add_argument('--only', help='comma-separated channels whose notes to keep')
    args = parser.parse_args()
    s = compose()
    spend_remaining_bytes(s)
    assert s.byte_count() == IMAGE_SIZE, s.byte_count()
    for ch in PROGRAM:
        last = max([t + l for t, _, _, l in s.notes[ch]] + [t for t, _, _ in s.cc[ch]])
        assert last <= LAST_TICK, (ch, last)
    only = None if args.only is None else {int(c) for c in args.only.split(',')}
    with open(args.output, 'wb') as f:
        f.write(midi_file(s, only))
    counts = {ch: (len(s.notes[ch]), len(s.cc[ch])) for ch in PROGRAM}
    print('notes and controller events per channel:', counts, file=sys.stderr)


if __name__ == '__main__':
    main()
