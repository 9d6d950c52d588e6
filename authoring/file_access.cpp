// Whole-file reading, and writing through output files that appear whole or not at all.
#include "authoring/file_access.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/output_file.h"

namespace authoring {

// If the file cannot be opened, bytes keeps its old content; after a later failure it holds what
// was read so far.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    // Cleared so that the value saved after the loop comes from reading. On Linux a directory
    // opens for reading and only fread fails, with EISDIR.
    errno = 0;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
        // Tested after each chunk, so an oversized file costs at most 64 KiB beyond the limit.
        // Exactly maxBytes passes.
        if (bytes->size() > maxBytes) {
            std::fclose(f);
            *error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
    }
    // Saved at once, since fclose may change errno.
    const int err = errno;
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        *error = path + ": " + (err == EISDIR ? std::string("a directory, not a file") : "read error: " + std::string(std::strerror(err)));
        return false;
    }
    return true;
}

bool readTextFile(const std::string& path, size_t maxBytes, std::string* text, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, maxBytes, &bytes, error)) return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
    return writeWholeFiles({{path, data, size}}, error);
}

bool writeWholeFiles(const std::vector<FileToWrite>& files, std::string* error) {
    // Sized up front and never grown, so the pointers collected in all stay valid.
    std::vector<player::OutputFile> outputs(files.size());
    std::vector<player::OutputFile*> all;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!player::outputFileOpen(outputs[i], files[i].path, error) ||
            !player::outputFileWrite(outputs[i], files[i].data, files[i].size, error)) {
            // Covers all outputs, also those not opened yet. Nothing has been committed at this
            // point, as the commit waits until every file is written.
            for (player::OutputFile& o : outputs) player::outputFileDiscard(o);
            return false;
        }
        all.push_back(&outputs[i]);
    }
    return player::outputFilesCommit(all, error);
}

}  // namespace authoring
