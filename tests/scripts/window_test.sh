#!/usr/bin/env bash
# The player window end to end on a private X server: its size and place, Render Wave (the
# file equal to `pendulum render` with the same seed), Play and Stop, the end of the tune,
# dragging, Escape from another window's focus, a song image file, a failed render, the
# interrupt signal, and the message without a display.
set -euo pipefail
bin=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  for f in app.out app.err; do [ -f "$f" ] && sed "s/^/  $f: /" "$f" >&2; done
  exit 1
}

# --- without a display -------------------------------------------------------------
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" > out.txt 2> err.txt
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "without a display: exit code $rc, not 2"
[ "$(wc -l < err.txt)" -eq 1 ] || fail "without a display: not one line: $(cat err.txt)"
grep -q "no display" err.txt && grep -q "pendulum render" err.txt && grep -q "pendulum play" err.txt ||
  fail "without a display: the line does not say what to do: $(cat err.txt)"
grep -qF "neither DISPLAY nor WAYLAND_DISPLAY is set" err.txt || fail "without a display: $(cat err.txt)"
# A display that cannot be reached is named.
set +e
env -u WAYLAND_DISPLAY DISPLAY=:9731 "$bin" > out.txt 2> err.txt
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "an unreachable display: exit code $rc, not 2"
grep -qF "no display found (DISPLAY=:9731)" err.txt || fail "the display tried is not named: $(cat err.txt)"

# --- the X server ---------------------------------------------------------------------
if ! command -v Xvfb > /dev/null; then
  echo "SKIP: Xvfb is not installed"
  exit 0
fi
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> display 2> xvfb.log &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s display ] && break
  kill -0 "$xvfb_pid" 2> /dev/null || break
  sleep 0.05
done
if [ ! -s display ]; then
  echo "SKIP: Xvfb cannot start: $(tail -1 xvfb.log)"
  exit 0
fi
export DISPLAY=":$(head -1 display)"
unset WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy

