#pragma once

#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <functional>

namespace juce
{
// The Linux message loop's single step (not in a public header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace brevanto::testing
{

/** Runs the message loop until done() holds or the time runs out; answers done(). */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/**
    Under a bare X server (Xvfb, no window manager) the window manager's atoms (WM_STATE and
    others) do not exist, and JUCE uses them when it places a window. Intern it once on a connection kept open for the program's
    life (the server drops atoms when its last client goes).
*/
inline void prepareBareDisplay()
{
    static const bool done = []
    {
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        {
            using Open = void* (*) (const char*);
            using Intern = unsigned long (*) (void*, const char*, int);
            auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
            auto intern = reinterpret_cast<Intern> (::dlsym (x11, "XInternAtom"));
            // Held in a static, so that a leak check sees the connection as kept, not lost.
            static void* const display = open != nullptr && intern != nullptr ? open (nullptr) : nullptr;
            if (display != nullptr)
                for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                    "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL" })
                    intern (display, name, 0);
        }
        return true;
    }();
    (void) done;
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

} // namespace brevanto::testing
