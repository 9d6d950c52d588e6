#!/usr/bin/env bash
# End-to-end checks of `pendulum render`, `info` and `events` through the built program.
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

tune="Pendulum_S5_KarelVostrin(kxt version-brightlad).wav"
frames=$("$bin" info | sed -n 's/^length: .* ms, \([0-9]*\) sample frames.*/\1/p')
[ -n "$frames" ] || fail "info gives no frame count"

# The default render: the tune's file in the current directory, 16-bit stereo 44,100 Hz.
"$bin" render -q
[ -f "$tune" ] || fail "no $tune"
[ "$(stat -c %s "$tune")" -eq $((44 + 4 * frames)) ] || fail "size $(stat -c %s "$tune") for $frames frames"
[ "$(sox --i -c "$tune")" = 2 ] || fail "sox: channels"
[ "$(sox --i -r "$tune")" = 44100 ] || fail "sox: rate"
[ "$(sox --i -b "$tune")" = 16 ] || fail "sox: bits"
python3 - "$tune" "$frames" <<'PY'
import sys, wave
w = wave.open(sys.argv[1])
assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100), w.getparams()
assert w.getnframes() == int(sys.argv[2]), (w.getnframes(), sys.argv[2])
PY
rm -f "$tune"

# The other checks use a short song: the demo example, compiled from its sources.
"$bin" compile --midi "$src/data/examples/demo.mid" --patches "$src/data/examples/demo.bank" -o short.song \
  >/dev/null 2>&1 || fail "the demo does not compile"
frames=$("$bin" info short.song | sed -n 's/^length: .* ms, \([0-9]*\) sample frames.*/\1/p')

# A fixed seed makes renders identical; standard output carries the same data.
"$bin" render -q --seed 7 -o a.wav short.song
"$bin" render -q --seed 7 -o b.wav short.song
cmp a.wav b.wav || fail "two renders with --seed differ"
"$bin" render -q --seed 7 -o - short.song > c.wav
cmp a.wav c.wav || fail "the render to standard output differs"

# Float output holds the synthesizer's samples; another rate is carried in the header.
"$bin" render -q --seed 7 --format f32 -o f.wav short.song
python3 - f.wav "$frames" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
frames = int(sys.argv[2])
# The standard float header: fmt of 18 bytes with no extension, a fact chunk, then the data.
assert data[12:16] == b'fmt ' and struct.unpack('<I', data[16:20])[0] == 18
tag, ch, rate, bps, align, bits, ext = struct.unpack('<HHIIHHH', data[20:38])
assert (tag, ch, rate, bps, align, bits, ext) == (3, 2, 44100, 352800, 8, 32, 0), (tag, ch, rate, align, bits, ext)
assert data[38:42] == b'fact' and struct.unpack('<II', data[42:50]) == (4, frames)
assert data[50:54] == b'data' and struct.unpack('<I', data[54:58])[0] == 8 * frames
assert len(data) == 58 + 8 * frames and struct.unpack('<I', data[4:8])[0] == len(data) - 8
PY
# sox reads it without a word of warning.
sox --i f.wav > sox.txt 2> sox-err.txt || fail "sox cannot read the float file"
[ ! -s sox-err.txt ] || fail "sox warns about the float file: $(cat sox-err.txt)"
grep -q "Floating Point" sox.txt || fail "sox does not see float samples: $(cat sox.txt)"
"$bin" render -q --rate 48000 -o r.wav short.song
[ "$(sox --i -r r.wav)" = 48000 ] || fail "--rate 48000 not in the header"

# An excerpt renders its lead-in unwritten and ends at --end.
"$bin" render -q --start 500 --end 1500 -o e.wav short.song
[ "$(stat -c %s e.wav)" -eq $((44 + 4 * 44100)) ] || fail "excerpt size $(stat -c %s e.wav)"

# Bad usage and bad input: exit code 2 and one line naming the problem.
expect_exit() {
  local want=$1; shift
  set +e; "$@" > out.txt 2> err.txt; local got=$?; set -e
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, not $want: $(cat err.txt)"
}
expect_exit 2 "$bin" render --rate 5
expect_exit 2 "$bin" render --format mp3
expect_exit 2 "$bin" render no-such-song.img
grep -q "no-such-song.img" err.txt || fail "the error does not name the file"
head -c 100 /dev/urandom > junk.img
expect_exit 2 "$bin" render junk.img
grep -q "junk.img" err.txt || fail "the error does not name the file"
expect_exit 2 "$bin" frobnicate
expect_exit 0 "$bin" --help
expect_exit 0 "$bin" render --help
"$bin" --version | grep -q '^pendulum ' || fail "--version"

# A target that is not a regular file is written in place, never replaced by a rename.
mkfifo pipe
cat pipe > from-pipe.wav &
"$bin" render -q --seed 7 -o pipe short.song
wait
cmp a.wav from-pipe.wav || fail "the render through a named pipe differs"
[ -p pipe ] || fail "the named pipe was replaced"

# A file that cannot be written: exit code 1, nothing left under the target name.
expect_exit 1 "$bin" render -q -o missing-dir/x.wav short.song
if [ "$(id -u)" -eq 0 ] && mkdir full ro && mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
  mounts+=("$work/full")
  expect_exit 1 "$bin" render -q -o full/x.wav short.song
  grep -q "full/x.wav: write failed: No space left on device" err.txt || fail "full disk error: $(cat err.txt)"
  [ -z "$(ls -A full)" ] || fail "a full disk left $(ls -A full)"
  mount -t tmpfs -o size=1m,ro tmpfs ro
  mounts+=("$work/ro")
  expect_exit 1 "$bin" render -q -o ro/x.wav short.song
  [ -z "$(ls -A ro)" ] || fail "a read-only directory got a file"
else
  echo "skipping the full and read-only file system checks (needs root and tmpfs)"
fi

# The events listing: the first batch is handed over at frame 0 and ends in FD.
"$bin" events > events.txt
first=$(head -1 events.txt)
case "$first" in
  "0 0 "*FD) ;;
  *) fail "events: first line '$first'" ;;
esac
echo "render_cli: all checks passed"
