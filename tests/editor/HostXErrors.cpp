// The framework's display and its Xlib calls are in headers it keeps for its own modules; their
// macros (None, Bool) stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HostXErrors.h"

#include <vector>

namespace brevanto::testing
{
namespace
{
// Displays whose errors reached hostHandler since the last clear, in arrival order; a question
// counts as seen only when this list is exactly its own display, once.
std::vector<::Display*> seen;

// Records which connection the error came from and returns, so the process goes on instead of
// ending as the host described in the header would.
int hostHandler (::Display* display, XErrorEvent*)
{
    seen.push_back (display);
    return 0;
}
} // namespace

HostXErrors::HostXErrors()
{
    juce::XWindowSystem::getInstance(); // loads the Xlib calls
    auto& x = *juce::X11Symbols::getInstance();
    hostDisplay = x.xOpenDisplay (nullptr);
    // Installs hostHandler for the whole process and keeps the previous handler in before, which
    // the destructor puts back; this happens before any editor exists, as a host's would.
    before = reinterpret_cast<void*> (x.xSetErrorHandler (hostHandler));
}

HostXErrors::~HostXErrors()
{
    auto& x = *juce::X11Symbols::getInstance();
    x.xSetErrorHandler (reinterpret_cast<XErrorHandler> (before));
    if (hostDisplay != nullptr)
        x.xCloseDisplay (static_cast<::Display*> (hostDisplay));
}

bool HostXErrors::hostSeesQuestionAboutGoneWindow (bool onFrameworksConnection)
{
    auto& x = *juce::X11Symbols::getInstance();
    // With no framework display, or a host display that failed to open, the question cannot be
    // asked and the answer is false.
    auto* display = onFrameworksConnection ? juce::XWindowSystem::getInstance()->getDisplay() : static_cast<::Display*> (hostDisplay);
    if (display == nullptr)
        return false;
    XSetWindowAttributes attributes {};
    // A 1×1 window is created and destroyed at once, so its id names a window that is gone by the
    // time the tree query reaches the server.
    const auto window = x.xCreateWindow (display, x.xDefaultRootWindow (display), 0, 0, 1, 1, 0, CopyFromParent,
                                         InputOutput, nullptr, 0, &attributes);
    x.xDestroyWindow (display, window);
    // Cleared only after the destroy request, so that errors from earlier requests are not counted
    // against this question.
    seen.clear();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // The query on the destroyed window is meant to fail with an X error; children are freed only
    // if the call reports success and returned a list.
    if (x.xQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        x.xFree (children);
    // Errors arrive asynchronously; syncing waits for the server's replies, so the error has gone
    // to whichever handler is installed before the list is compared.
    x.xSync (display, False);
    // True only for exactly one error on this display; no error, or an extra error or one from
    // another connection, gives false.
    return seen == std::vector<::Display*> { display };
}

bool HostXErrors::hostHandlerIsTheProcesss()
{
    auto& x = *juce::X11Symbols::getInstance();
    // Xlib offers no way to read the current handler, so it is read by setting one and putting the
    // returned handler straight back.
    const auto current = x.xSetErrorHandler (hostHandler);
    x.xSetErrorHandler (current);
    return current == hostHandler;
}

} // namespace brevanto::testing
