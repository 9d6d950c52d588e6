// The player window and its shell on a private X server: layout, the commands, the end of
// the tune, rendering with a visible progress bar, render failures, Escape and closing.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/texts.h"
#include "audio/audio_stream.h"
#include "authoring/song_image.h"
#include "data/test_song.h"
#include "player/player.h"
#include "platform/window/window.h"

namespace {

using window::Control;

// --- pure parts -------------------------------------------------------------------------

TEST(WindowPlacement, CentredOnTheScreenWithTruncatedHalves) {
    // The window is 280 x 66, so 1024 x 768 gives (1024 - 280) / 2 = 372 and (768 - 66) / 2 = 351.
    // The last row fixes the rounding of negative halves: -79 / 2 must give -39, towards zero,
    // where an arithmetic shift would give -40.
    struct Case {
        int screenWidth, screenHeight, x, y;
    } cases[] = {
        {1024, 768, 372, 351}, {1920, 1080, 820, 507}, {1023, 767, 371, 350},
        {280, 66, 0, 0},       {200, 50, -40, -8},     {201, 51, -39, -7},
    };
    for (const Case& c : cases) {
        int x = 0, y = 0;
        window::centredOrigin(c.screenWidth, c.screenHeight, window::kWidth, window::kHeight, &x, &y);
        EXPECT_EQ(x, c.x) << c.screenWidth << " x " << c.screenHeight;
        EXPECT_EQ(y, c.y) << c.screenWidth << " x " << c.screenHeight;
    }
}

TEST(ProgressPosition, ShareTimesHundredTruncatedAndHeldToTheRange) {
    // Converting NaN, infinity or 1e30 to int is undefined in C++, so the function has to settle
    // these before its cast. NaN fails every ordered comparison and is expected to end at 0, not
    // 100.
    struct Case {
        float share;
        int position;
    } cases[] = {
        {0.0f, 0},     {0.0625f, 6},  {0.29f, 28},  // 0.29f lies below 0.29: truncation, not rounding
        {0.999f, 99},  {1.0f, 100},   {1.0015f, 100}, {1.2565f, 100}, {1e30f, 100},
        {-0.25f, 0},   {NAN, 0},      {INFINITY, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(app::progressPosition(c.share), c.position) << c.share;
}

// --- on a display -------------------------------------------------------------------------

constexpr int kScreenWidth = 1024;
// Together with the 280 x 66 window this size yields the origin 372, 351 that later tests write
// out as numbers. Change one and the others must follow.
constexpr int kScreenHeight = 768;

// An X server of our own, started once per test process on a display number it picks.
struct PrivateDisplay {
    // Stays -1 until fork, and is -1 again if fork fails. The destructor tests for a positive
    // value because kill with -1 would signal every process this one may signal.
    pid_t pid = -1;
    bool ready = false;
    std::string why;

    // Starts Xvfb and waits for it. With -displayfd the server picks a free display number itself
    // and writes it with a newline to the given descriptor once it is ready, so the blocking read
    // below serves both to learn the number and to wait for the start.
    void start() {
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // If the pipe's write end already is descriptor 3, dup2 would do nothing and the close
            // after it would shut the very descriptor the server needs.
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            // Sends the server's own messages to /dev/null, which keeps them out of the test
            // output.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached when execlp fails, for example because Xvfb is not installed. _exit skips
            // the exit handlers and stdio flushing that the child inherited from the test process.
            // Its end of the pipe closes with it, so the parent reads end of file.
            _exit(127);
        }
        // The parent must give up its copy of the write end. Otherwise a child that dies early
        // would not bring end of file, and the read loop would wait for good.
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return;
        }
        // The environment must be in place before the display is opened. A number of 99 becomes
        // ":99". WAYLAND_DISPLAY is removed because GTK may otherwise choose the session it names
        // over the X server.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        ready = window::windowOpenDisplay();
        if (!ready) why = "no connection to Xvfb";
    }
    // Runs at process exit, as the one instance is a function static. waitpid collects the server
    // after the signal so that no zombie is left.
    ~PrivateDisplay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The server starts on the first call, so a run of the pure tests alone needs none. started is set
// before the attempt: a failure is not retried, and later tests skip with the same reason.
PrivateDisplay& display() {
    static PrivateDisplay d;
    static bool started = false;
    if (!started) {
        started = true;
        d.start();
    }
    return d;
}

// The test tune repeated: long enough for a render that the window has to redraw in.
std::vector<uint8_t> repeatedTestSong(int repeats) {
    authoring::Song one = data::makeTestSong();
    authoring::Song song = one;
    // The song starts as a full copy, so the loop begins at 1 and adds repeats - 1 further passes.
    // A note at tick 10 lands at 10 + 3 * span in pass 3. Only the notes are repeated; anything
    // else in the copy stays as it is.
    const uint32_t span = one.lastTick;
    for (int r = 1; r < repeats; ++r) {
        for (int ch = 0; ch < 16; ++ch) {
            for (const authoring::Event& e : one.channels[ch].notes) {
                song.channels[ch].notes.push_back({e.tick + r * span, e.a, e.b});
            }
        }
    }
    song.lastTick = span * uint32_t(repeats);
    std::vector<uint8_t> image;
    std::string error;
    // An EXPECT and not an ASSERT, since the fatal form can be used only in functions that return
    // void.
    EXPECT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
    return image;
}

// Gives each test its own shell, a directory for rendered files and the dummy sound driver. Tests
// start the shell themselves, because some need a different tune or driver first, then steer it
// with click and read the player's state through playerState.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body but not TearDown, which is why started_ guards the
        // shutdown there.
        if (!display().ready) GTEST_SKIP() << "no X server for the window: " << display().why;
        // Set afresh for each test, which also undoes the unusable driver name that one of the
        // tests puts here. The process id in the directory name below keeps test processes running
        // side by side apart.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = std::filesystem::temp_directory_path() / ("pendulum_window_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (started_) app::shellFinish(&shell_);
        // The error_code form of remove_all does not throw when a file cannot be removed, so a
        // failed clean-up does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void start(const std::vector<uint8_t>& image, const std::string& fileName) {
        // The config takes a bare pointer to the image, so the bytes are kept in a member that
        // outlives the shell: TearDown finishes the shell before the fixture's members are
        // destroyed.
        image_ = image;
        app::ShellConfig config;
        config.image = image_.data();
        config.title = "shell test";
        config.fileName = fileName;
        ASSERT_TRUE(app::shellStart(&shell_, config));
        started_ = true;
        settle();
    }
    void startBuiltIn() {
        authoring::Song song = data::makeTestSong();
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(authoring::buildSongImage(song, &image, &error)) << error;
        start(image, (dir_ / "test.wav").string());
    }
    // Lets the toolkit map, lay out and draw the window.
    void settle() {
        for (int i = 0; i < 5; ++i) window::windowPumpDrawing(&shell_.window, true);
    }
    // Posts the command a real click would cause and runs one pass of the loop to take it. The
    // work is done inside that pass, even a whole render, so a test can check the result right
    // after the call.
    void click(Control control) {
        window::windowPostCommand(&shell_.window, control);
        ASSERT_TRUE(app::shellPass(&shell_));
    }
    // Pulls the player past the tune's last event, as the output would.
    void runToTheEnd() {
        // The player is a static shared with the sound output, so state and rendering are handled
        // under the stream's lock. The buffer holds 4096 stereo frames, and 10000 rounds cap the
        // loop should the tune not end.
        player::Player& p = audio::AudioStream::player();
        std::vector<float> buffer(2 * 4096);
        for (int i = 0; i < 10000; ++i) {
            shell_.stream->lock();
            const bool playing = p.isPlaying();
            if (playing) p.render(buffer.data(), 4096, false);
            shell_.stream->unlock();
            if (!playing) break;
        }
        // Tells a tune that ran out from one that was stopped or hit the cap of the loop.
        ASSERT_EQ(p.state, player::Player::Finished);
    }
    uint32_t playerState() {
        shell_.stream->lock();
        const uint32_t s = audio::AudioStream::player().state;
        shell_.stream->unlock();
        return s;
    }

