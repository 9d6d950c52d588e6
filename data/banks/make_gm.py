#!/usr/bin/env python3
"""Writes gm.bank, the General MIDI bank: the 128 programs by family and a drum kit.

Every program is built from its family's template (a few oscillators, filters and
envelopes) with the changes that tell the family's members apart. All programs share:
- concert pitch: voice.transpose 76 puts note 69 at 440 Hz;
- velocity on the amplitude: env1.amplify is 20 plus 63/64 of the velocity;
- controller 7 (volume) on channel.volume, scaled by the program's level, so that a
  file's volume changes and the families' balance both reach the mix;
- pan from MIDI controller 10, which the compiler sends as controllers 3 and 4 (the
  distance right and left of the centre): pan = 64 + cc3 - cc4, centred when neither
  was sent.

Run it from anywhere: python3 data/banks/make_gm.py (writes data/banks/gm.bank beside it).
"""

import os

CONCERT = 76

# Keys of the templates are patch keys; the values what the bank file holds.
COMMON = {
    'voice.transpose': CONCERT,
    'voice.pan': 0,
    'env1.amplify': 20,
    'channel.volume': 0,
    'channel.reverb-send': 32,
    'voice.key-sync': '"oscillators"',
}


def routes(level):
    """The routings every program has; level 1 to 157 scales controller 7 (63/64 at most)."""
    return [
        'velocity 127 env1.amplify',
        'cc7 %d channel.volume' % (64 + max(1, round(level * 0.4))),
        'cc3 127 voice.pan', 'cc3 65 voice.pan', 'cc4 0 voice.pan',
    ]


def patch(name, level, keys, extra_routes=(), polyphony=8):
    keys = dict(keys)
    full = dict(COMMON)
    full['voice.pan'] = 64
    full.update(keys)
    return {'name': name, 'polyphony': polyphony, 'keys': full, 'routings': routes(level) + list(extra_routes)}


def osc(n, mode, level, transpose=64, detune=64, colour=64):
    p = 'osc%d.' % n
    return {p + 'mode': '"%s"' % mode, p + 'level': level, p + 'transpose': transpose,
            p + 'detune': detune, p + 'colour': colour}


def env(n, attack=0, decay=0, sustain=127, release=40, sustain_time=64):
    p = 'env%d.' % n
    return {p + 'attack': attack, p + 'decay': decay, p + 'sustain': sustain, p + 'release': release,
            p + 'sustain-time': sustain_time}


def flt(n, mode, cutoff, resonance=0):
    p = 'filter%d.' % n
    return {p + 'mode': '"%s"' % mode, p + 'cutoff': cutoff, p + 'resonance': resonance}


def merge(*parts):
    out = {}
    for p in parts:
        out.update(p)
    return out


def vibrato(rate=70, depth=1):
    """LFO 2, a bipolar sine, on the pitch of oscillators 1 and 2 (depth in 1/128 semitone * 2)."""
    keys = {'lfo2.shape': '"sine"', 'lfo2.rate': rate, 'lfo2.polarity': '"bipolar"', 'lfo2.amplify': depth}
    return keys, ['lfo2 127 osc1.detune', 'lfo2 127 osc2.detune']


# --- families -------------------------------------------------------------------------

def struck(name, level, wave, colour, decay, release, cutoff, bright=100, extra=None, routes=()):
    """Pianos, guitars, plucks: a fast attack that decays while held, a filter that closes."""
    keys = merge(osc(1, wave, 100, colour=colour), osc(2, 'sine', 60, transpose=76),
                 flt(1, 'low-pass', cutoff, 10), env(1, 0, decay, 0, release), env(2, 0, decay - 12, 0, release),
                 extra or {})
    return patch(name, level, keys, ['env2 %d filter1.cutoff' % bright, 'velocity 90 filter1.cutoff'] + list(routes))


def sustained(name, level, keys, routes=(), polyphony=8):
    return patch(name, level, keys, routes, polyphony)


