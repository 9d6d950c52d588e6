// The instrument's URIs, shared by the plugin, its description files and its tests.
#pragma once

#define PENDULUM_PLUGIN_URI "urn:pendulum:synth"

namespace plugin {

inline constexpr const char kPluginUri[] = PENDULUM_PLUGIN_URI;
// The sound set file: a song image or a patch bank.
inline constexpr const char kSoundsUri[] = PENDULUM_PLUGIN_URI "#sounds";

}  // namespace plugin
