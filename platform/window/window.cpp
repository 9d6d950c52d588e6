/*
 * Shows a small frameless GTK window with two buttons, a text line and a progress bar, and turns
 * its events into messages. GTK's handlers only put messages into a fixed queue or set the Escape
 * flag; the program takes them with windowTakeMessage and passes them to its procedure with
 * windowDispatch. Long work can call windowPumpDrawing to keep the window painted, and input
 * arriving meanwhile waits in the queue. windowOpenDisplay has to succeed before windowCreate, and
 * windowDestroy undoes what windowCreate built.
 */
#include "platform/window/window.h"

#include <gtk/gtk.h>
#if defined(PENDULUM_HAVE_X11) && defined(GDK_WINDOWING_X11)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Asking for the keyboard's state directly is an X11 matter; in other builds Escape is known only
// from key press events.
#define PENDULUM_POLL_X11_KEYS 1
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <initializer_list>

namespace window {

namespace {

// 20 ms, so unforced pumping happens at most 50 times a second.
constexpr int64_t kPumpIntervalUs = 20000;
// Enough to drain what a burst of input and one redraw put into the main context, and a
// bound in case a source keeps itself ready.
constexpr int kPumpIterations = 200;

// A classic flat look, the same on every desktop, and no theme padding that would push the
// controls past the sizes they are given. The window is named so that nothing else in the
// process is restyled.
constexpr const char* kStyle =
    "#pendulum { background-color: #d4d0c8; }\n"
    "#pendulum button {\n"
    "  min-height: 0; min-width: 0; padding: 0 4px; margin: 0;\n"
    "  border: 1px solid #808080; border-radius: 0;\n"
    "  background-image: none; background-color: #d4d0c8;\n"
    "  box-shadow: none; text-shadow: none; color: #000000;\n"
    "  outline-offset: -3px;\n"
    "}\n"
    "#pendulum button:hover { background-color: #e4e1db; }\n"
    "#pendulum button:active { background-color: #bcb8b0; }\n"
    "#pendulum button label { padding: 0; margin: 0; }\n"
    "#pendulum label.link { font-family: Sans; font-size: 8pt; color: #808080; }\n"
    "#pendulum label.link.notice { color: #a00000; }\n"
    // The trough's content size plus its border is the bar's size.
    "#pendulum progressbar trough {\n"
    "  min-height: 10px; min-width: 148px; padding: 0; margin: 0;\n"
    "  border: 1px solid #808080; border-radius: 0;\n"
    "  background-image: none; background-color: #ffffff;\n"
    "}\n"
    "#pendulum progressbar progress {\n"
    "  min-height: 10px; min-width: 0; margin: 0; border: none; border-radius: 0;\n"
    "  background-image: none; background-color: #0a246a;\n"
    "}\n";

void enqueue(Window* w, const Message& m) {
    // A full queue drops the newest input, as a message queue that has reached its limit does.
    if (w->queueCount == kQueueSize) return;
    // The first free slot lies queueCount places after the head, wrapping at the array's end. With
    // head at the last slot and one message waiting, the new one goes to slot 0.
    w->queue[(w->queueHead + w->queueCount) % kQueueSize] = m;
    ++w->queueCount;
}

bool dequeue(Window* w, Message* m) {
    if (w->queueCount == 0) return false;
    *m = w->queue[w->queueHead];
    w->queueHead = (w->queueHead + 1) % kQueueSize;
    --w->queueCount;
    return true;
}

// Both buttons share this handler, so anything that is not the play button counts as render.
void onClicked(GtkButton* button, gpointer data) {
    Window* w = static_cast<Window*>(data);
    Message m;
    m.kind = MessageKind::Command;
    m.control = GTK_WIDGET(button) == w->play ? Control::Play : Control::Render;
    enqueue(w, m);
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    Window* w = static_cast<Window*>(data);
    // Presses on a button's own input window belong to the button; presses that reach the
    // window itself (its background, the text line, the progress bar) move the window.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    if (event->window != gtk_widget_get_window(widget)) return FALSE;
    Message m;
    m.kind = MessageKind::ButtonDown;
    // Screen coordinates, button and time are kept because windowBeginDrag hands them to the
    // window manager later, when the GTK event no longer exists.
    m.rootX = int(event->x_root);
    m.rootY = int(event->y_root);
    m.button = event->button;
    m.time = event->time;
    enqueue(w, m);
    return TRUE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    // A latched flag and not a message, so that a short press is still seen by the next
    // windowPollEscape even if the key is up again.
    static_cast<Window*>(data)->escapeTyped = true;
    return TRUE;
}

// Returning TRUE stops GTK's default answer to a close request, which would destroy the window.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Message m;
    m.kind = MessageKind::Close;
    enqueue(static_cast<Window*>(data), m);
    return TRUE;  // the program decides what a close does
}

// The window has no frame of its own: a thin line around the edge, over the background
// and clear of every control, keeps it apart from what lies behind it.
gboolean onDrawEdge(GtkWidget* widget, cairo_t* cr, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_set_line_width(cr, 1.0);
    // Cairo centres a line on its path, so the half-pixel inset makes a line of width 1 cover
    // whole pixels. At width 100 the path runs from 0.5 to 99.5 and fills the first and last
    // columns.
    cairo_rectangle(cr, 0.5, 0.5, width - 1.0, height - 1.0);
    cairo_stroke(cr);
    return FALSE;
}

gboolean onNoticeEnd(gpointer data) {
    Window* w = static_cast<Window*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id must be forgotten; otherwise a later
    // notice or windowDestroy would remove an id that no longer exists.
    w->noticeTimer = 0;
    if (w->link) {
        // The text given to windowCreate comes back, whatever the line showed just before the
        // notice.
        gtk_label_set_text(GTK_LABEL(w->link), w->linkText);
        gtk_widget_set_tooltip_text(w->link, nullptr);
        gtk_style_context_remove_class(gtk_widget_get_style_context(w->link), "notice");
    }
    return G_SOURCE_REMOVE;
}

// Yields null for Nothing and, once windowDestroy has cleared the pointers, for every control;
// callers test for that.
GtkWidget* widgetOf(const Window* w, Control control) {
    switch (control) {
    case Control::Play: return w->play;
    case Control::Link: return w->link;
    case Control::Render: return w->render;
    case Control::Progress: return w->progress;
    case Control::Nothing: break;
    }
    return nullptr;
}

void place(GtkFixed* fixed, GtkWidget* child, Control control) {
    const Rect r = controlRect(control);
    gtk_widget_set_size_request(child, r.width, r.height);
    gtk_fixed_put(fixed, child, r.x, r.y);
}

// The link text's font: 8 points where the text fits the line, smaller where the desktop's
// sans-serif face is too wide for it.
void fitLinkFont(GtkWidget* label, const char* text, int width) {
    // Pango sizes are in 1/1024 point, so the loop can try 8, 7.5, 7, 6.5 and 6 points. It stops
    // at 6 even if the text is still too wide, and the label's ellipsis takes over.
    constexpr int kLargest = 8 * PANGO_SCALE;
    constexpr int kSmallest = 6 * PANGO_SCALE;
    int size = kLargest;
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text);
    // Copied because the context owns its description, and the loop changes the size.
    PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    for (;; size -= PANGO_SCALE / 2) {
        pango_font_description_set_size(font, size);
        pango_layout_set_font_description(layout, font);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        if (w <= width || size <= kSmallest) break;
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    // At the full size the style sheet's 8pt already applies and no attribute is needed.
    if (size == kLargest) return;
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_size_new(size));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    // The label holds its own reference to the list.
    pango_attr_list_unref(attributes);
}