def pianos():
    return [
        struck('acoustic grand piano', 44, 'tri-saw', 30, 94, 62, 60),
        struck('bright acoustic piano', 42, 'tri-saw', 16, 94, 62, 72),
        struck('electric grand piano', 42, 'pulse', 44, 92, 60, 66),
        struck('honky-tonk piano', 40, 'tri-saw', 20, 92, 60, 66, extra=osc(3, 'tri-saw', 70, detune=76, colour=20)),
        struck('electric piano 1', 46, 'sine', 64, 96, 64, 100, bright=80,
               extra=merge(osc(2, 'fm-sine', 70, transpose=64), osc(3, 'sine', 40, transpose=76))),
        struck('electric piano 2', 44, 'sine', 64, 94, 62, 104, bright=84,
               extra=merge(osc(2, 'fm-sine', 90, transpose=64), {'chorus.wet': 40, 'chorus.left': 3, 'chorus.right': 5,
                                                                   'chorus.rate': 40, 'chorus.depth': 20})),
        struck('harpsichord', 38, 'pulse', 28, 88, 50, 90),
        struck('clavinet', 38, 'pulse', 16, 82, 44, 84),
    ]


def bell(name, level, ratio, decay, index=50, tremolo=False):
    """FM: a sine at the ratio's transpose moves the phase of the sounding sine; its level
    is the modulation index, which sets the brightness."""
    keys = merge(osc(1, 'sine', index, transpose=ratio), osc(2, 'fm-sine', 100), env(1, 0, decay, 0, decay - 20),
                 flt(1, 'bypass', 127))
    rs = []
    if tremolo:
        keys.update({'lfo1.shape': '"sine"', 'lfo1.rate': 64, 'lfo1.polarity': '"negative"', 'lfo1.amplify': 40})
        rs.append('lfo1 127 env1.amplify')
    return patch(name, level, keys, rs)


def chromatic():
    return [
        bell('celesta', 44, 76, 86, index=50),
        bell('glockenspiel', 40, 88, 88, index=60),
        bell('music box', 60, 100, 86, index=36),
        bell('vibraphone', 50, 64, 96, index=8, tremolo=True),
        bell('marimba', 60, 64, 76, index=12),
        bell('xylophone', 46, 83, 70, index=30),
        bell('tubular bells', 40, 76, 100, index=90),
        struck('dulcimer', 40, 'tri-saw', 40, 90, 70, 80, extra=osc(3, 'tri-saw', 60, detune=70, colour=40)),
    ]


def organ(name, level, drawbars, extra=None, routes=()):
    keys = merge(osc(1, 'sine', drawbars[0]), osc(2, 'sine', drawbars[1], transpose=76),
                 osc(3, 'sine', drawbars[2], transpose=83), env(1, 2, 0, 127, 48), extra or {})
    return patch(name, level, keys, routes)


def organs():
    vib_keys, vib_routes = vibrato(72, 2)
    return [
        organ('drawbar organ', 34, (110, 80, 60)),
        organ('percussive organ', 34, (110, 50, 90), extra=merge(env(2, 0, 70, 0, 20)), routes=['env2 100 osc3.level']),
        organ('rock organ', 30, (110, 90, 70), extra={'distortion.mode': '"overdrive"', 'distortion.gain': 50,
                                                       'distortion.param-a': 100}),
        sustained('church organ', 30, merge(osc(1, 'tri-saw', 80, colour=40), osc(2, 'tri-saw', 60, transpose=76, detune=66),
                                            osc(3, 'sine', 50, transpose=88), flt(1, 'low-pass', 100),
                                            env(1, 20, 0, 127, 80), {'channel.reverb-send': 70})),
        sustained('reed organ', 32, merge(osc(1, 'pulse', 70, colour=40), osc(2, 'pulse', 40, transpose=76, colour=30),
                                          flt(1, 'low-pass', 92), env(1, 10, 0, 127, 50))),
        sustained('accordion', 30, merge(osc(1, 'pulse', 70, colour=50), osc(2, 'pulse', 70, detune=70, colour=44),
                                         flt(1, 'low-pass', 96), env(1, 12, 0, 127, 44))),
        sustained('harmonica', 34, merge(osc(1, 'pulse', 80, colour=24), flt(1, 'band-pass', 96, 40),
                                         env(1, 16, 0, 127, 40), vib_keys), vib_routes),
        sustained('tango accordion', 30, merge(osc(1, 'pulse', 70, colour=36), osc(2, 'pulse', 60, detune=60, colour=40),
                                               flt(1, 'low-pass', 100), env(1, 8, 0, 127, 40))),
    ]