    app::Shell shell_;
    bool started_ = false;
    std::vector<uint8_t> image_;
    std::filesystem::path dir_;
};

TEST_F(ShellTest, ControlsSitAtTheirPositionsWithTheirTexts) {
    startBuiltIn();
    window::Window& w = shell_.window;
    GtkAllocation a;
    gtk_widget_get_allocation(w.window, &a);
    EXPECT_EQ(a.width, 280);
    EXPECT_EQ(a.height, 66);
    struct Expected {
        GtkWidget* widget;
        int x, y, width, height;
    } expected[] = {
        {w.play, 10, 9, 100, 21},
        {w.link, 118, 10, 149, 17},
        {w.render, 10, 33, 100, 21},
        {w.progress, 118, 37, 150, 12},
    };
    for (const Expected& e : expected) {
        gtk_widget_get_allocation(e.widget, &a);
        EXPECT_EQ(a.x, e.x) << G_OBJECT_TYPE_NAME(e.widget);
        EXPECT_EQ(a.y, e.y) << G_OBJECT_TYPE_NAME(e.widget);
        EXPECT_EQ(a.width, e.width) << G_OBJECT_TYPE_NAME(e.widget);
        EXPECT_EQ(a.height, e.height) << G_OBJECT_TYPE_NAME(e.widget);
    }
    int x = 0, y = 0;
    // No window manager runs on the private server, so the window should sit exactly where it
    // asked to be: (1024 - 280) / 2 and (768 - 66) / 2.
    gdk_window_get_origin(gtk_widget_get_window(w.window), &x, &y);
    EXPECT_EQ(x, 372);
    EXPECT_EQ(y, 351);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "shell test");
    EXPECT_STREQ(window::windowText(&w, Control::Play), app::kPlayText);
    EXPECT_STREQ(window::windowText(&w, Control::Render), app::kRenderText);
    EXPECT_STREQ(window::windowText(&w, Control::Link), app::kLinkText);
    EXPECT_EQ(window::windowProgress(&w), 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(w.link));
    // The whole link text fits its line: it is not cut short by an ellipsis.
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(w.link));
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    int textWidth = 0, textHeight = 0;
    // Ellipsizing alone would not show text that is too tall, so the laid-out size is also held
    // against the label's 149 x 17 box.
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    EXPECT_LE(textWidth, 149);
    EXPECT_LE(textHeight, 17);
}

