#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brevanto::platform
{

/**
    A relay of the X11 protocol between one program (a browser and its helper processes) and the
    real display, so that the program's top-level windows are made where we want them rather than
    on the root, where a window manager or the screen would see them.

    The relay listens on a display of its own (":N", an abstract Unix socket: libxcb takes no
    socket path as a display) and accepts only processes of this user. Each accepted client gets
    its own connection to the real display. Every CreateWindow of a client whose parent is the
    root and that does not ask for override-redirect is made inside the given parent window
    instead, and reported before the server hears of it. Everything else passes untouched, in
    either byte order, big requests and file descriptors included; the client's authorisation is
    replaced by the cookie this process itself would use for the real display, when it has one,
    since the client looks its cookie up under the relay's display name.

    One thread polls all of the relay's sockets; the destructor stops it and closes them all.
*/
class X11Relay
{
public:
    /** Called on the relay's thread with the id of a window about to be made in the parent. */
    using WindowMade = std::function<void (std::uint32_t window)>;

    /** A relay for the real display (":N[.S]", "unix:N[.S]" or a socket path; the host's $DISPLAY
        when empty) whose clients' top-level windows are made in parent, a window of screen root.
        Null, with why set, when the display is not one it can speak to or no display of its own
        could be made. */
    static std::unique_ptr<X11Relay> start (const std::string& realDisplay, std::uint32_t root, std::uint32_t parent,
                                            WindowMade onWindowMade, std::string& why);

    /** Whether a relay can speak to the display (only a local one, on a Unix socket); why says
        what is wrong with it when not. */
    static bool canRelay (const std::string& realDisplay, std::string& why);

    ~X11Relay();

    /** The display to give the program, as ":N". */
    const std::string& displayName() const noexcept { return name; }

private:
    struct Impl;
    explicit X11Relay (std::unique_ptr<Impl>);

    std::unique_ptr<Impl> impl;
    std::string name;
};

} // namespace brevanto::platform
