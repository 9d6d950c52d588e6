// The synthesizer's fixed sizes: voices and channels, the frame buffers, the delay lines.
// Every layer sizes its blocks from these, so they live below all of them.
#pragma once

namespace synth {

inline constexpr int kVoiceCount = 64;
inline constexpr int kChannelCount = 16;
inline constexpr int kMaxFrameLength = 280;
// The frame buffers' capacity rounded up to whole vectors of eight lanes.
inline constexpr int kLaneFrameLength = 288;
inline constexpr int kGlobalDelayLength = 32768;
inline constexpr int kChannelDelayLength = 2048;

}  // namespace synth
