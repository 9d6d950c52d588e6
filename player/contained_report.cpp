// The wording names the channel as the user numbers it (1 to 16) and what was done, so
// that a song's author knows which patch to look at.
#include "player/contained_report.h"

namespace player {

// Turns the flag bits in units into lines of text, using seen as the memory between calls. A bit
// gives a line only while it is missing from seen and is then recorded there, so a unit that stays
// flagged call after call is reported once, until the caller resets seen. An empty result means
// nothing new.
std::vector<std::string> takeContainedLines(const synth::ContainedUnits& units, ContainedSeen& seen) {
    std::vector<std::string> lines;
    const uint8_t* channels = units.channels;
    const uint32_t globals = units.globals;
    struct ChannelUnit {
        uint8_t flag;
        const char* text;
    };
    // The order here is the order of the lines within one channel.
    static const ChannelUnit kChannelUnits[] = {
        {synth::kContainedVoice, "a voice made a value that is not finite; the voice was silenced and freed"},
        {synth::kContainedSpeech, "the speech voice made a value that is not finite; it was silenced and started again"},
        {synth::kContainedStrip, "the channel strip made a value that is not finite; it was silenced and cleared"},
    };
    for (int ch = 0; ch < synth::kChannelCount; ++ch) {
        for (const ChannelUnit& u : kChannelUnits) {
            // With the voice and strip bits set and the voice bit already in seen, only the strip
            // line is added.
            if (!(channels[ch] & u.flag) || (seen.channels[ch] & u.flag)) continue;
            seen.channels[ch] |= u.flag;
            lines.push_back("channel " + std::to_string(ch + 1) + ": " + u.text);
        }
    }
    // These units exist once rather than per channel, so their bits share one 32-bit word and
    // their lines carry no channel number.
    struct GlobalUnit {
        uint32_t flag;
        const char* text;
    };
    static const GlobalUnit kGlobalUnits[] = {
        {synth::kContainedReverb, "the reverb made a value that is not finite; its output was silenced and it was cleared"},
        {synth::kContainedDelay, "the global delay made a value that is not finite; its output was silenced and it was cleared"},
        {synth::kContainedMaster, "the master chain made a value that is not finite; the mix was silenced and the chain cleared"},
    };
    for (const GlobalUnit& u : kGlobalUnits) {
        if (!(globals & u.flag) || (seen.globals & u.flag)) continue;
        seen.globals |= u.flag;
        lines.push_back(u.text);
    }
    return lines;
}

}  // namespace player
