// The player window on GTK 3: a small undecorated window kept above the others, with two
// buttons, a line of text and a progress bar at fixed positions.
//
// Input reaches the program the way a message loop sees it: the toolkit's signal handlers
// only queue messages (a click on a button, a press of the left button on the window, a
// close request), and the program takes them one at a time with windowTakeMessage and hands
// them to its window procedure with windowDispatch. So nothing the user does runs program
// code in the middle of another command, not even while a render pumps the drawing.
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace window {

// Client size of the window.
inline constexpr int kWidth = 280;
inline constexpr int kHeight = 66;
inline constexpr int kProgressMax = 100;
// How long a notice stays on the text line before the link text returns.
inline constexpr int kNoticeMs = 6000;

enum class Control : uint8_t { Nothing, Play, Link, Render, Progress };

struct Rect {
    int x, y, width, height;
};

// Position and size of a control in client coordinates.
Rect controlRect(Control control);

// Top-left corner of a window of the given size centred on a screen of the given size;
// the halves are truncated toward zero, so a screen narrower than the window gives a
// negative corner.
void centredOrigin(int screenWidth, int screenHeight, int width, int height, int* x, int* y);

enum class MessageKind : uint8_t {
    System,      // the toolkit handled an event of its own; nothing is left to do
    Command,     // a button was clicked (control), or a click was posted
    ButtonDown,  // the left button went down on the window's background
    Close,       // the user asked to close the window
};

struct Message {
    MessageKind kind = MessageKind::System;
    Control control = Control::Nothing;
    // ButtonDown: where and when, in root coordinates, for a drag that follows the mouse.
    int rootX = 0, rootY = 0;
    uint32_t button = 0;
    uint32_t time = 0;
};

struct Window;
using WindowProcedure = void (*)(void* user, Window* window, const Message& message);

inline constexpr int kQueueSize = 64;

struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* play = nullptr;
    GtkWidget* link = nullptr;
    GtkWidget* render = nullptr;
    GtkWidget* progress = nullptr;
    GtkCssProvider* css = nullptr;
    WindowProcedure procedure = nullptr;
    void* user = nullptr;
    const char* linkText = "";
    Message queue[kQueueSize];
    int queueHead = 0;
    int queueCount = 0;
    bool escapeTyped = false;  // an Escape key press reached the window since the last poll
    uint32_t noticeTimer = 0;
    int progressPos = 0;
    int64_t lastPumpUs = 0;
};

// Connects to the display. False when there is none.
bool windowOpenDisplay();

// Size of the primary screen, in pixels; false without one.
bool windowScreenSize(int* width, int* height);

// Creates the window, centred on the primary screen, and its controls, hidden. The texts
// are kept by pointer and must outlive the window.
bool windowCreate(Window* w, const char* title, const char* playText, const char* renderText,
                  const char* linkText, WindowProcedure procedure, void* user);
void windowShow(Window* w);
// Destroys the window; safe on a window that was never created or is already gone.
void windowDestroy(Window* w);
bool windowExists(const Window* w);

// Takes one pending message without waiting. False when nothing is pending.
bool windowTakeMessage(Window* w, Message* message);
// Hands a message to the window procedure.
void windowDispatch(Window* w, const Message& message);
// Queues a click of a control, as if the user had made it.
void windowPostCommand(Window* w, Control control);

void windowSetText(Window* w, Control control, const char* text);
const char* windowText(const Window* w, Control control);
// Position of the progress bar, limited to 0 ... kProgressMax.
void windowSetProgress(Window* w, int position);
int windowProgress(const Window* w);
// Shows a notice on the text line for kNoticeMs, then the link text. The tooltip shows
// detail when given, else the notice itself.
void windowShowNotice(Window* w, const char* text, const char* detail = nullptr);
// Whether a text fits the width of the text line in its font.
bool windowLineFits(Window* w, const char* text);
// The display the window layer tried to open: $DISPLAY, or a note that it is not set.
const char* windowDisplayName();

// Moves the window with the mouse from the ButtonDown message on, until the button is up.
void windowBeginDrag(Window* w, const Message& buttonDown);

// Draws what is waiting to be drawn, handling the display's pending events on the way (the
// input among them is only queued). Unless forced, at most once per 20 ms, so that a long
// computation that calls it often loses little time to it.
void windowPumpDrawing(Window* w, bool force);

// True when Escape is down now or was pressed on the window since the last poll. Where the
// display lets the keyboard be read directly (X11) this holds whichever window has the
// focus; elsewhere only for presses on the window itself.
bool windowPollEscape(Window* w);

}  // namespace window
