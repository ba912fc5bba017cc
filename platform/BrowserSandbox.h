#pragma once

#include <juce_core/juce_core.h>

namespace brevanto::platform
{

/** What decides whether Chromium can sandbox its processes for this user. */
struct SandboxFacts
{
    bool runningAsRoot = false;           // Chromium will not start sandboxed as root
    bool userNamespacesAvailable = false; // what its own sandbox is built on
    bool setuidHelperAvailable = false;   // the older sandbox: a helper beside it, set-user-id root
};

/** Whether the browser has to be told to run without its sandbox. */
bool browserNeedsNoSandbox (const SandboxFacts& facts);

/** The facts for this process and the browser at that path. */
SandboxFacts sandboxFactsFor (const juce::File& executable);

} // namespace brevanto::platform
