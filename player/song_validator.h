// Checks a song image from outside the program before the player, which trusts the
// images it reads, ever sees it: every count, offset and size inside the file, values and
// bounds that the player and the synthesizer rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace player {

// Answers true when the image is safe to open at the sample rate; otherwise error says
// what is wrong, in one line.
bool validateSongImage(const uint8_t* data, size_t size, uint32_t sampleRate, std::string* error);

}  // namespace player
