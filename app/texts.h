// The program's own texts.
#pragma once

namespace app {

// Fixed strings held as inline constants, so including the header in several sources is fine; the
// file name spells out the title plus .wav, so change both together.
inline constexpr const char* kTuneTitle = "Pendulum_S5_KarelVostrin(kxt version-brightlad)";
inline constexpr const char* kTuneFile = "Pendulum_S5_KarelVostrin(kxt version-brightlad).wav";
inline constexpr const char* kPlayText = "Play";
inline constexpr const char* kStopText = "Stop";
inline constexpr const char* kRenderText = "Render Wave";
inline constexpr const char* kWaitText = "Wait...";
inline constexpr const char* kLinkText = "https://pendulum.example.org";

}  // namespace app