TEST_F(ShellTest, PlayAndStopToggleThePlayerAndTheButton) {
    startBuiltIn();
    player::Player& p = audio::AudioStream::player();
    // Starts from another volume, so that the scale of 32768 checked after Play can only come from
    // Play setting it.
    shell_.stream->setVolume(0.25f);
    click(Control::Play);
    EXPECT_TRUE(shell_.playing);
    EXPECT_EQ(playerState(), player::Player::Playing);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Play), app::kStopText);
    EXPECT_EQ(shell_.stream->scale(), 32768.0f);  // every Play sets the volume to 1
    click(Control::Play);
    EXPECT_FALSE(shell_.playing);
    EXPECT_EQ(playerState(), player::Player::Stopped);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Play), app::kPlayText);
    // A second play starts from a rewind again.
    click(Control::Play);
    shell_.stream->lock();
    EXPECT_TRUE(p.isPlaying());
    shell_.stream->unlock();
}

TEST_F(ShellTest, TheTunesEndClicksStopOnTheNextIdlePass) {
    startBuiltIn();
    click(Control::Play);
    runToTheEnd();
    // The loop notices within a few passes (pending drawing may come first) and then
    // takes its own posted click.
    for (int i = 0; i < 50 && shell_.playing; ++i) ASSERT_TRUE(app::shellPass(&shell_));
    EXPECT_FALSE(shell_.playing);
    EXPECT_EQ(playerState(), player::Player::Stopped);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Play), app::kPlayText);
    // Gives a second posted click the chance to arrive. Play and Stop share one button, so a
    // surplus click would start the tune again.
    settle();
    EXPECT_FALSE(shell_.playing) << "the posted click must come once";
}

TEST_F(ShellTest, RenderWaveOnlyWhileNotPlaying) {
    startBuiltIn();
    const std::filesystem::path file = dir_ / "test.wav";
    click(Control::Play);
    click(Control::Render);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(playerState(), player::Player::Playing);
    EXPECT_EQ(window::windowProgress(&shell_.window), 0);

    // Finished, before the posted Stop arrives: the render runs, then the Stop comes.
    runToTheEnd();
    // The render is decided by the player's state, not by the button: the tune has finished, but
    // shell_.playing is still true and stays so until the posted Stop is taken.
    click(Control::Render);
    ASSERT_TRUE(std::filesystem::exists(file));
    player::Player& p = audio::AudioStream::player();
    // A 44-byte WAVE header, then 4 bytes a frame for two 16-bit samples: 1000 frames would give
    // 4044 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 44 + 4 * p.totalFrames());
    EXPECT_EQ(playerState(), player::Player::Stopped);
    EXPECT_EQ(window::windowProgress(&shell_.window), 100);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Render), app::kRenderText);
    EXPECT_TRUE(shell_.playing);
    for (int i = 0; i < 50 && shell_.playing; ++i) ASSERT_TRUE(app::shellPass(&shell_));
    EXPECT_FALSE(shell_.playing);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Play), app::kPlayText);
}