def guitars():
    drive = {'distortion.mode': '"overdrive"', 'distortion.gain': 60, 'distortion.param-a': 90}
    clip = {'distortion.mode': '"clip"', 'distortion.gain': 70, 'distortion.param-a': 80}
    return [
        struck('acoustic guitar (nylon)', 46, 'tri-saw', 50, 86, 60, 70),
        struck('acoustic guitar (steel)', 44, 'tri-saw', 24, 86, 60, 80),
        struck('electric guitar (jazz)', 46, 'tri-saw', 60, 88, 58, 62),
        struck('electric guitar (clean)', 44, 'pulse', 40, 88, 58, 78),
        struck('electric guitar (muted)', 48, 'tri-saw', 30, 70, 40, 66),
        sustained('overdriven guitar', 30, merge(osc(1, 'tri-saw', 100, colour=10), osc(2, 'tri-saw', 60, detune=68, colour=10),
                                                 flt(1, 'low-pass', 90, 20), env(1, 0, 100, 60, 50), drive)),
        sustained('distortion guitar', 26, merge(osc(1, 'tri-saw', 100, colour=10), osc(2, 'tri-saw', 70, transpose=71, colour=10),
                                                 flt(1, 'low-pass', 92, 20), env(1, 0, 100, 70, 50), clip)),
        bell('guitar harmonics', 50, 76, 90, index=20),
    ]


def bass(name, level, wave, colour, decay, sustain, cutoff, extra=None, routes=(), filter_mode='low-pass'):
    keys = merge(osc(1, wave, 110, colour=colour), osc(2, 'sine', 80, transpose=64), flt(1, filter_mode, cutoff, 20),
                 env(1, 0, decay, sustain, 56), env(2, 0, decay - 14, 0, 40), extra or {})
    return patch(name, level, keys, ['env2 96 filter1.cutoff'] + list(routes), polyphony=4)


def basses():
    return [
        bass('acoustic bass', 56, 'tri-saw', 64, 88, 0, 50),
        bass('electric bass (finger)', 54, 'tri-saw', 40, 92, 30, 56),
        bass('electric bass (pick)', 52, 'tri-saw', 20, 90, 30, 64),
        bass('fretless bass', 54, 'tri-saw', 50, 100, 60, 54),
        bass('slap bass 1', 48, 'pulse', 40, 86, 20, 72),
        bass('slap bass 2', 48, 'pulse', 30, 84, 20, 76),
        bass('synth bass 1', 46, 'tri-saw', 0, 90, 50, 60, filter_mode='ladder-low-pass'),
        bass('synth bass 2', 46, 'pulse', 34, 88, 50, 62, filter_mode='ladder-low-pass'),
    ]


def bowed(name, level, transpose, cutoff, attack=40, release=66, extra=None, extra_routes=()):
    vib_keys, vib_routes = vibrato(74, 3)
    keys = merge(osc(1, 'tri-saw', 90, transpose=transpose, colour=6), osc(2, 'tri-saw', 70, transpose=transpose,
                                                                           detune=70, colour=6),
                 flt(1, 'low-pass', cutoff, 16), env(1, attack, 0, 127, release), vib_keys,
                 {'channel.reverb-send': 56}, extra or {})
    return patch(name, level, keys, vib_routes + list(extra_routes))


def strings():
    return [
        bowed('violin', 36, 64, 98),
        bowed('viola', 36, 64, 92),
        bowed('cello', 38, 64, 86),
        bowed('contrabass', 40, 64, 78),
        bowed('tremolo strings', 36, 64, 94, extra={'lfo1.shape': '"triangle"', 'lfo1.rate': 90,
                                                    'lfo1.polarity': '"negative"', 'lfo1.amplify': 60},
              extra_routes=['lfo1 127 env1.amplify']),
        struck('pizzicato strings', 46, 'tri-saw', 40, 74, 50, 70),
        struck('orchestral harp', 46, 'sine', 64, 94, 70, 84, bright=80,
               extra=osc(3, 'tri-saw', 40, transpose=88, colour=64)),
        sustained('timpani', 60, merge(osc(1, 'sine', 110), osc(2, 'noise', 30, transpose=60, colour=80),
                                       flt(1, 'low-pass', 80), env(1, 0, 90, 0, 70))),
    ]


