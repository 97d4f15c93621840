// Closes a window as the user does with the close button of its frame: the window manager then
// sends the window's client WM_DELETE_WINDOW (ICCCM 4.2.8.1), and so does this program, for
// displays without a window manager (Xvfb).
//
//   window-close WINDOW-ID      the id as xwininfo prints it (0x... or decimal)
//
// Exit codes: 0 sent, 1 the window does not take WM_DELETE_WINDOW (or does not exist), 2 bad
// use or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool windowGone = false;

int onError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        windowGone = true;
    return 0;
}

// Whether the window lists WM_DELETE_WINDOW among its WM_PROTOCOLS.
bool takesDeleteWindow(Display* display, Window window, Atom deleteWindow)
{
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == deleteWindow;
    XFree(protocols);
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window-close WINDOW-ID\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (!end || *end || id == 0) {
        std::fprintf(stderr, "window-close: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window-close: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(onError);
    const Window window = static_cast<Window>(id);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    int status = 1;
    if (takesDeleteWindow(display, window, deleteWindow) && !windowGone) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        status = windowGone ? 1 : 0;
    }
    if (status != 0)
        std::fprintf(stderr, "window-close: window %s takes no WM_DELETE_WINDOW\n", argv[1]);
    XCloseDisplay(display);
    return status;
}
