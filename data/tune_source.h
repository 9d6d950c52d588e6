// The built-in tune's editable source, data/tune/: the score as a MIDI file (written by
// score.py), the patch bank, the global settings and the speech text, compiled to the
// song image exactly as `pendulum compile` would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace data {

// The four files of the tune's source under dir, in the order the compiler reads them.
std::vector<std::string> tuneSourceFiles(const std::string& dir);

bool compileTune(const std::string& dir, std::vector<uint8_t>* image, std::string* error);

}  // namespace data