# Waits up to $2 seconds for the line $1 in the window's report.
wait_line() {
  local line=$1 seconds=${2:-10}
  for _ in $(seq $((seconds * 20))); do
    grep -qxF -- "$line" app.out 2> /dev/null && return 0
    sleep 0.05
  done
  fail "no line '$line' within ${seconds} s"
}
# Waits up to 5 seconds for the line $1 to appear $2 times.
wait_count() {
  for _ in $(seq 100); do
    [ "$(grep -c -xF -- "$1" app.out)" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "'$1' appears $(grep -c -xF -- "$1" app.out) times, not $2"
}
# Waits for the window titled exactly $1 and prints its id.
find_window() {
  local pattern
  pattern="^$(printf '%s' "$1" | sed 's/[][().*^$+?{}|\\]/\\&/g')\$"
  for _ in $(seq 200); do
    local id
    id=$(xdotool search --name "$pattern" 2> /dev/null | head -1 || true)
    if [ -n "$id" ] && xwininfo -id "$id" | grep -q "IsViewable"; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  fail "no window titled '$1'"
}
geometry() {  # x y width height of window $1
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
start_app() {
  "$bin" "$@" > app.out 2> app.err &
  app_pid=$!
}
# Waits for the window's process to end and checks its exit code.
expect_end() {
  for _ in $(seq 200); do
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.05
  done
  kill -0 "$app_pid" 2> /dev/null && fail "the program did not end"
  set +e
  wait "$app_pid"
  local rc=$?
  set -e
  app_pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc, not 0"
}
click() {  # window, x, y in client coordinates
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
# A wave file complete and equal to the reference.
check_wave() {
  local file=$1 reference=$2 frames=$3
  [ -f "$file" ] || fail "no '$file'"
  [ "$(stat -c %s "$file")" -eq $((44 + 4 * frames)) ] || fail "'$file' is $(stat -c %s "$file") bytes for $frames frames"
  python3 - "$file" "$frames" << 'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
frames = int(sys.argv[2])
assert struct.unpack('<I', data[4:8])[0] == len(data) - 8, 'RIFF size'
assert struct.unpack('<I', data[40:44])[0] == 4 * frames, 'data size'
PY
  cmp -s "$file" "$reference" || fail "'$file' differs from the render of the same song"
}

tune="Pendulum_S5_KarelVostrin(kxt version-brightlad)"
frames=$("$bin" info | sed -n 's/^length: .* ms, \([0-9]*\) sample frames.*/\1/p')
[ -n "$frames" ] || fail "info gives no frame count"
mkdir reference
(cd reference && "$bin" render -q --seed 1)
play_x=60 play_y=19 render_x=60 render_y=43

# --- the built-in tune ------------------------------------------------------------------
start_app window --seed 1 --verbose
wid=$(find_window "$tune")
read -r x y w h <<< "$(geometry "$wid")"
[ "$w" -eq 280 ] && [ "$h" -eq 66 ] || fail "the window is $w x $h, not 280 x 66"
[ "$x" -eq $(((1024 - 280) / 2)) ] && [ "$y" -eq $(((768 - 66) / 2)) ] || fail "the window is at $x, $y, not centred"

click "$wid" $render_x $render_y
wait_line "rendered $tune.wav" 300
check_wave "$tune.wav" "reference/$tune.wav" "$frames"
[ "$(find . -maxdepth 1 -name '*.tmp*' | wc -l)" -eq 0 ] || fail "a temporary file was left"

click "$wid" $play_x $play_y
wait_line "play"
click "$wid" $render_x $render_y
wait_line "render: not while playing"
click "$wid" $play_x $play_y
wait_line "stop"

# Dragging from the background moves the window with the mouse.
xdotool mousemove --window "$wid" 200 58 mousedown 1 sleep 0.1 mousemove_relative -- 40 30 sleep 0.1 \
  mousemove_relative -- 20 20 sleep 0.2 mouseup 1
sleep 0.3
read -r x2 y2 _ _ <<< "$(geometry "$wid")"
[ "$x2" -eq $((x + 60)) ] && [ "$y2" -eq $((y + 50)) ] || fail "the drag moved the window to $x2, $y2 from $x, $y"

# Escape ends the program with the pointer (and so the focus) elsewhere.
xdotool mousemove 2 2
xdotool keydown Escape sleep 0.1 keyup Escape
expect_end
[ "$(tail -1 app.out)" = "escape" ] || fail "the program did not end on Escape"

# --- without arguments: the same window for the built-in tune ----------------------------------
start_app
wid=$(find_window "$tune")
xdotool mousemove --window "$wid" 200 58
xdotool keydown Escape sleep 0.1 keyup Escape
expect_end

# --- a song image file --------------------------------------------------------------------
"$bin" compile -q --midi "$src/data/examples/demo.mid" --patches "$src/data/examples/demo.bank" -o short.song
short_frames=$("$bin" info short.song | sed -n 's/^length: .* ms, \([0-9]*\) sample frames.*/\1/p')
(cd reference && "$bin" render -q --seed 1 ../short.song -o short.wav)
mkdir song && cd song
start_app window ../short.song --seed 1 -v
wid=$(find_window "short")
click "$wid" $render_x $render_y
wait_line "rendered short.wav"
check_wave short.wav ../reference/short.wav "$short_frames"
# Played to its end, the tune stops itself and Play can start it again.
click "$wid" $play_x $play_y
wait_line "play"
wait_line "end of tune" 20
wait_count "stop" 1
click "$wid" $play_x $play_y
wait_count "play" 2
click "$wid" $play_x $play_y
wait_count "stop" 2
[ "$(grep -B1 -xF stop app.out | head -1)" = "end of tune" ] || fail "the Stop after the tune's end came late"
xdotool keydown Escape sleep 0.1 keyup Escape
expect_end
cd ..

# --- a render that fails is reported, and the signal ends the program in order ---------------
mkdir failing && cd failing
mkdir -p short.wav/inside
start_app window ../short.song -v
wid=$(find_window "short")
click "$wid" $render_x $render_y
for _ in $(seq 200); do grep -q "^Render failed" app.out && break; sleep 0.05; done
grep -q "^Render failed: " app.out || fail "the failed render was not reported"
kill -TERM "$app_pid"
expect_end
[ "$(tail -1 app.out)" = "interrupted" ] || fail "the signal did not end the main loop"
cd ..

echo "window tests passed"
