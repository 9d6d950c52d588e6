#!/usr/bin/env bash
# The instrument bundle of the build tree passes the LV2 validator, and the lilv tools list
# it as an instrument with its MIDI input, stereo output, gain, seed and sound file.
set -euo pipefail
bin=$1
bundle=$(cd "$(dirname "$bin")/../lv2/pendulum.lv2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(lv2_validate "$bundle"/manifest.ttl "$bundle"/pendulum.ttl 2>&1) || fail "lv2_validate: $out"
echo "$out" | grep -q 'Found 0 errors' || fail "lv2_validate: $out"
echo "$out" | grep -qi 'warn' && fail "lv2_validate warns: $out"

# The LV2 core bundles installed with lv2-dev define the plugin classes.
export LV2_PATH=$(dirname "$bundle"):/usr/lib/lv2
lv2ls | grep -qx 'urn:pendulum:synth' || fail "lv2ls does not list the instrument"
lv2ls -n | grep -qx 'pendulum' || fail "lv2ls -n does not name it pendulum"
info=$(lv2info urn:pendulum:synth 2>&1)
echo "$info" | grep -q 'Class: *Instrument' || fail "not an instrument: $info"
port() {  # symbol, then words that must appear in its block
  local symbol=$1; shift
  local block
  block=$(echo "$info" | awk -v s="$symbol" '/^\tPort [0-9]+:/{p=""} {p=p"\n"$0} $0 ~ "Symbol: *"s"$" {found=1} found && /^$/ {print p; exit} END{if(found) print p}')
  [ -n "$block" ] || fail "no port $symbol"
  for w in "$@"; do echo "$block" | grep -q -- "$w" || fail "port $symbol lacks '$w': $block"; done
}
port midi_in InputPort AtomPort
port out_left OutputPort AudioPort
port out_right OutputPort AudioPort
port gain InputPort ControlPort 'Minimum: *0.000000' 'Maximum: *2.000000' 'Default: *1.000000'
port seed InputPort ControlPort integer 'Minimum: *1.000000' 'Maximum: *16777215.000000' 'Default: *1.000000'
echo "$info" | grep -q 'hardRTCapable' || fail "not hard real-time capable"
grep -q 'patch:writable <urn:pendulum:synth#sounds>' "$bundle"/pendulum.ttl || fail "the sound file is not writable"
grep -q 'midi:MidiEvent' "$bundle"/pendulum.ttl || fail "the input takes no MIDI"
echo "bundle: valid, listed, ports as described"

# scripts/install-plugin puts it into LV2_PATH's first directory, where hosts find it.
src=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
PENDULUM_BUILD_DIR=$(dirname "$bundle")/.. LV2_PATH="$dest/lv2:/usr/lib/lv2" "$src"/scripts/install-plugin > /dev/null
LV2_PATH="$dest/lv2:/usr/lib/lv2" lv2info urn:pendulum:synth | grep -q "Bundle: *file://$dest/lv2/pendulum.lv2/" ||
  fail "the installed bundle is not the one listed"
cmp -s "$bundle/pendulum.so" "$dest/lv2/pendulum.lv2/pendulum.so" || fail "the installed module differs"
echo "install-plugin: installed into LV2_PATH's first directory"
