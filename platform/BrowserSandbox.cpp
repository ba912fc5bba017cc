#include "platform/BrowserSandbox.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevanto::platform
{

namespace
{

/** Whether a process may be made in new user, process and network namespaces, as the sandbox
    makes its own: kernels, distributions and containers may each forbid it. Tried once, with a
    child that exits at once (made directly in them, as a threaded process may not move into a
    new user namespace itself). */
bool canMakeSandboxNamespaces()
{
    static const bool possible = []
    {
        const auto child = ::syscall (SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, 0);
        if (child < 0)
            return false;
        if (child == 0)
            ::syscall (SYS_exit_group, 0); // nothing of this process's runtime is used in the copy

        int status = 0;
        while (::waitpid (static_cast<pid_t> (child), &status, 0) < 0 && errno == EINTR) {}
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }();
    return possible;
}

bool isSetuidRootHelper (const juce::File& helper)
{
    struct stat info {};
    return ::stat (helper.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
           && info.st_uid == 0 && (info.st_mode & S_ISUID) != 0 && (info.st_mode & S_IXUSR) != 0;
}

} // namespace

bool browserNeedsNoSandbox (const SandboxFacts& facts)
{
    return facts.runningAsRoot || ! (facts.userNamespacesAvailable || facts.setuidHelperAvailable);
}

SandboxFacts sandboxFactsFor (const juce::File& executable)
{
    // Chromium takes the helper named by CHROME_DEVEL_SANDBOX, else the one beside its binary.
    const auto named = juce::SystemStats::getEnvironmentVariable ("CHROME_DEVEL_SANDBOX", {});
    const auto helper = juce::File::isAbsolutePath (named) ? juce::File (named)
                                                           : executable.getLinkedTarget().getSiblingFile ("chrome-sandbox");

    SandboxFacts facts;
    facts.runningAsRoot = ::geteuid() == 0;
    facts.userNamespacesAvailable = canMakeSandboxNamespaces();
    facts.setuidHelperAvailable = isSetuidRootHelper (helper);
    return facts;
}

} // namespace brevanto::platform
