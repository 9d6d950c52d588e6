#!/usr/bin/env bash
# The instrument and `pendulum live` under a JACK server with a dummy driver: jalv loads
# the bundle of the build tree and plays the notes of a JACK MIDI test client, as a
# recording of its outputs shows; `pendulum live` takes the same notes and plays them
# through the sound device layer into SDL's disk output; without a JACK server or an ALSA
# sequencer, live says so in one line and exits 1.
set -euo pipefail
bin=$1
lv2dir=$(cd "$(dirname "$bin")/../lv2" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f" >&2; cat "$f" >&2; done; exit 1; }

# peak and RMS of raw 16-bit stereo, or of a WAV file's frames
measure() {
  python3 - "$1" <<'PY'
import struct, sys, wave
path = sys.argv[1]
if path.endswith('.wav'):
    w = wave.open(path)
    data = w.readframes(w.getnframes())
else:
    data = open(path, 'rb').read()
s = struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])
peak = max((abs(x) for x in s), default=0)
print(len(s) // 2, peak)
PY
}

# A server of our own, so that nothing else on the machine is disturbed.
export JACK_DEFAULT_SERVER=pendulum-test-$$
export LV2_PATH=$lv2dir:/usr/lib/lv2

# No server, and no ALSA sequencer on this machine: one line, exit 1.
if [ ! -e /dev/snd/seq ]; then
  set +e
  "$bin" live > "$work/none.out" 2> "$work/none.log"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "live without MIDI exited $rc"
  [ "$(wc -l < "$work/none.log")" -eq 1 ] || fail "live without MIDI said more than one line"
  grep -q 'no JACK server runs and there is no ALSA sequencer' "$work/none.log" || fail "live without MIDI: $(cat "$work/none.log")"
fi

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 44100 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
wait_port() {  # a port name, waited for up to 10 s
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  fail "no JACK port $1"
}
wait_port system:playback_1

# The test client: note 60 every half second, held for a quarter of a second.
jack_midiseq notes 22050 0 60 11025 > "$work/midiseq.log" 2>&1 &
pids+=($!)
wait_port notes:out

# jalv with the bundle, a few seconds, its outputs recorded.
sleep 6 | jalv -n pjalv urn:pendulum:synth > "$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
wait_port pjalv:out_left
jack_connect notes:out pjalv:midi_in
jack_rec -f "$work/jalv.wav" -d 2 -b 16 pjalv:out_left pjalv:out_right > "$work/rec.log" 2>&1 || fail "jack_rec"
read -r frames peak < <(measure "$work/jalv.wav")
[ "$frames" -ge 88000 ] || fail "jalv recording holds $frames frames"
[ "$peak" -gt 1000 ] || fail "jalv played nothing audible (peak $peak)"
wait "$jalv_pid" || true
grep -qi 'error' "$work/jalv.log" && fail "jalv reported an error"
grep -q 'Sample rate: *44100' "$work/jalv.log" || fail "jalv did not run the plugin"
echo "jalv: $frames frames recorded, peak $peak"

# pendulum live, into SDL's disk output.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/live.raw" "$bin" live > "$work/live.out" 2> "$work/live.log" &
live_pid=$!
pids+=($live_pid)
wait_port pendulum:midi_in
grep -q 'MIDI from JACK input pendulum:midi_in' "$work/live.log" || fail "live: $(cat "$work/live.log")"
jack_connect notes:out pendulum:midi_in
sleep 2.5
kill -INT "$live_pid"
wait "$live_pid" || fail "live exited $?"
notes=$(sed -n 's/^pendulum live: \([0-9]*\) notes\? played$/\1/p' "$work/live.log")
[ -n "$notes" ] && [ "$notes" -ge 3 ] || fail "live took ${notes:-no} notes"
read -r frames peak < <(measure "$work/live.raw")
[ "$peak" -gt 1000 ] || fail "live played nothing audible (peak $peak over $frames frames)"
echo "live: $notes notes, $frames frames written, peak $peak"

# --port connects to a source by name.
SDL_AUDIODRIVER=dummy "$bin" live --port notes > "$work/port.out" 2> "$work/port.log" &
port_pid=$!
pids+=($port_pid)
for _ in $(seq 50); do grep -q 'MIDI from' "$work/port.log" && break; sleep 0.1; done
grep -q 'MIDI from JACK source notes:out' "$work/port.log" || fail "live --port: $(cat "$work/port.log")"
sleep 1.5
kill -INT "$port_pid"
wait "$port_pid" || fail "live --port exited $?"
notes=$(sed -n 's/^pendulum live: \([0-9]*\) notes\? played$/\1/p' "$work/port.log")
[ -n "$notes" ] && [ "$notes" -ge 2 ] || fail "live --port took ${notes:-no} notes"
set +e
SDL_AUDIODRIVER=dummy "$bin" live --port no-such-source > /dev/null 2> "$work/nosource.log"
rc=$?
set -e
[ "$rc" -eq 1 ] && grep -q "no MIDI source matches 'no-such-source'" "$work/nosource.log" || fail "live --port no-such-source: $rc $(cat "$work/nosource.log")"
echo "live --port: $notes notes"