def ensembles():
    chorus = {'chorus.wet': 36, 'chorus.left': 4, 'chorus.right': 6, 'chorus.rate': 30, 'chorus.depth': 24}
    voice = merge(osc(1, 'tri-saw', 90, colour=8), osc(2, 'tri-saw', 70, detune=72, colour=8),
                  flt(1, 'band-pass', 84, 50), flt(2, 'band-pass', 100, 60), {'voice.filter-routing': '"parallel"'},
                  env(1, 46, 0, 127, 70), chorus, {'channel.reverb-send': 70})
    return [
        bowed('string ensemble 1', 32, 64, 96, attack=50, release=70, extra=chorus),
        bowed('string ensemble 2', 32, 64, 90, attack=64, release=74, extra=chorus),
        sustained('synth strings 1', 30, merge(osc(1, 'tri-saw', 90, colour=0), osc(2, 'tri-saw', 80, detune=74, colour=0),
                                               flt(1, 'low-pass', 92, 30), env(1, 40, 0, 127, 66), chorus)),
        sustained('synth strings 2', 30, merge(osc(1, 'pulse', 80, colour=40), osc(2, 'tri-saw', 80, detune=56, colour=0),
                                               flt(1, 'low-pass', 88, 30), env(1, 48, 0, 127, 70), chorus)),
        sustained('choir aahs', 40, voice),
        sustained('voice oohs', 42, merge(voice, flt(1, 'band-pass', 76, 50), flt(2, 'band-pass', 90, 50))),
        sustained('synth voice', 38, merge(voice, osc(1, 'pulse', 90, colour=30))),
        sustained('orchestra hit', 30, merge(osc(1, 'tri-saw', 100, colour=0), osc(2, 'tri-saw', 90, transpose=76, colour=0),
                                             osc(3, 'noise', 40, transpose=90), flt(1, 'low-pass', 100, 20),
                                             env(1, 0, 74, 0, 50), {'channel.reverb-send': 80})),
    ]


def horn(name, level, cutoff, attack=12, wave='tri-saw', colour=4, mode='low-pass', extra=None, polyphony=8):
    keys = merge(osc(1, wave, 100, colour=colour), osc(2, 'tri-saw', 50, detune=67, colour=colour),
                 flt(1, mode, cutoff, 24), env(1, attack, 60, 110, 50), env(2, attack + 8, 70, 40, 50), extra or {})
    return patch(name, level, keys, ['env2 80 filter1.cutoff', 'velocity 72 filter1.cutoff'], polyphony)


def brass():
    return [
        horn('trumpet', 34, 82),
        horn('trombone', 36, 72),
        horn('tuba', 42, 60, attack=16),
        horn('muted trumpet', 36, 60, mode='band-pass'),
        horn('french horn', 38, 62, attack=24),
        horn('brass section', 30, 80, extra=osc(3, 'tri-saw', 60, detune=58, colour=4)),
        horn('synth brass 1', 30, 76, attack=6, extra={'filter1.mode': '"ladder-low-pass"'}),
        horn('synth brass 2', 30, 70, attack=20, wave='pulse', colour=40),
    ]


def reed(name, level, colour, cutoff, mode='low-pass', octave=64):
    vib_keys, vib_routes = vibrato(70, 2)
    keys = merge(osc(1, 'pulse', 100, transpose=octave, colour=colour), osc(2, 'noise', 8, transpose=100, colour=0),
                 flt(1, mode, cutoff, 30), env(1, 14, 0, 127, 46), vib_keys)
    return patch(name, level, keys, vib_routes + ['velocity 76 filter1.cutoff'])


def reeds():
    return [
        reed('soprano sax', 36, 36, 96),
        reed('alto sax', 36, 40, 90),
        reed('tenor sax', 38, 44, 84),
        reed('baritone sax', 40, 48, 76),
        reed('oboe', 34, 20, 98, mode='band-pass'),
        reed('english horn', 36, 24, 90, mode='band-pass'),
        reed('bassoon', 40, 30, 76),
        reed('clarinet', 36, 64, 88),
    ]


def pipe(name, level, breath, attack=24, second=('tri-saw', 20, 76), first='sine', cutoff=127):
    vib_keys, vib_routes = vibrato(70, 2)
    keys = merge(osc(1, first, 110, colour=64), osc(3, 'noise', breath, transpose=110, colour=40),
                 env(1, attack, 0, 127, 44), vib_keys, {'channel.reverb-send': 50})
    if second:
        keys.update(osc(2, second[0], second[1], transpose=second[2], colour=64))
    if cutoff < 127:
        keys.update(flt(1, 'low-pass', cutoff, 10))
    return patch(name, level, keys, vib_routes)


def pipes():
    return [
        pipe('piccolo', 34, 10, second=('tri-saw', 50, 76)),
        pipe('flute', 38, 14),
        pipe('recorder', 36, 8, attack=16, first='tri-saw', second=None),
        pipe('pan flute', 38, 44, second=('sine', 24, 83)),
        pipe('blown bottle', 42, 60, attack=30, second=None, cutoff=80),
        pipe('shakuhachi', 38, 30, attack=30, first='tri-saw', second=None, cutoff=84),
        pipe('whistle', 34, 4, attack=12, second=None),
        pipe('ocarina', 40, 6, attack=16, second=('sine', 36, 83)),
    ]