bool primaryGeometry(GdkRectangle* geometry) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor, so the first one stands in. The rectangle is written
    // only on success, which windowCreate relies on for its fallback.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    gdk_monitor_get_geometry(monitor, geometry);
    return true;
}

#ifdef PENDULUM_POLL_X11_KEYS
// Looks at the key's present state and not at events, so it also works while another window has
// the focus.
bool escapeDownX11(Window* w) {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const KeyCode code = XKeysymToKeycode(x, XK_Escape);
    // Zero means that no key on this keyboard gives Escape.
    if (code == 0) return false;
    char keys[32];
    XQueryKeymap(x, keys);
    // The 32 bytes hold one bit per key code, lowest bit first. Code 9, for example, is bit 1 of
    // byte 1.
    return (keys[code / 8] >> (code % 8)) & 1;
}
#endif

}  // namespace

// The fixed layout in window pixels, the single source for placing the widgets and for the width
// that text must fit.
Rect controlRect(Control control) {
    switch (control) {
    case Control::Play: return {10, 9, 100, 21};
    case Control::Link: return {118, 10, 149, 17};
    case Control::Render: return {10, 33, 100, 21};
    // Must agree with the trough in kStyle: 148 plus two 1px borders is 150, and 10 plus two is
    // 12.
    case Control::Progress: return {118, 37, 150, 12};
    case Control::Nothing: break;
    }
    return {0, 0, 0, 0};
}

