// Output files that appear whole or not at all. A file is written as an unnamed file in
// its target's directory (O_TMPFILE) and linked into place once every byte is on disk, so
// that an interruption at any point, kill -9 included, leaves the directory as it was.
// Where the file system has no unnamed files, a hidden named file beside the target takes
// its place, which the termination handlers remove. Standard output, devices and pipes are
// written in place.
//
// Replacing an existing target takes two steps (link under a hidden name, rename over the
// target) with the catchable signals held back between them; only kill -9 in that gap, two
// system calls long, leaves the hidden name behind, next to the old target intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace player {

struct OutputFile {
    int fd = -1;
    // Where the bytes go and how they reach the target.
    enum Kind { None, Unnamed, Named, InPlace } kind = None;
    std::string target;
    // The named temporary file (Named), or the hidden link made while replacing a target.
    std::string temp;
    // A signal handler slot holding temp's name while it exists.
    int slot = -1;
};

// Opens an output for path ("-" is standard output). Errors name the file and, when the
// directory is missing, the directory.
bool outputFileOpen(OutputFile& f, const std::string& path, std::string* error);
// The way taken where the file system has no unnamed files.
bool outputFileOpenNamed(OutputFile& f, const std::string& path, std::string* error);

// Appends size bytes; "FILE: write failed: REASON" on failure.
bool outputFileWrite(OutputFile& f, const void* data, size_t size, std::string* error);
// Writes size bytes at offset (a header patched at the end); not for in-place outputs.
bool outputFileWriteAt(OutputFile& f, uint64_t offset, const void* data, size_t size, std::string* error);

// Puts the finished file in place of its target. On failure nothing of it is left.
bool outputFileCommit(OutputFile& f, std::string* error);
// The same for several files together: either every target is replaced or none is. Every
// step that can fail (syncing, linking) is taken for all of them before any target is
// replaced; what remains is one rename per file within its own directory.
bool outputFilesCommit(const std::vector<OutputFile*>& files, std::string* error);
// Drops the file: nothing of it is left.
void outputFileDiscard(OutputFile& f);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the named temporary files of this process and
// then end it by the same signal (those the process ignores stay ignored); SIGXFSZ is
// ignored, so that a write beyond the file size limit fails with EFBIG and is reported.
// restoreOutputSignals puts back what was there before.
void installOutputSignals();
void restoreOutputSignals();

// "the directory D does not exist" when path's directory is missing, otherwise empty.
std::string missingDirectoryOf(const std::string& path);

}  // namespace player
