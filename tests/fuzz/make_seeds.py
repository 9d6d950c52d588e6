#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz harnesses into tests/fuzz/corpus/.

The seeds reach the paths a random start rarely finds: running status, every meta event
the importer reads, the carried events of the export, lyrics on MIDI channel 16, bank keys
with symbols, flags and routings, and phoneme texts with marks and numbers. The example
files of data/examples are copied in, and with the path of a built pendulum program as
its argument the script also adds the export of the built-in tune.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(harness, name, data):
    d = os.path.join(root, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# --- MIDI files ---------------------------------------------------------------------------

def var(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def meta(t, data):
    return bytes([0xFF, t]) + var(len(data)) + data


def carry(kind, payload=b""):
    return meta(0x7F, b"\x7dpnd" + kind + payload)


def track(events, end=True):
    body = b"".join(var(d) + e for d, e in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


tempo = meta(0x51, struct.pack(">I", 500000)[1:])
signature = meta(0x58, bytes([3, 2, 24, 8]))

conductor = track([(0, tempo), (0, signature), (0, carry(b"T", bytes([5, 6, 12]))),
                   (384, meta(0x51, struct.pack(">I", 400000)[1:])), (384, carry(b"E"))])
notes = track([(0, meta(0x03, b"lead")), (0, bytes([0xC0, 0])), (0, bytes([0xB0, 7, 100])),
               (0, bytes([0x90, 60, 100])), (48, bytes([62, 90])),  # running status
               (48, bytes([0x80, 60, 64])), (0, bytes([0x80, 62, 0])),
               (0, bytes([0xE0, 0, 0x50])), (24, bytes([0xB0, 1, 30])), (0, bytes([0xB0, 64, 127])),
               (0, bytes([0xF0, 3, 0x7E, 0x7F, 0xF7])), (0, bytes([0xD0, 20])), (0, bytes([0xA0, 60, 20])),
               (48, bytes([0x90, 64, 80])), (96, bytes([0x90, 64, 0]))])
voice = track([(0, meta(0x20, bytes([15]))), (0, meta(0x05, b"!DHAX_ !kwIH_k ")), (0, meta(0x05, b"4AH_ sh")),
               (0, carry(b"S", struct.pack(">I", 64))), (96, bytes([0x9F, 50, 100])), (96, bytes([0x8F, 50, 0])),
               (0, bytes([0xBF, 4, 64])), (0, bytes([0xBF, 5, 80]))])
put("midi_import", "format1", b"\x00" + smf(1, 96, [conductor, notes, voice]))
put("midi_import", "format1_rescaled", b"\x05" + smf(1, 96, [conductor, notes, voice]))
put("midi_import", "format0", b"\x00" + smf(0, 480, [track([(0, tempo), (0, bytes([0x91, 40, 90])),
                                                            (240, bytes([40, 0])), (0, carry(b"E"))])]))
put("midi_import", "division", b"\x02" + smf(1, 0x7FFF, [track([(0, carry(b"D", struct.pack(">I", 100000))),
                                                               (0, bytes([0x92, 70, 60])), (1000, bytes([0x92, 70, 0]))])]))
put("midi_import", "no_end_of_track", b"\x00" + smf(1, 96, [track([(0, bytes([0x90, 60, 1]))], end=False)]))

# --- patch banks and globals ----------------------------------------------------------------

put("bank_text", "small.bank", """# two programs
[program.0]
name = "bass"
polyphony = 2
osc1.mode = "tri-saw"
osc1.ring = true
filter1.mode = "ladder-low-pass"
filter1.cutoff = 70
routings = ["env2 100 filter1.cutoff", "cc1 64 osc1.level", "12 0 87", "lfo1 127 200"]

[program.9]
voice.pan = 0
osc2 = { mode = "pulse", colour = 20 }

[program.9.filter2]
mode = "notch"

[globals]
reverb.time = 42
""")
put("bank_text", "globals", "reverb.time = 100\ndelay.left = 3\n[master]\n")
put("bank_text", "errors", "[program.128]\n[program.01]\npolyphony = 0\nosc1.mode = \"square\"\n")

# --- phoneme texts: four control bytes, then texts separated by zero bytes --------------------

texts = [b"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ",
         b"sh SH Sh sil 4AH 0ah x a j", b"!ah ", b"3!", b"12", b"", b"_!_!", b"999999999999ah"]
put("speech_text", "voice", bytes([0, 0, 3, 0]) + b"\x00".join(texts))
put("speech_text", "voice_controls", bytes([0x81, 0xC0, 0x25, 0x41]) + b"\x00".join(texts))
put("speech_text", "synth", bytes([0x80, 0, 4, 0x81]) + b"\x00".join(texts[:3]))
put("speech_text", "synth_selection", bytes([0xBF, 0xFF, 9, 0x82]) + b"\x00".join(texts))

# --- the program's own files ------------------------------------------------------------------

examples = os.path.join(os.path.dirname(root), "..", "..", "data", "examples")
with open(os.path.join(examples, "demo.mid"), "rb") as f:
    put("midi_import", "demo", b"\x00" + f.read())
with open(os.path.join(examples, "demo.bank"), "rb") as f:
    put("bank_text", "demo.bank", f.read())
if len(sys.argv) > 1:
    with tempfile.TemporaryDirectory() as work:
        mid, bank, glob = (os.path.join(work, n) for n in ("b.mid", "b.bank", "b.globals"))
        subprocess.run([sys.argv[1], "export", "-q", "--midi", mid, "--patches", bank, "--globals", glob], check=True)
        with open(mid, "rb") as f:
            put("midi_import", "builtin", b"\x00" + f.read())
        shutil.copy(bank, os.path.join(root, "bank_text", "builtin.bank"))
        shutil.copy(glob, os.path.join(root, "bank_text", "builtin.globals"))
