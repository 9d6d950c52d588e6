// Whole-file reading and writing for the authoring commands. A written file appears under
// its name only once every byte of it is on disk (player/output_file.h), so a failed or
// interrupted write never leaves a half-written song or bank, nor a temporary file.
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

struct FileToWrite {
    std::string path;
    const void* data;
    size_t size;
};
// Writes every file or none: no target is replaced unless all of them can be.
bool writeWholeFiles(const std::vector<FileToWrite>& files, std::string* error);

}  // namespace authoring