// A 280 by 60 window on a 1920 by 1080 screen lands at 820, 510. A window larger than the screen
// gets a negative origin.
void centredOrigin(int screenWidth, int screenHeight, int width, int height, int* x, int* y) {
    *x = (screenWidth - width) / 2;
    *y = (screenHeight - height) / 2;
}

bool windowOpenDisplay() {
    // The toolkit would otherwise switch the whole process to the user's locale, and with
    // it the way numbers are read and printed.
    gtk_disable_setlocale();
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // process.
    return gtk_init_check(nullptr, nullptr);
}

const char* windowDisplayName() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Static so that the returned pointer outlives the call; the next call replaces the text.
    static std::string name;
    if (x && *x) name = std::string("DISPLAY=") + x;
    else if (wayland && *wayland) name = std::string("WAYLAND_DISPLAY=") + wayland;
    else name = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return name.c_str();
}

bool windowLineFits(Window* w, const char* text) {
    // With no text line there is nothing to overflow.
    if (!w->link) return true;
    PangoLayout* layout = gtk_widget_create_pango_layout(w->link, text);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return width <= controlRect(Control::Link).width;
}

bool windowScreenSize(int* width, int* height) {
    GdkRectangle geometry;
    if (!primaryGeometry(&geometry)) return false;
    *width = geometry.width;
    *height = geometry.height;
    return true;
}