// One entry per draw of the progress bar, with the fraction and the Render button's text under the
// same index. window must be set before the handler is connected, as the handler reads the text
// through it.
struct DrawLog {
    std::vector<double> fractions;
    std::vector<std::string> renderTexts;
    window::Window* window = nullptr;
};

gboolean onProgressDraw(GtkWidget* widget, cairo_t*, gpointer data) {
    DrawLog* log = static_cast<DrawLog*>(data);
    log->fractions.push_back(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)));
    log->renderTexts.push_back(window::windowText(log->window, Control::Render));
    // FALSE lets the widget's own drawing go on; TRUE would end the signal here and leave the bar
    // undrawn.
    return FALSE;
}

TEST_F(ShellTest, TheProgressBarIsDrawnWhileTheRenderRuns) {
    start(repeatedTestSong(16), (dir_ / "long.wav").string());
    DrawLog log;
    log.window = &shell_.window;
    // The handler writes to a log on this test's stack, so it is disconnected as soon as the
    // render is over.
    const gulong handler = g_signal_connect(shell_.window.progress, "draw", G_CALLBACK(onProgressDraw), &log);
    click(Control::Render);
    g_signal_handler_disconnect(shell_.window.progress, handler);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "long.wav"));

    int midway = 0;
    double last = 0.0;
    bool rising = true;
    for (size_t i = 0; i < log.fractions.size(); ++i) {
        // Draws at exactly 0 or 1 may belong to the time before or after the work. Values strictly
        // between can only appear if the render lets the window redraw inside the single pass that
        // click runs.
        if (log.fractions[i] > 0.0 && log.fractions[i] < 1.0) {
            ++midway;
            EXPECT_EQ(log.renderTexts[i], app::kWaitText);
        }
        // Equal neighbours are allowed, because the bar may be redrawn without having moved.
        rising = rising && log.fractions[i] >= last;
        last = log.fractions[i];
    }
    EXPECT_GE(midway, 2) << "drawn " << log.fractions.size() << " times during the render";
    EXPECT_TRUE(rising);
    EXPECT_EQ(window::windowProgress(&shell_.window), 100);
}

TEST_F(ShellTest, AFailedRenderIsShownOnTheTextLine) {
    startBuiltIn();
    // The parent directory does not exist, so opening the file fails with "No such file or
    // directory".
    shell_.fileName = (dir_ / "no such directory" / "test.wav").string();
    click(Control::Render);
    // The line holds what fits it; the tooltip the whole reason.
    const std::string line = window::windowText(&shell_.window, Control::Link);
    EXPECT_TRUE(window::windowLineFits(&shell_.window, line.c_str())) << line;
    EXPECT_FALSE(window::windowLineFits(&shell_.window, "Render failed: No such file or directory"))
        << "the whole reason fits, so this case shows no shortening";
    // The longest form that fits this display's font, the reason kept.
    EXPECT_TRUE(line == "Render failed: no such folder" || line == "Failed: no such folder") << line;
    // GTK returns a fresh copy of the tooltip, which the caller has to free.
    gchar* tip = gtk_widget_get_tooltip_text(shell_.window.link);
    ASSERT_NE(tip, nullptr);
    EXPECT_STREQ(tip, "Render failed: No such file or directory");
    g_free(tip);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Render), app::kRenderText);
    EXPECT_EQ(playerState(), player::Player::Stopped);
    // The longer text asks for no more room: the window keeps its size.
    settle();
    GtkAllocation a;
    gtk_widget_get_allocation(shell_.window.window, &a);
    EXPECT_EQ(a.width, 280);
    // The natural width is asked for as well as the current one: a label that claimed room for its
    // longer text would raise it above 280 even before the window is resized.
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(shell_.window.window, &minimum, &natural);
    EXPECT_EQ(natural, 280);
    // A render that works afterwards is not stopped by the failure.
    shell_.fileName = (dir_ / "test.wav").string();
    click(Control::Render);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "test.wav"));
}

