#!/usr/bin/env bash
# The rest of the program sees the synthesizer through synth/synth.h alone: no file of app/,
# audio/, player/ or platform/ includes another header under synth/.
set -euo pipefail
src=$2
cd "$src"
bad=$(grep -rn '#include "synth/' app audio player platform | grep -v '#include "synth/synth.h"' || true)
if [ -n "$bad" ]; then
  echo "FAIL: synthesizer internals included from outside synth/:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "layers: the program includes synth/synth.h only"