def lead(name, level, keys, rs=()):
    return patch(name, level, merge(env(1, 2, 0, 127, 44), keys), list(rs), polyphony=6)


def leads():
    return [
        lead('lead 1 (square)', 30, merge(osc(1, 'pulse', 100, colour=64), flt(1, 'low-pass', 100, 20))),
        lead('lead 2 (sawtooth)', 28, merge(osc(1, 'tri-saw', 100, colour=0), osc(2, 'tri-saw', 80, detune=70, colour=0),
                                            flt(1, 'low-pass', 100, 30))),
        lead('lead 3 (calliope)', 34, merge(osc(1, 'tri-saw', 100, colour=64), osc(2, 'noise', 12, transpose=100),
                                            flt(1, 'low-pass', 96))),
        lead('lead 4 (chiff)', 32, merge(osc(1, 'pulse', 90, colour=50), osc(2, 'noise', 0, transpose=100),
                                         env(2, 0, 60, 0, 20), flt(1, 'low-pass', 96)), ['env2 100 osc2.level']),
        lead('lead 5 (charang)', 26, merge(osc(1, 'tri-saw', 100, colour=10), osc(2, 'pulse', 70, colour=40),
                                           flt(1, 'low-pass', 96, 20), {'distortion.mode': '"overdrive"',
                                                                        'distortion.gain': 50, 'distortion.param-a': 100})),
        lead('lead 6 (voice)', 34, merge(osc(1, 'tri-saw', 100, colour=30), flt(1, 'band-pass', 88, 50),
                                         env(1, 20, 0, 127, 50))),
        lead('lead 7 (fifths)', 28, merge(osc(1, 'tri-saw', 90, colour=0), osc(2, 'tri-saw', 70, transpose=71, colour=0),
                                          flt(1, 'low-pass', 98, 20))),
        lead('lead 8 (bass + lead)', 28, merge(osc(1, 'tri-saw', 100, colour=0), osc(2, 'pulse', 80, colour=50),
                                               flt(1, 'low-pass', 94, 30))),
    ]


def pad(name, level, keys, rs=()):
    chorus = {'chorus.wet': 36, 'chorus.left': 5, 'chorus.right': 7, 'chorus.rate': 24, 'chorus.depth': 30}
    base = merge(env(1, 70, 0, 127, 84), chorus, {'channel.reverb-send': 80})
    return patch(name, level, merge(base, keys), list(rs))


def pads():
    sweep = {'lfo1.shape': '"triangle"', 'lfo1.rate': 30, 'lfo1.amplify': 30}
    return [
        pad('pad 1 (new age)', 34, merge(osc(1, 'sine', 90), osc(2, 'fm-sine', 50, transpose=76), osc(3, 'tri-saw', 40, detune=70))),
        pad('pad 2 (warm)', 34, merge(osc(1, 'tri-saw', 90, colour=10), osc(2, 'tri-saw', 80, detune=72, colour=10),
                                      flt(1, 'low-pass', 80, 10))),
        pad('pad 3 (polysynth)', 20, merge(osc(1, 'tri-saw', 90, colour=0), osc(2, 'pulse', 70, detune=58, colour=40),
                                           flt(1, 'low-pass', 90, 30), env(1, 20, 0, 127, 70))),
        pad('pad 4 (choir)', 36, merge(osc(1, 'tri-saw', 90, colour=20), osc(2, 'tri-saw', 80, detune=70, colour=20),
                                       flt(1, 'band-pass', 84, 40), flt(2, 'band-pass', 100, 40),
                                       {'voice.filter-routing': '"parallel"'})),
        pad('pad 5 (bowed)', 32, merge(osc(1, 'tri-saw', 90, colour=10), osc(2, 'tri-saw', 70, detune=68, colour=10),
                                       flt(1, 'low-pass', 76, 40))),
        pad('pad 6 (metallic)', 30, merge(osc(1, 'tri-saw', 90, colour=0), osc_ring(2, 'sine', 80, transpose=83),
                                          osc(3, 'sine', 60))),
        pad('pad 7 (halo)', 34, merge(osc(1, 'sine', 90), osc(2, 'tri-saw', 60, transpose=76, colour=64),
                                      osc(3, 'tri-saw', 50, detune=72, colour=64))),
        pad('pad 8 (sweep)', 30, merge(osc(1, 'tri-saw', 90, colour=0), osc(2, 'tri-saw', 80, detune=70, colour=0),
                                       flt(1, 'low-pass', 70, 50), sweep), ['lfo1 127 filter1.cutoff']),
    ]


