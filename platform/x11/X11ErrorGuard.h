#pragma once

namespace brevanto::platform
{

/**
    While one lives, an X error on the framework's own display connection is ignored, as the
    framework itself ignores them in a program of its own; errors on every other connection go on
    to the handler that was there before.

    Xlib has one error handler for the whole process, and in a plug-in it is the host's. A GTK host
    ends the process on any error it did not expect, on whichever connection it came; and the
    framework asks the server about windows of other programs that may be gone by the time the
    question arrives: when the host's window closes, the window manager's frame that held the
    keyboard focus a moment before.

    Made and destroyed on the message thread.
*/
class X11ErrorGuard
{
public:
    X11ErrorGuard();
    ~X11ErrorGuard();

    X11ErrorGuard (const X11ErrorGuard&) = delete;
    X11ErrorGuard& operator= (const X11ErrorGuard&) = delete;
};

} // namespace brevanto::platform
