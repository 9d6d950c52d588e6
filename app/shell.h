// The player window's shell: start-up, the polling main loop, the Play/Stop and Render Wave
// commands, dragging and shut-down, on the window layer and the live audio output.
//
// Every call into the player is made holding the audio output's lock, since the output
// thread renders the same player.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/window.h"
#include "player/contained_report.h"

namespace player {
class Player;
}
namespace audio {
class AudioStream;
}

namespace app {

inline constexpr int kIdleSleepMs = 15;

struct ShellConfig {
    const uint8_t* image = nullptr;  // the song image, read in place for the shell's life
    std::string title;               // the window title
    std::string fileName;            // what Render Wave writes, in the current directory
    bool verbose = false;            // one line on standard output for every command
};

struct Shell {
    window::Window window;
    bool playing = false;  // set while the Play button reads "Stop"
    bool closed = false;   // the window was closed: the main loop ends
    std::string title;
    std::string fileName;
    std::string notice;
    bool verbose = false;
    bool soundOk = false;
    std::string soundError;  // why the sound device did not open
    player::Player* player = nullptr;
    // What the synthesizer contained that the text line has told, since the last start.
    player::ContainedSeen contained;
    audio::AudioStream* stream = nullptr;
};

// The progress bar's position for a share done: p x 100 truncated toward zero, held to the
// bar's range.
int progressPosition(float share);

// Creates the window and its controls, opens the audio output on the song, shows the
// window. The display must be open. False when the window cannot be made.
bool shellStart(Shell* shell, const ShellConfig& config);
// One pass of the main loop: one message, or else the end-of-tune check and a short sleep;
// then the Escape poll. False once the loop is over.
bool shellPass(Shell* shell);
// The window procedure.
void shellProcedure(void* user, window::Window* window, const window::Message& message);
// Destroys the window and closes the audio output.
void shellFinish(Shell* shell);

}  // namespace app
