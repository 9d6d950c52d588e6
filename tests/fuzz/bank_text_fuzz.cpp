// Fuzz harness: arbitrary text as a patch bank and as a globals file. What parses is
// written out again and must read back to the same patches and globals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/bank_text.h"

namespace {

// Banks are small text files; a bound keeps the parser's tree of a worst-case input far
// below the fuzzer's memory limit.
constexpr size_t kMaxInput = 64 * 1024;

bool samePatch(const authoring::Patch& a, const authoring::Patch& b) {
    if (std::memcmp(a.params, b.params, sizeof a.params) != 0 || a.polyphony != b.polyphony) return false;
    if (a.routings.size() != b.routings.size()) return false;
    for (size_t i = 0; i < a.routings.size(); ++i) {
        const authoring::Routing& x = a.routings[i];
        const authoring::Routing& y = b.routings[i];
        if (x.source != y.source || x.amount != y.amount || x.destination != y.destination) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;

    authoring::Bank bank;
    if (authoring::parseBank(text, "fuzz.bank", &bank, &error)) {
        if (bank.patches.size() > size_t(authoring::kMaxPrograms) || bank.defined.size() != bank.patches.size()) {
            std::abort();
        }
        const std::string written = authoring::writeBank(bank.patches, bank.hasGlobals ? &bank.globals : nullptr);
        authoring::Bank again;
        if (!authoring::parseBank(written, "written.bank", &again, &error)) std::abort();
        if (again.patches.size() != bank.patches.size() || again.hasGlobals != bank.hasGlobals) std::abort();
        for (size_t p = 0; p < bank.patches.size(); ++p) {
            if (!samePatch(again.patches[p], bank.patches[p])) std::abort();
        }
        if (bank.hasGlobals && again.globals != bank.globals) std::abort();
    }

    std::vector<uint8_t> globals;
    if (authoring::parseGlobals(text, "fuzz.globals", &globals, &error)) {
        std::vector<uint8_t> again;
        if (!authoring::parseGlobals(authoring::writeGlobals(globals), "written.globals", &again, &error)) std::abort();
        if (again != globals) std::abort();
    }
    return 0;
}
