// The framework's display and its Xlib calls are in headers it keeps for its own modules.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/x11/X11ErrorGuard.h"

#include <atomic>

namespace brevanto::platform
{
namespace
{
std::atomic<XErrorHandler> previous { nullptr };
int guards = 0;         // message thread only, as are the two below
bool installed = false;
bool keptByAnother = false; // a handler set after ours may pass errors on to ours: it stays for good

// Errors come on whichever thread made the request, the host's included.
int ignoreFrameworkErrors (::Display* display, XErrorEvent* event)
{
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && display == system->getDisplay())
        return 0;
    if (auto handler = previous.load())
        return handler (display, event);
    return 0;
}
} // namespace

X11ErrorGuard::X11ErrorGuard()
{
    if (guards++ > 0 || installed)
        return;
    // Opens the framework's display if it is not open yet, and with it the Xlib calls.
    auto* system = juce::XWindowSystem::getInstance();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;
    previous = juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreFrameworkErrors);
    installed = true;
}

X11ErrorGuard::~X11ErrorGuard()
{
    if (--guards > 0 || ! installed || keptByAnother)
        return;
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();
    if (symbols == nullptr)
        return;
    const auto current = symbols->xSetErrorHandler (previous.load());
    if (current != ignoreFrameworkErrors)
    {
        symbols->xSetErrorHandler (current);
        keptByAnother = true;
        return;
    }
    installed = false;
}

} // namespace brevanto::platform
