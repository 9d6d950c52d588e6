/*
 * Turns the tune's source directory into a song image in memory. compileTune gets the four paths
 * from tuneSourceFiles, loads each file into a CompileInput, runs the song compiler and moves the
 * image out only when there were no warnings. The first failure ends the work with false and
 * leaves *image as it was.
 */
#include "data/tune_source.h"

#include "authoring/file_access.h"
#include "authoring/song_compiler.h"

namespace data {

namespace {

// 16,777,216 bytes, applied to each file separately.
constexpr size_t kMaxSourceBytes = 16u << 20;

bool readText(const std::string& path, authoring::TextInput* input, std::string* error) {
    input->name = path;
    input->given = true;
    return authoring::readTextFile(path, kMaxSourceBytes, &input->text, error);
}

}  // namespace

std::vector<std::string> tuneSourceFiles(const std::string& dir) {
    return {dir + "/tune.mid", dir + "/tune.bank", dir + "/tune.globals", dir + "/tune.txt"};
}

bool compileTune(const std::string& dir, std::vector<uint8_t>* image, std::string* error) {
    // The files are picked by index below, so the order in tuneSourceFiles must stay score, bank,
    // globals, text.
    const std::vector<std::string> files = tuneSourceFiles(dir);
    authoring::CompileInput input;
    input.midiName = files[0];
    if (!authoring::readWholeFile(files[0], kMaxSourceBytes, &input.midi, error)) return false;
    if (!readText(files[1], &input.bank, error) || !readText(files[2], &input.globals, error) ||
        !readText(files[3], &input.texts, error)) {
        return false;
    }
    authoring::CompileOutput output;
    if (!authoring::compileSong(input, &output, error)) return false;
    // The source is ours: anything the compiler had to warn about is a mistake in it.
    if (!output.warnings.empty()) {
        *error = output.warnings.front();
        return false;
    }
    *image = std::move(output.image);
    return true;
}

}  // namespace data
