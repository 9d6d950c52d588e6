#include "app/shell.h"

#if PENDULUM_HAVE_WINDOW

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "audio/audio_stream.h"
#include "player/player.h"

namespace app {

namespace {

constexpr uint32_t kDefaultRate = 0;  // the output's default, 44,100 Hz

// The render's progress reaches the window through this: the player's progress callback
// carries no context of its own.
window::Window* gProgressWindow = nullptr;

volatile std::sig_atomic_t gInterrupted = 0;
void onSignal(int) { gInterrupted = 1; }

void onProgress(float share) {
    if (!gProgressWindow) return;
    window::windowSetProgress(gProgressWindow, progressPosition(share));
    // Without this the bar would only be drawn once the render is over.
    window::windowPumpDrawing(gProgressWindow, false);
}

void report(const Shell* s, const std::string& line) {
    if (!s->verbose) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A notice for the text line: the first of its forms, longest first, that fits the line
// in the display's font (the last one whatever its width); the tooltip carries the whole.
void showNotice(Shell* s, const std::string& full, std::initializer_list<std::string> shorter) {
    std::string line = full;
    for (const std::string& form : shorter) {
        if (window::windowLineFits(&s->window, line.c_str())) break;
        line = form;
    }
    window::windowShowNotice(&s->window, line.c_str(), full.c_str());
    s->notice = line;
    report(s, full);
}

// Reasons short enough for the text line.
std::string briefReason(int reason) {
    switch (reason) {
    case EROFS: return "read-only disk";
    case EACCES:
    case EPERM: return "no permission";
    case ENOSPC:
    case EDQUOT: return "disk full";
    case ENOENT: return "no such folder";
    case EFBIG: return "file too large";
    case EIO: return "disk error";
    default: return "";
    }
}

// What the synthesizer silenced since the last check, on the text line (the last such
// notice stays) and, verbose, on standard output.
void showContained(Shell* s, const synth::ContainedUnits& units) {
    const std::vector<std::string> lines = player::takeContainedLines(units, s->contained);
    for (const std::string& line : lines) {
        std::string full = line;
        full[0] = char(std::toupper(static_cast<unsigned char>(full[0])));
        // The channel stays in the shorter forms: "Channel 3: a voice made a value that is
        // not finite", then "Channel 3: a value not finite, silenced".
        const size_t colon = full.compare(0, 8, "Channel ") == 0 ? full.find(':') : std::string::npos;
        const std::string shortest = (colon != std::string::npos ? full.substr(0, colon + 2) : std::string()) +
                                     (colon != std::string::npos ? "a" : "A") + " value not finite, silenced";
        showNotice(s, full, {full.substr(0, full.find(';')), shortest});
    }
}

void playOrStop(Shell* s) {
    window::Window* w = &s->window;
    if (!s->playing && !s->soundOk) {
        // Nothing would pull the player: Play stays Play, and the reason is shown.
        const std::string full = std::string("No sound: ") + s->soundError;
        showNotice(s, full, {"No sound device", "No sound"});
        return;
    }
    if (s->playing) {
        s->playing = false;
        s->stream->lock();
        s->player->stop(0);
        s->stream->unlock();
        window::windowSetText(w, window::Control::Play, kPlayText);
        report(s, "stop");
    } else {
        s->playing = true;
        s->stream->lock();
        s->player->play(0);
        s->contained = {};
        s->stream->unlock();
        s->stream->setVolume(1.0f);
        window::windowSetText(w, window::Control::Play, kStopText);
        report(s, "play");
    }
}

void renderWave(Shell* s) {
    window::Window* w = &s->window;
    s->stream->lock();
    const bool busy = s->player->isPlaying();
    s->stream->unlock();
    if (busy) {
        report(s, "render: not while playing");
        return;
    }
    window::windowSetText(w, window::Control::Render, kWaitText);
    window::windowPumpDrawing(w, true);

    gProgressWindow = w;
    errno = 0;
    s->stream->lock();
    const bool ok = s->player->renderToFile(s->fileName.c_str(), onProgress);
    const int reason = errno;
    s->contained = {};
    const synth::ContainedUnits units = s->player->rendered;
    s->stream->unlock();
    gProgressWindow = nullptr;
    showContained(s, units);

    s->stream->lock();
    s->player->stop(0);
    s->stream->unlock();
    window::windowSetText(w, window::Control::Render, kRenderText);

    if (ok) {
        report(s, "rendered " + s->fileName);
        return;
    }
    // The user has to learn of it: the text line says so for a while, in few enough
    // words to fit it.
    std::string full = "Render failed";
    if (reason != 0) full += std::string(": ") + std::strerror(reason);
    const std::string brief = briefReason(reason);
    if (brief.empty()) showNotice(s, full, {"Render failed"});
    else showNotice(s, full, {"Render failed: " + brief, "Failed: " + brief, "Render failed"});
}

}  // namespace

int progressPosition(float share) {
    const double scaled = share * 100.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= window::kProgressMax) return window::kProgressMax;
    return int(scaled);
}

bool shellStart(Shell* s, const ShellConfig& config) {
    s->playing = false;
    s->closed = false;
    s->title = config.title;
    s->fileName = config.fileName;
    s->verbose = config.verbose;
    s->notice.clear();
    s->stream = &audio::AudioStream::instance();
    s->player = &audio::AudioStream::player();

    if (!window::windowCreate(&s->window, s->title.c_str(), kPlayText, kRenderText, kLinkText, shellProcedure, s)) {
        window::windowDestroy(&s->window);
        return false;
    }
    window::windowSetProgress(&s->window, 0);

    // Without a sound device the window still works: Play then has nothing pulling the
    // player, and Render Wave is unaffected.
    s->soundOk = s->stream->openForSong(config.image, kDefaultRate, &s->window);
    s->soundError = s->soundOk ? "" : s->stream->error();
    if (!s->soundOk) std::fprintf(stderr, "pendulum: no sound (%s); Render Wave still works\n", s->soundError.c_str());

    // Ctrl-C and the like end the program as Escape does, the audio closed in order. The
    // sound library takes these signals for itself when it starts, so they are set after it.
    gInterrupted = 0;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    window::windowShow(&s->window);
    return true;
}

bool shellPass(Shell* s) {
    window::Message message;
    if (window::windowTakeMessage(&s->window, &message)) {
        window::windowDispatch(&s->window, message);
    } else {
        if (s->playing) {
            s->stream->lock();
            const bool stillPlaying = s->player->isPlaying();
            const synth::ContainedUnits units = synth::getContained(s->player->synth);
            s->stream->unlock();
            showContained(s, units);
            // The tune is over: a click on Stop, taken on the next pass.
            if (!stillPlaying) {
                window::windowPostCommand(&s->window, window::Control::Play);
                report(s, "end of tune");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
    }
    if (s->closed) {
        report(s, "closed");
        return false;
    }
    if (gInterrupted) {
        report(s, "interrupted");
        return false;
    }
    if (window::windowPollEscape(&s->window)) {
        report(s, "escape");
        return false;
    }
    return true;
}

void shellProcedure(void* user, window::Window* w, const window::Message& message) {
    Shell* s = static_cast<Shell*>(user);
    switch (message.kind) {
    case window::MessageKind::ButtonDown: window::windowBeginDrag(w, message); break;
    case window::MessageKind::Command:
        if (message.control == window::Control::Play) playOrStop(s);
        else if (message.control == window::Control::Render) renderWave(s);
        break;
    case window::MessageKind::Close:
        // Closing the window ends the program, as Escape does.
        window::windowDestroy(w);
        s->closed = true;
        break;
    case window::MessageKind::System: break;
    }
}

void shellFinish(Shell* s) {
    window::windowDestroy(&s->window);
    if (s->stream) s->stream->close();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

}  // namespace app

#endif  // PENDULUM_HAVE_WINDOW
