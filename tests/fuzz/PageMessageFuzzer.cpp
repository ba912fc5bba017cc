// Page messages: the editor's page-message handler, with the processor behind it.

#include "tests/fuzz/FuzzSupport.h"

#include "editor/PluginEditor.h"
#include "engine/BoundedJSON.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace brevanto::fuzz;

    const auto text = textFromBytes (data, size);

    NewProjectAudioProcessor processor;
    NewProjectAudioProcessorEditor editor (processor);
    // Snapshots of the state and the editor bounds, compared after the message only if the message
    // is refused.
    const auto before = processor.getStateJSON();
    const auto sizeBefore = editor.getBounds();

    editor.handlePageMessage (text);

    const auto message = brevanto::parseBoundedJSON (text);
    auto* object = message.getDynamicObject();
    // A message counts as acted on only if it parses to an object with one of these three keys;
    // any other message must change neither the state nor the editor's size.
    const auto acted = object != nullptr
                       && (object->hasProperty ("onParameterChanged") || object->hasProperty ("screenSize")
                           || object->hasProperty ("getStateInfo"));

    if (! acted)
    {
        check (processor.getStateJSON() == before, "a refused page message changes no state", text);
        check (editor.getBounds() == sizeBefore, "a refused page message leaves the editor's size", text);
    }

    // Whatever the message asks for, the editor's width and height must stay between 1 and 8192.
    check (editor.getWidth() >= 1 && editor.getWidth() <= 8192 && editor.getHeight() >= 1 && editor.getHeight() <= 8192,
           "the editor's size is within a screen", editor.getBounds().toString());

    // Every message, refused or not, must leave the processor passing the shared state, parameter
    // and audio checks.
    checkProcessor (processor);
    return 0;
}