def osc_ring(n, mode, level, transpose=64):
    keys = osc(n, mode, level, transpose=transpose)
    keys['osc%d.ring' % n] = 'true'
    return keys


def effects():
    shimmer = {'lfo1.shape': '"sine"', 'lfo1.rate': 50, 'lfo1.amplify': 40}
    return [
        pad('fx 1 (rain)', 32, merge(osc(1, 'sine', 80), osc(2, 'noise', 40, transpose=100, colour=90), env(1, 10, 0, 127, 80))),
        pad('fx 2 (soundtrack)', 30, merge(osc(1, 'tri-saw', 90, colour=0), osc(2, 'tri-saw', 80, transpose=71, colour=0),
                                           flt(1, 'low-pass', 80, 40), shimmer), ['lfo1 110 filter1.cutoff']),
        bell('fx 3 (crystal)', 40, 95, 96, index=60),
        pad('fx 4 (atmosphere)', 32, merge(osc(1, 'tri-saw', 90, colour=30), osc(2, 'fm-sine', 40, transpose=76),
                                           flt(1, 'low-pass', 90, 20))),
        pad('fx 5 (brightness)', 30, merge(osc(1, 'tri-saw', 80, colour=0), osc(2, 'sine', 70, transpose=88),
                                           flt(1, 'high-pass', 60, 10))),
        pad('fx 6 (goblins)', 40, merge(osc(1, 'tri-saw', 127, colour=20), flt(1, 'band-pass', 84, 60), shimmer),
            ['lfo1 127 filter1.cutoff']),
        pad('fx 7 (echoes)', 34, merge(osc(1, 'sine', 90), osc(2, 'tri-saw', 60, transpose=76, colour=64),
                                       env(1, 4, 0, 127, 90), {'channel.delay-send': 60})),
        pad('fx 8 (sci-fi)', 32, merge(osc(1, 'sine', 90), osc(2, 'fm-sine', 80, transpose=76), shimmer),
            ['lfo1 110 osc2.level']),
    ]


def ethnic():
    vib_keys, vib_routes = vibrato(66, 3)
    return [
        struck('sitar', 40, 'tri-saw', 10, 94, 66, 90, extra=merge(osc(3, 'noise', 10, transpose=96, colour=100),
                                                                   {'filter1.resonance': 70})),
        struck('banjo', 42, 'pulse', 30, 80, 50, 90),
        struck('shamisen', 42, 'tri-saw', 14, 82, 50, 88),
        struck('koto', 44, 'tri-saw', 44, 88, 60, 84),
        bell('kalimba', 48, 64, 80, index=24),
        sustained('bagpipe', 28, merge(osc(1, 'pulse', 90, colour=30), osc(2, 'tri-saw', 50, transpose=40, colour=0),
                                       flt(1, 'band-pass', 96, 40), env(1, 8, 0, 127, 40))),
        sustained('fiddle', 36, merge(osc(1, 'tri-saw', 100, colour=8), flt(1, 'low-pass', 96, 30),
                                      env(1, 24, 0, 127, 56), vib_keys), vib_routes),
        sustained('shanai', 34, merge(osc(1, 'pulse', 100, colour=20), flt(1, 'band-pass', 96, 50),
                                      env(1, 12, 0, 127, 44), vib_keys), vib_routes),
    ]


def hit(name, level, keys, rs=()):
    return patch(name, level, merge(env(1, 0, 70, 0, 50), keys), list(rs), polyphony=6)


