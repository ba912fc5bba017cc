/*
 * Writes a private file so that no one but this user could have made or changed it, replacing the
 * whole file at once. writePrivateFile first tries a program folder inside $XDG_RUNTIME_DIR,
 * accepted only when both are real folders owned by this effective user with no group or other
 * permissions. Failing that, it uses one mkdtemp folder under the temporary folder, which every
 * live PrivateFile there shares and which is deleted recursively when the last of them goes. Each
 * write goes to a mkstemp file beside the target and is then renamed over it.
 */
#include "platform/system/PrivateFile.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanto::platform
{

namespace
{

/** A real folder (not a link) of this user that nobody else may enter or write. */
bool isPrivateFolder (const juce::String& path)
{
    struct stat info {};
    // lstat does not follow a link, so a link to someone else's folder fails the S_ISDIR test; the
    // 0077 mask means no group or other permission bits at all.
    return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & 0077) == 0;
}

/** The folder inside a private runtime folder; empty when there is none. */
juce::String runtimeFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (! juce::File::isAbsolutePath (runtime) || ! isPrivateFolder (runtime))
        return {};

    const auto folder = juce::File (runtime).getChildFile ("BrevantoTessaline").getFullPathName();
    // EEXIST is accepted because an earlier run may have made the folder; the check below still
    // rejects one that is not private.
    if (::mkdir (folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder (folder) ? folder : juce::String();
}

bool writeWhole (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

/** A new file moved into place, so that the name never stands for part of the contents. */
bool replaceFile (const juce::File& file, const void* data, size_t size)
{
    // The temporary name is hidden and in the same folder, so the rename stays on one filesystem.
    auto pattern = (file.getParentDirectory().getFullPathName() + "/." + file.getFileName() + "-XXXXXX").toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;

    const bool written = writeWhole (fd, static_cast<const char*> (data), size);
    const bool closed = ::close (fd) == 0;
    // On any failure, the partly written temporary file is unlinked.
    if (written && closed && ::rename (pattern.c_str(), file.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (pattern.c_str());
    return false;
}

} // namespace

/** A folder made with mkdtemp (private from the start), removed with its last holder. */
class PrivateFolder
{
public:
    static std::shared_ptr<PrivateFolder> shared()
    {
        static std::mutex lock;
        // Held weakly, so this static does not keep the folder alive.
        static std::weak_ptr<PrivateFolder> current;

        const std::lock_guard<std::mutex> guard (lock);
        // A live folder whose mode or owner has changed is not reused; its holders still delete it
        // later.
        if (auto existing = current.lock(); existing != nullptr && isPrivateFolder (existing->path.getFullPathName()))
            return existing;

        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("BrevantoTessaline-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            return nullptr;

        auto made = std::make_shared<PrivateFolder> (juce::File (juce::String (pattern)));
        current = made;
        return made;
    }

    explicit PrivateFolder (juce::File folder) : path (std::move (folder)) {}
    ~PrivateFolder() { path.deleteRecursively(); }

    const juce::File path;
};

PrivateFile::PrivateFile (juce::File f, std::shared_ptr<PrivateFolder> folder)
    : file (std::move (f)), temporaryFolder (std::move (folder))
{
}

PrivateFile::~PrivateFile() = default;

std::shared_ptr<const PrivateFile> writePrivateFile (const juce::String& name, const void* data, size_t size)
{
    if (const auto runtime = runtimeFolder(); runtime.isNotEmpty())
    {
        const auto file = juce::File (runtime).getChildFile (name);
        if (replaceFile (file, data, size))
            return std::make_shared<const PrivateFile> (file, nullptr);
    }

    auto folder = PrivateFolder::shared();
    if (folder == nullptr)
        return nullptr;

    const auto file = folder->path.getChildFile (name);
    if (! replaceFile (file, data, size))
        return nullptr;
    return std::make_shared<const PrivateFile> (file, std::move (folder));
}

} // namespace brevanto::platform
