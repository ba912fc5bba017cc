#pragma once

#include <juce_core/juce_core.h>

namespace brevanto::platform
{

/** What decides whether the browser's set-user-id helper (its older sandbox) can work. */
struct SetuidHelperFacts
{
    juce::String path;          // where the browser takes it from; empty when nowhere
    bool present = false;       // a regular file there
    bool setuidRoot = false;    // owned by root, with the set-user-id bit
    bool executable = false;    // this user may run it
    bool onNosuidMount = false; // where the set-user-id bit is ignored
};

/** What decides whether Chromium can sandbox its processes for this user. */
struct SandboxFacts
{
    bool runningAsRoot = false;           // Chromium will not start sandboxed as root
    bool userNamespacesAvailable = false; // what its own sandbox is built on, made and usable
    bool noNewPrivileges = false;         // this process and its children: set-user-id bits are ignored
    SetuidHelperFacts helper;
};

/** Why the browser has to be told to run without its sandbox; empty when it can have one. */
juce::String whyBrowserNeedsNoSandbox (const SandboxFacts& facts);

/** Whether the browser has to be told to run without its sandbox. */
bool browserNeedsNoSandbox (const SandboxFacts& facts);

/** The browser's own program behind the path it is started by: the path itself (its links
    resolved) when it is a program, else the program that a launcher script there runs. */
juce::File browserProgramBehind (const juce::File& executable);

/** The set-user-id helper the browser at that path would use: the one CHROME_DEVEL_SANDBOX
    names, else chrome-sandbox beside the browser's own program. */
juce::File sandboxHelperFor (const juce::File& executable);

/** The helper's facts, as the file system shows them to this process. */
SetuidHelperFacts setuidHelperFactsFor (const juce::File& helper);

/** The facts for this process and the browser at that path. When they leave the browser no
    sandbox, says why in the log, once per process. */
SandboxFacts sandboxFactsFor (const juce::File& executable);

} // namespace brevanto::platform