def percussive():
    drop = env(2, 0, 56, 0, 30)
    return [
        bell('tinkle bell', 40, 88, 84, index=80),
        bell('agogo', 42, 83, 74, index=40),
        bell('steel drums', 44, 76, 84, index=40),
        hit('woodblock', 48, merge(osc(1, 'sine', 110), osc(2, 'tri-saw', 40, transpose=83, colour=64), env(1, 0, 56, 0, 30))),
        hit('taiko drum', 60, merge(osc(1, 'sine', 110), osc(2, 'noise', 30, transpose=60, colour=60), drop,
                                    env(1, 0, 80, 0, 60)), ['env2 72 osc1.transpose']),
        hit('melodic tom', 56, merge(osc(1, 'sine', 110), drop, env(1, 0, 78, 0, 56)), ['env2 70 osc1.transpose']),
        hit('synth drum', 54, merge(osc(1, 'tri-saw', 100, colour=64), drop, env(1, 0, 76, 0, 50),
                                    {'distortion.mode': '"overdrive"', 'distortion.gain': 50, 'distortion.param-a': 100}),
            ['env2 72 osc1.transpose']),
        patch('reverse cymbal', 30, merge(osc(1, 'noise', 90, transpose=110, colour=10), flt(1, 'high-pass', 100, 10),
                                          env(1, 90, 0, 127, 30), osc(2, 'sine', 30))),
    ]


def sound_effects():
    return [
        hit('guitar fret noise', 60, merge(osc(1, 'noise', 110, transpose=100, colour=60), osc(2, 'sine', 70),
                                           flt(1, 'band-pass', 100, 40), env(1, 0, 60, 0, 30))),
        patch('breath noise', 34, merge(osc(1, 'noise', 90, transpose=90, colour=20), osc(2, 'sine', 30),
                                        flt(1, 'low-pass', 100), env(1, 30, 0, 127, 50))),
        patch('seashore', 30, merge(osc(1, 'noise', 100, transpose=90, colour=10), osc(2, 'sine', 20), flt(1, 'low-pass', 90),
                                    env(1, 90, 0, 127, 90),
                                    {'lfo1.shape': '"sine"', 'lfo1.rate': 20, 'lfo1.amplify': 40}),
              ['lfo1 127 filter1.cutoff']),
        patch('bird tweet', 36, merge(osc(1, 'sine', 100, transpose=88), env(1, 4, 0, 127, 40),
                                      {'lfo1.shape': '"triangle"', 'lfo1.rate': 100, 'lfo1.amplify': 8}),
              ['lfo1 127 osc1.transpose']),
        patch('telephone ring', 34, merge(osc(1, 'pulse', 90, transpose=88, colour=64), osc(2, 'pulse', 60, transpose=92),
                                          env(1, 0, 0, 127, 30),
                                          {'lfo1.shape': '"square"', 'lfo1.rate': 96, 'lfo1.polarity': '"negative"',
                                           'lfo1.amplify': 100}), ['lfo1 127 env1.amplify']),
        patch('helicopter', 32, merge(osc(1, 'noise', 100, transpose=70, colour=40), osc(2, 'sine', 30),
                                      env(1, 30, 0, 127, 60),
                                      {'lfo1.shape': '"square"', 'lfo1.rate': 80, 'lfo1.polarity': '"negative"',
                                       'lfo1.amplify': 80}), ['lfo1 127 env1.amplify']),
        patch('applause', 30, merge(osc(1, 'noise', 100, transpose=100, colour=30), osc(2, 'sine', 20),
                                    flt(1, 'band-pass', 104, 20), env(1, 40, 0, 127, 70))),
        hit('gunshot', 40, merge(osc(1, 'noise', 110, transpose=80, colour=10), osc(2, 'sine', 40),
                                 flt(1, 'low-pass', 100), env(1, 0, 70, 0, 60), {'channel.reverb-send': 90})),
    ]


# --- the drum kit ---------------------------------------------------------------------
# Each sound plays on a channel of its own; the keys of the percussion map become notes
# of its patch, so that one patch serves toms of several sizes or hats open and closed.

def drum(number, name, level, keys, notes, share, rs=(), polyphony=6):
    full = merge({'voice.transpose': CONCERT, 'voice.pan': 64, 'env1.amplify': 20, 'channel.volume': 0,
                  'channel.reverb-send': 24, 'voice.key-sync': '"full"'}, keys)
    return {'number': number, 'name': name, 'polyphony': polyphony, 'keys': full, 'notes': notes, 'share': share,
            'routings': routes(level) + list(rs)}


