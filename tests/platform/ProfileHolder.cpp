// Another host process that keeps a browser live in a user-data folder, for as long as a test
// wants it to: profile-holder <browser> <user-data folder> <file it writes once its browser
// runs> <file whose appearance ends it>. Run inside other namespaces (unshare), its process ids
// mean nothing to the test.

#include "platform/browser/ChromiumSession.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File executable (argv[1]), userData (argv[2]), running (argv[3]), release (argv[4]);

    auto session = brevanto::platform::ChromiumSession::launch (executable, userData);
    if (session == nullptr || ! running.replaceWithText ("running"))
        return 1;

    for (int waited = 0; waited < 120000 && ! release.exists(); waited += 20)
        juce::Thread::sleep (20);

    session->close();
    session.reset();
    return 0;
}
