#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace brevanto::platform
{

class PrivateFolder;

/**
    A file that nobody but this user can have made or changed. It lies in this user's runtime
    folder ($XDG_RUNTIME_DIR) when that is a folder of this user's alone, else in a new private
    folder under the temporary folder, which the files of this program share and which goes with
    the last of them.
*/
class PrivateFile
{
public:
    PrivateFile (juce::File file, std::shared_ptr<PrivateFolder> temporaryFolder);
    ~PrivateFile();

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    std::shared_ptr<PrivateFolder> temporaryFolder; // null in the runtime folder, which stays

    JUCE_DECLARE_NON_COPYABLE (PrivateFile)
};

/** Writes the bytes to a private file of that name, replacing it whole: a reader sees the old
    contents or the new, never part of them. Null when there is no private place for it or the
    write failed. */
std::shared_ptr<const PrivateFile> writePrivateFile (const juce::String& name, const void* data, size_t size);

} // namespace brevanto::platform
