#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace brevanto::host
{
// What `tessaline-host --editor` is asked to do: open the bundle's editor in a window, wait until
// its page shows the plug-in's state, optionally save a picture of it, keep it shown a while
// (and say what that costs), or hidden instead and then shown again, then close it and check
// that nothing it started is left.
struct EditorOptions
{
    juce::File plugin;
    juce::File screenshot;      // none: no picture
    double seconds = 0.0;       // how long the editor stays shown once its page is up
    double timeoutSeconds = 30.0;
    juce::Point<int> size;      // the editor's size in the window; 0 x 0: the plug-in's own
    juce::Point<int> position { 40, 40 }; // the window's top left on the screen
    bool hidden = false;        // the window is hidden (unmapped) for those seconds, then shown again
};

// Parses the arguments (without the program name), which include "--editor".
std::optional<EditorOptions> parseEditorOptions (const juce::StringArray& arguments, juce::String& error);

juce::String editorUsage();

// Whether a picture of the editor shows a drawn page rather than an empty window: a page has
// many colours, and most of it differs from the editor's own dark background.
bool showsAPage (const juce::Image& picture);

// Runs the editor session on the message thread; answers the program's exit code.
int runEditorSession (const EditorOptions& options);
} // namespace brevanto::host