def kit():
    return [
        # Kick: a sine that falls from far above into its low note, through overdrive.
        drum(1, 'kick', 66, merge(osc(1, 'sine', 120), env(1, 0, 78, 0, 40), env(2, 0, 40, 0, 30),
                                  {'distortion.mode': '"overdrive"', 'distortion.gain': 36, 'distortion.param-a': 120,
                                   'channel.reverb-send': 0}),
             {35: 31, 36: 33}, 0, ['env2 90 osc1.transpose']),
        # Snare and claps: a body tone and high-passed noise; claps and the side stick are
        # higher notes, which shorten the decay.
        drum(2, 'snare', 50, merge(osc(1, 'tri-saw', 50, colour=64), osc(2, 'noise', 100, transpose=100, colour=20),
                                   flt(1, 'high-pass', 66, 20), env(1, 0, 68, 0, 50)),
             {37: 72, 38: 57, 39: 76, 40: 59}, 1, ['note 40 env1.decay']),
        # Hats and cymbals, shakers and the tambourine: noise high up; the note sets how
        # long it rings (closed hat low, open hats and cymbals higher) and its colour.
        drum(3, 'hats and cymbals', 42, merge(osc(1, 'noise', 100, transpose=112, colour=30), flt(1, 'high-pass', 108, 20),
                                              env(1, 0, 50, 0, 40), {'channel.reverb-send': 30}),
             {42: 48, 44: 50, 46: 70, 49: 84, 51: 76, 52: 86, 53: 74, 55: 82, 57: 84, 59: 78,
              54: 54, 69: 52, 70: 50, 82: 52, 81: 80, 80: 56},
             2, ['note 96 env1.decay', 'note 80 env1.release'], polyphony=4),
        # Toms and pitched percussion: a sine that falls a little into its note.
        drum(4, 'toms and percussion', 54, merge(osc(1, 'sine', 110), osc(2, 'noise', 16, transpose=90, colour=60),
                                                 env(1, 0, 76, 0, 56), env(2, 0, 54, 0, 30)),
             {41: 41, 43: 44, 45: 47, 47: 50, 48: 53, 50: 56,
              56: 72, 58: 70, 60: 69, 61: 64, 62: 68, 63: 66, 64: 61, 65: 62, 66: 57, 67: 76, 68: 74,
              71: 88, 72: 84, 73: 66, 74: 62, 75: 84, 76: 79, 77: 74, 78: 72, 79: 67},
             1, ['env2 72 osc1.transpose']),
    ]


# The master compressor is a limiter a little below full scale: peak detection per side
# (which also starts at full gain), 2 ms of lookahead, the full ratio.
GLOBALS = {
    'reverb.time': 40, 'reverb.damping': 110, 'reverb.low-cut': 40, 'reverb.gain': 72,
    'delay.wet': 80, 'delay.feedback': 70, 'delay.left': 60, 'delay.right': 72,
    'master.comp.detection': '"peak"', 'master.comp.stereo': '"independent"', 'master.comp.lookahead': 2,
    'master.comp.threshold': 88, 'master.comp.ratio': 127, 'master.comp.attack': 24, 'master.comp.release': 90,
}

FAMILIES = [
    ('pianos', pianos), ('chromatic percussion', chromatic), ('organs', organs), ('guitars', guitars),
    ('basses', basses), ('strings', strings), ('ensembles', ensembles), ('brass', brass), ('reeds', reeds),
    ('pipes', pipes), ('synth leads', leads), ('synth pads', pads), ('synth effects', effects), ('ethnic', ethnic),
    ('percussive', percussive), ('sound effects', sound_effects),
]


def table(out, header, p):
    out.append('')
    out.append(header)
    out.append('name = "%s"' % p['name'])
    out.append('polyphony = %d' % p['polyphony'])
    for key in sorted(p['keys']):
        out.append('%s = %s' % (key, p['keys'][key]))
    out.append('routings = [%s]' % ', '.join('"%s"' % r for r in p['routings']))


def main():
    out = ['# The General MIDI bank: written by make_gm.py; edit that and run it again, or copy',
           '# this file and edit the copy (pendulum compile --patches my.bank).',
           '# Programs 0 to 127 by family; [drums.N] is the kit of MIDI channel 10.']
    program = 0
    for family, make in FAMILIES:
        members = make()
        assert len(members) == 8, family
        out.append('')
        out.append('# --- %s (programs %d to %d)' % (family, program, program + 7))
        for p in members:
            table(out, '[program.%d]' % program, p)
            program += 1
    out.append('')
    out.append('# --- the drum kit of MIDI channel 10')
    for d in kit():
        table(out, '[drums.%d]' % d['number'], d)
        out.append('share = %d' % d['share'])
        out.append('keys = { %s }' % ', '.join('%d = %d' % (k, n) for k, n in sorted(d['notes'].items())))
    out.append('')
    out.append('[globals]')
    for key in sorted(GLOBALS):
        out.append('%s = %s' % (key, GLOBALS[key]))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'gm.bank')
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
