// Whole-file reading and writing for the authoring commands. A write goes to a temporary
// file beside the target, which replaces the target only once every byte is on disk, so a
// failed write never leaves a half-written song or bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

// Fails for files larger than maxBytes; errors name the file.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);
bool readTextFile(const std::string& path, size_t maxBytes, std::string* text, std::string* error);

// "-" writes to standard output.
bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace authoring