bool windowCreate(Window* w, const char* title, const char* playText, const char* renderText,
                  const char* linkText, WindowProcedure procedure, void* user) {
    *w = Window{};
    w->procedure = procedure;
    w->user = user;
    // Only the pointer is kept, and onNoticeEnd reads it later, so the caller's string must live
    // as long as the window.
    w->linkText = linkText;

    w->css = gtk_css_provider_new();
    // On a failed return the provider stays in w->css, where windowDestroy finds and releases it.
    if (!gtk_css_provider_load_from_data(w->css, kStyle, -1, nullptr)) return false;
    GdkScreen* gdkScreen = gdk_screen_get_default();
    if (!gdkScreen) return false;
    gtk_style_context_add_provider_for_screen(gdkScreen, GTK_STYLE_PROVIDER(w->css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    // This name is what the #pendulum selectors in kStyle match.
    gtk_widget_set_name(win, "pendulum");
    gtk_window_set_title(GTK_WINDOW(win), title);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);

    // Centred on the primary screen: on a desktop of several screens, in the middle of
    // the first one.
    GdkRectangle screen{0, 0, kWidth, kHeight};
    // If no monitor is found, the rectangle keeps the window's own size and the origin comes out
    // as 0, 0.
    primaryGeometry(&screen);
    int x, y;
    centredOrigin(screen.width, screen.height, kWidth, kHeight, &x, &y);
    // The monitor's own offset is added: on one that starts at x = 1920, a centred x of 820
    // becomes 2740.
    gtk_window_move(GTK_WINDOW(win), screen.x + x, screen.y + y);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(win), fixed);

    w->play = gtk_button_new_with_label(playText);
    w->link = gtk_label_new(linkText);
    w->render = gtk_button_new_with_label(renderText);
    w->progress = gtk_progress_bar_new();
    for (GtkWidget* b : {w->play, w->render}) {
        gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
        gtk_style_context_add_class(gtk_widget_get_style_context(b), "flat");
        // The handlers keep w, so the Window must stay at the same address until windowDestroy.
        g_signal_connect(b, "clicked", G_CALLBACK(onClicked), w);
    }
    // The text line: centred, from the top, greyed like a control that takes no input; a
    // notice too long for it ends in an ellipsis and is shown whole as the tooltip.
    gtk_style_context_add_class(gtk_widget_get_style_context(w->link), "link");
    gtk_label_set_xalign(GTK_LABEL(w->link), 0.5f);
    gtk_label_set_yalign(GTK_LABEL(w->link), 0.0f);
    gtk_label_set_justify(GTK_LABEL(w->link), GTK_JUSTIFY_CENTER);
    gtk_label_set_ellipsize(GTK_LABEL(w->link), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(w->link), TRUE);
    // No text, however long, widens the line (and with it the window) past its size.
    gtk_label_set_max_width_chars(GTK_LABEL(w->link), 1);
    gtk_widget_set_sensitive(w->link, FALSE);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress), 0.0);

    place(GTK_FIXED(fixed), w->play, Control::Play);
    place(GTK_FIXED(fixed), w->link, Control::Link);
    place(GTK_FIXED(fixed), w->render, Control::Render);
    place(GTK_FIXED(fixed), w->progress, Control::Progress);
    // Comes after the link class is added, because the measurement takes its font from the label's
    // style.
    fitLinkFont(w->link, linkText, controlRect(Control::Link).width);

    g_signal_connect(win, "button-press-event", G_CALLBACK(onButtonPress), w);
    g_signal_connect(win, "key-press-event", G_CALLBACK(onKeyPress), w);
    g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), w);
    // Connected to run after the default drawing, so that the background does not cover the line.
    g_signal_connect_after(win, "draw", G_CALLBACK(onDrawEdge), nullptr);
    // Sets w->window to null when GTK destroys the window, which is what windowExists reports.
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_widget_destroyed), &w->window);
    // Shows the contents only; the window itself stays hidden until windowShow.
    gtk_widget_show_all(fixed);
    return true;
}

void windowShow(Window* w) {
    if (!w->window) return;
    gtk_widget_show(w->window);
    // Forced, so the first picture is not held back by the pumping interval.
    windowPumpDrawing(w, true);
}

void windowDestroy(Window* w) {
    if (w->noticeTimer) {
        // The timer holds w and the label, so it has to go before either does.
        g_source_remove(w->noticeTimer);
        w->noticeTimer = 0;
    }
    if (w->window) {
        gtk_widget_destroy(w->window);  // clears w->window through the destroy handler
        w->window = nullptr;
        // Let the display see the window go before the process does anything else.
        for (int i = 0; i < kPumpIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    }
    // The controls were destroyed along with the window. With null pointers, later calls that set
    // text or progress leave the widgets alone.
    w->play = w->link = w->render = w->progress = nullptr;
    if (w->css) {
        if (GdkScreen* screen = gdk_screen_get_default()) {
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(w->css));
        }
        g_object_unref(w->css);
        w->css = nullptr;
    }
    // Input that was still waiting is discarded.
    w->queueCount = 0;
}

bool windowExists(const Window* w) { return w->window != nullptr; }