TEST_F(ShellTest, WithoutASoundDevicePlayStaysPlayAndTheLineSaysWhy) {
    // Has to come before the shell starts, as the sound device is opened then. The start itself
    // must still succeed, with soundOk false and the reason in soundError.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    startBuiltIn();
    ASSERT_FALSE(shell_.soundOk);
    click(Control::Play);
    EXPECT_STREQ(window::windowText(&shell_.window, Control::Play), app::kPlayText);
    EXPECT_FALSE(shell_.playing);
    EXPECT_EQ(playerState(), player::Player::Stopped);
    const std::string line = window::windowText(&shell_.window, Control::Link);
    // rfind with position 0 looks at the start alone, so this means "begins with". The rest of the
    // line depends on how much of the reason fits the font; the tooltip below carries all of it.
    EXPECT_EQ(line.rfind("No sound", 0), 0u) << line;
    EXPECT_TRUE(window::windowLineFits(&shell_.window, line.c_str())) << line;
    gchar* tip = gtk_widget_get_tooltip_text(shell_.window.link);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(std::string(tip), "No sound: " + shell_.soundError);
    g_free(tip);
    // Render Wave still works.
    click(Control::Render);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "test.wav"));
}

TEST_F(ShellTest, EscapeOnTheWindowEndsTheLoopOnce) {
    startBuiltIn();
    auto press = [&](guint keyval) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // The event owns a reference to its window and gdk_event_free drops it, so one is added
        // here. Without it the free would take away a reference the widget still needs.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shell_.window.window)));
        event->key.keyval = keyval;
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // Hands the event straight to GTK without passing through the X server, so the server at
        // no time sees the key as held down.
        gtk_main_do_event(event);
        gdk_event_free(event);
    };
    press(GDK_KEY_a);
    EXPECT_TRUE(app::shellPass(&shell_)) << "other keys do nothing";
    press(GDK_KEY_Escape);
    EXPECT_FALSE(app::shellPass(&shell_));
    // Pressed since the last poll, and not down now: the next poll answers no.
    EXPECT_FALSE(window::windowPollEscape(&shell_.window));
}

TEST_F(ShellTest, ClosingTheWindowEndsTheLoop) {
    startBuiltIn();
    gtk_window_close(GTK_WINDOW(shell_.window.window));
    bool running = true;
    // gtk_window_close only queues the close, so it may take several passes to arrive; 50 bounds
    // the wait.
    for (int i = 0; i < 50 && running; ++i) running = app::shellPass(&shell_);
    EXPECT_FALSE(running);
    EXPECT_TRUE(shell_.closed);
    // The toolkit window is gone by now, so shellFinish in TearDown has to cope with a shell whose
    // window no longer exists.
    EXPECT_FALSE(window::windowExists(&shell_.window));
}

TEST_F(ShellTest, APressOnTheBackgroundIsQueuedForADrag) {
    startBuiltIn();
    GdkWindow* background = gtk_widget_get_window(shell_.window.window);
    auto press = [&](GdkWindow* target, int x, int y) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.button = 1;
        event->button.x = x;
        event->button.y = y;
        // Root coordinates are the window's origin on the private screen plus the local position,
        // so 200, 58 becomes 572, 409.
        event->button.x_root = 372 + x;
        event->button.y_root = 351 + y;
        event->button.time = 1234;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    };
    // A spot free of controls: the progress bar ends at y = 49, and the Render button at x = 110
    // and y = 54.
    press(background, 200, 58);
    window::Message m;
    // The press is queued as a message instead of being acted on at once. Root position, button
    // and time must survive unchanged, as GTK's call to begin a window move takes exactly these.
    ASSERT_TRUE(window::windowTakeMessage(&shell_.window, &m));
    EXPECT_EQ(m.kind, window::MessageKind::ButtonDown);
    EXPECT_EQ(m.rootX, 572);
    EXPECT_EQ(m.rootY, 409);
    EXPECT_EQ(m.button, 1u);
    EXPECT_EQ(m.time, 1234u);
}

}  // namespace
