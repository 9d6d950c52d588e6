// Fuzz harness: `pendulum info` and `pendulum events` on hostile song images, run in
// process on the image as a file. Each must refuse exactly what the loader's checks
// refuse; for an accepted song, the sample frame of the last tick that `events` lists is
// the length that `info` reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "in_process.h"
#include "player/song_validator.h"

namespace {

// The fuzzer reads at most this much; `events` lists every tick, so a long image makes a
// long listing.
constexpr size_t kMaxInput = 16384;

// The frame count of info's "length:" line: the number before " sample frames".
bool infoFrames(const std::string& text, unsigned long long* frames) {
    const size_t at = text.find(" sample frames");
    if (at == std::string::npos) return false;
    size_t start = at;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == at) return false;
    *frames = std::strtoull(text.c_str() + start, nullptr, 10);
    return true;
}

// The frame of the last line "TICK FRAME BATCH" of the listing.
bool lastEventFrame(const std::string& text, unsigned long long* frame) {
    if (text.empty() || text.back() != '\n') return false;
    const size_t begin = text.rfind('\n', text.size() - 2);
    const char* line = text.c_str() + (begin == std::string::npos ? 0 : begin + 1);
    char* end = nullptr;
    std::strtoull(line, &end, 10);
    if (end == line || *end != ' ') return false;
    const char* frameText = end + 1;
    *frame = std::strtoull(frameText, &end, 10);
    return end != frameText && *end == ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz::InProcess process;
    const std::string song = process.input(data, size);
    const bool valid = player::validateSongImage(data, size, 44100, nullptr);

    std::string info, events;
    const int infoCode = process.run(app::commandInfo, {"info", song}, &info);
    const int eventsCode = process.run(app::commandEvents, {"events", song}, &events);
    const int expected = valid ? app::kExitOk : app::kExitUsage;
    if (infoCode != expected || eventsCode != expected) std::abort();
    if (!valid) {
        if (!info.empty() || !events.empty()) std::abort();  // refusals go to standard error
        return 0;
    }
    unsigned long long length = 0, last = 0;
    if (!infoFrames(info, &length) || !lastEventFrame(events, &last)) std::abort();
    if (length != last) std::abort();
    return 0;
}