// Never blocks: false means that no message is queued and GTK has nothing pending. Queued messages
// come first, because a single GTK step can add more than one.
bool windowTakeMessage(Window* w, Message* message) {
    if (dequeue(w, message)) return true;
    if (!g_main_context_pending(nullptr)) return false;
    // Runs one step of GTK's loop. If that produced no message, a blank one is returned with true,
    // so the caller knows that work was done and asks again.
    g_main_context_iteration(nullptr, FALSE);
    if (dequeue(w, message)) return true;
    *message = Message{};
    return true;
}

void windowDispatch(Window* w, const Message& message) {
    if (message.kind == MessageKind::System || !w->procedure) return;
    w->procedure(w->user, w, message);
}

// Takes the same path as a real click, including being dropped when the queue is full.
void windowPostCommand(Window* w, Control control) {
    Message m;
    m.kind = MessageKind::Command;
    m.control = control;
    enqueue(w, m);
}

void windowSetText(Window* w, Control control, const char* text) {
    GtkWidget* widget = widgetOf(w, control);
    if (!widget) return;
    if (GTK_IS_BUTTON(widget)) gtk_button_set_label(GTK_BUTTON(widget), text);
    else if (GTK_IS_LABEL(widget)) gtk_label_set_text(GTK_LABEL(widget), text);
}

// The text belongs to the widget, so the pointer is good only until the text changes or the window
// goes.
const char* windowText(const Window* w, Control control) {
    GtkWidget* widget = widgetOf(w, control);
    if (!widget) return "";
    const char* text = nullptr;
    if (GTK_IS_BUTTON(widget)) text = gtk_button_get_label(GTK_BUTTON(widget));
    else if (GTK_IS_LABEL(widget)) text = gtk_label_get_text(GTK_LABEL(widget));
    return text ? text : "";
}

void windowSetProgress(Window* w, int position) {
    if (position < 0) position = 0;
    if (position > kProgressMax) position = kProgressMax;
    // Callers may report progress often; an unchanged position costs no redraw.
    if (position == w->progressPos) return;
    w->progressPos = position;
    // The cast avoids integer division, which would give 0 for every position below the maximum.
    if (w->progress) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress), double(position) / kProgressMax);
}

int windowProgress(const Window* w) { return w->progressPos; }

void windowShowNotice(Window* w, const char* text, const char* detail) {
    if (!w->link) return;
    // A notice that replaces another gets its full time; the old timer would otherwise end it
    // early.
    if (w->noticeTimer) g_source_remove(w->noticeTimer);
    gtk_label_set_text(GTK_LABEL(w->link), text);
    gtk_widget_set_tooltip_text(w->link, detail ? detail : text);
    gtk_style_context_add_class(gtk_widget_get_style_context(w->link), "notice");
    w->noticeTimer = g_timeout_add(kNoticeMs, onNoticeEnd, w);
}

void windowBeginDrag(Window* w, const Message& buttonDown) {
    // A drag needs the data of a real press, so other messages are ignored.
    if (!w->window || buttonDown.kind != MessageKind::ButtonDown) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), int(buttonDown.button), buttonDown.rootX, buttonDown.rootY,
                               buttonDown.time);
}

void windowPumpDrawing(Window* w, bool force) {
    const int64_t now = g_get_monotonic_time();
    if (!force && now - w->lastPumpUs < kPumpIntervalUs) return;
    // Taken before the loop runs, so the interval counts from the start of one pump to the start
    // of the next.
    w->lastPumpUs = now;
    // GTK's handlers run in here but only queue what they see, so the window procedure is not
    // entered from within the caller's work.
    for (int i = 0; i < kPumpIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // Sends buffered drawing requests now, since the caller may go on working without returning to
    // GTK.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool windowPollEscape(Window* w) {
    bool escape = w->escapeTyped;
    // Reading clears the flag, so one typed Escape is reported once. The X11 check below instead
    // answers true on each poll while the key is held.
    w->escapeTyped = false;
#ifdef PENDULUM_POLL_X11_KEYS
    if (!escape && w->window) escape = escapeDownX11(w);
#endif
    return escape;
}

}  // namespace window
