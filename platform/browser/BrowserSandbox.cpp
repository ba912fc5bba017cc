#include "platform/browser/BrowserSandbox.h"

#include "platform/system/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brevanto::platform
{

namespace
{

/** Writes a whole short text to a file with raw system calls alone (for the cloned copy). */
bool writeWithRawCalls (const char* path, const char* text, size_t length)
{
    const auto fd = ::syscall (SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::syscall (SYS_write, fd, text, length) == static_cast<long> (length);
    ::syscall (SYS_close, fd);
    return written;
}

/** Whether a process may be made in new user, process and network namespaces, as the sandbox
    makes its own, and may then do there what the sandbox does first: map its ids and make a
    further user namespace. Kernels, distributions and containers may forbid the clone; a
    security module may let it succeed and refuse what follows. Tried once, with a child made
    directly in them (a threaded process may not move into a new user namespace itself). The
    child says itself that it got through, on a pipe: its exit status may never reach this
    process (a host that ignores SIGCHLD or reaps its children itself), and a status not seen
    must not read as success. */
bool canMakeSandboxNamespaces()
{
    static const bool possible = []
    {
        // Prepared before the clone: the copy makes raw system calls only, as nothing of this
        // process's runtime (its locks may be held by threads the copy does not have) is safe there.
        char uidMap[48], gidMap[48];
        const auto uidLength = std::snprintf (uidMap, sizeof uidMap, "%u %u 1\n", unsigned (::geteuid()), unsigned (::geteuid()));
        const auto gidLength = std::snprintf (gidMap, sizeof gidMap, "%u %u 1\n", unsigned (::getegid()), unsigned (::getegid()));
        static constexpr char deny[] = "deny";

        int said[2];
        if (::pipe2 (said, O_CLOEXEC) != 0)
            return false;

        // The pidfd from the clone itself: the child may be gone, and reaped elsewhere, before
        // this process could open one from its id.
        int pidfd = -1;
        const auto flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | SIGCHLD;
        auto child = ::syscall (SYS_clone, flags | CLONE_PIDFD, nullptr, &pidfd, nullptr, 0);
        if (child < 0 && errno == EINVAL) // a kernel before 5.2
            child = ::syscall (SYS_clone, flags, nullptr, nullptr, nullptr, 0);
        if (child < 0)
        {
            ::close (said[0]);
            ::close (said[1]);
            return false;
        }
        if (child == 0)
        {
            // Kernels before 3.19 have no setgroups file, and need none written.
            writeWithRawCalls ("/proc/self/setgroups", deny, sizeof deny - 1);
            const bool mapped = writeWithRawCalls ("/proc/self/gid_map", gidMap, size_t (gidLength))
                                && writeWithRawCalls ("/proc/self/uid_map", uidMap, size_t (uidLength));
            const bool nested = mapped && ::syscall (SYS_unshare, CLONE_NEWUSER) == 0;
            if (nested)
                ::syscall (SYS_write, said[1], "1", 1);
            ::syscall (SYS_exit_group, nested ? 0 : 1);
        }

        // Its end of the pipe closes with it; a bound all the same, as a copy of this process
        // forked meanwhile by another thread holds that end until it runs its own program.
        ::close (said[1]);
        char answer = 0;
        ssize_t got = -1;
        pollfd readable { said[0], POLLIN, 0 };
        if (::poll (&readable, 1, 10000) > 0)
            while ((got = ::read (said[0], &answer, 1)) < 0 && errno == EINTR) {}
        ::close (said[0]);

        // The child has said all it will (its end of the pipe closed with it): reaped if it is
        // still this process's to reap.
        ChildProcess probe (static_cast<pid_t> (child), pidfd);
        probe.waitForEnd (1000);
        probe.reapIfEnded();
        return got == 1 && answer == '1';
    }();
    return possible;
}

bool hasNoNewPrivileges()
{
    return ::prctl (PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
}

/** The path with every symbolic link in it resolved; the path itself where it cannot be. */
juce::File resolved (const juce::File& file)
{
    if (auto* real = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
    {
        const juce::File result (juce::CharPointer_UTF8 { real });
        std::free (real);
        return result;
    }
    return file;
}

bool startsWith (const juce::File& file, const char* magic, size_t length)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    juce::HeapBlock<char> head (length);
    return in.read (head, int (length)) == int (length) && std::memcmp (head, magic, length) == 0;
}

bool isExecutableFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
           && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool isProgram (const juce::File& file) { return isExecutableFile (file) && startsWith (file, "\x7f" "ELF", 4); }
bool isScript (const juce::File& file) { return isExecutableFile (file) && startsWith (file, "#!", 2); }

constexpr const char* browserNames[] { "chromium", "chrome", "chromium-browser" };

bool isBrowserName (const juce::String& name)
{
    return std::any_of (std::begin (browserNames), std::end (browserNames), [&] (const char* n) { return name == n; });
}

/** The browser's program at that path (a link to it counts by either name), resolved. */
juce::File browserProgramAt (const juce::File& candidate)
{
    const auto target = resolved (candidate);
    const bool named = isBrowserName (candidate.getFileName()) || isBrowserName (target.getFileName());
    return named && isProgram (target) ? target : juce::File();
}

/** The text with $NAME and ${NAME} replaced where the name is known. */
juce::String expanded (const juce::String& text, const std::map<juce::String, juce::String>& variables)
{
    juce::String result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '$')
        {
            result += juce::String::charToString (c);
            continue;
        }
        const bool braced = *p == '{';
        auto start = p;
        if (braced)
            ++start;
        auto end = start;
        while (juce::CharacterFunctions::isLetterOrDigit (*end) || *end == '_')
            ++end;
        const juce::String name (start, end);
        const auto known = variables.find (name);
        if (name.isEmpty() || known == variables.end() || (braced && *end != '}'))
        {
            result += "$";
            continue;
        }
        result += known->second;
        p = braced ? end + 1 : end;
    }
    return result;
}

/** The browser's program that a launcher script runs: one named by an absolute path in its text
    (after its plain assignments are put into the lines that follow, as Debian's writes
    `LIBDIR=/usr/lib/$APPNAME` and runs `$LIBDIR/$APPNAME`), one inside a folder it names, one
    that another launcher it names runs, else one beside it. */
juce::File programRunBy (const juce::File& script, int depth)
{
    constexpr juce::int64 longestScript = 1 << 20;
    if (depth > 3 || script.getSize() > longestScript)
        return {};

    std::map<juce::String, juce::String> variables;
    juce::StringArray paths;
    for (const auto& rawLine : juce::StringArray::fromLines (script.loadFileAsString()))
    {
        const auto line = expanded (rawLine.trim(), variables);
        if (line.startsWithChar ('#'))
            continue;

        // NAME=value, quoted or not: a value of one word whose variables are all known.
        const auto statement = line.startsWith ("export ") ? line.substring (7).trimStart() : line;
        const auto name = statement.upToFirstOccurrenceOf ("=", false, false);
        if (statement.containsChar ('=') && name.isNotEmpty() && ! juce::CharacterFunctions::isDigit (name[0])
            && name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"))
        {
            const auto value = statement.fromFirstOccurrenceOf ("=", false, false).unquoted();
            if (! value.containsAnyOf (" \t$`;|&()<>\"'") && variables.count (name) == 0)
                variables[name] = value;
        }

        for (const auto& word : juce::StringArray::fromTokens (line, " \t\"'=;|&()<>`:", {}))
            if (word.startsWithChar ('/') && ! word.containsAnyOf ("$*?["))
                paths.addIfNotAlreadyThere (word);
    }

    const auto self = resolved (script);
    for (const auto& path : paths)
    {
        const juce::File named (path);
        if (named.isDirectory())
        {
            for (const auto& browser : browserNames)
                if (const auto program = browserProgramAt (named.getChildFile (browser)); program != juce::File())
                    return program;
        }
        else if (const auto program = browserProgramAt (named); program != juce::File())
        {
            return program;
        }
        else if (const auto target = resolved (named); target != self && isScript (target))
        {
            if (const auto behind = programRunBy (target, depth + 1); behind != juce::File())
                return behind;
        }
    }

    // A launcher that finds its program from where it lies itself, as "$(dirname "$0")/chrome".
    for (const auto& browser : browserNames)
        if (const auto program = browserProgramAt (self.getSiblingFile (browser)); program != juce::File() && program != self)
            return program;
    return {};
}

} // namespace

juce::String whyBrowserNeedsNoSandbox (const SandboxFacts& facts)
{
    if (facts.runningAsRoot)
        return "this process runs as root, where the browser refuses its sandbox";
    if (facts.userNamespacesAvailable)
        return {};

    const auto& helper = facts.helper;
    const juce::String noNamespaces = "this user cannot have the namespaces the browser's sandbox is built on, and ";
    const auto at = helper.path.isEmpty() ? juce::String() : " at " + helper.path;
    if (! helper.present)
        return noNamespaces + "there is no set-user-id sandbox helper" + at;
    if (! helper.setuidRoot)
        return noNamespaces + "the sandbox helper" + at + " is not set-user-id root";
    if (! helper.executable)
        return noNamespaces + "this user may not run the sandbox helper" + at;
    if (helper.onNosuidMount)
        return noNamespaces + "the sandbox helper" + at + " lies on a file system mounted nosuid";
    if (facts.noNewPrivileges)
        return noNamespaces + "this process may not gain privileges (no_new_privs), so the sandbox helper" + at + " would not either";
    return {};
}

bool browserNeedsNoSandbox (const SandboxFacts& facts)
{
    return whyBrowserNeedsNoSandbox (facts).isNotEmpty();
}

juce::File browserProgramBehind (const juce::File& executable)
{
    const auto target = resolved (executable);
    if (isScript (target))
        if (const auto program = programRunBy (target, 0); program != juce::File())
            return program;
    return target;
}

juce::File sandboxHelperFor (const juce::File& executable)
{
    // Chromium takes the helper named by CHROME_DEVEL_SANDBOX, else the one beside its program.
    const auto named = juce::SystemStats::getEnvironmentVariable ("CHROME_DEVEL_SANDBOX", {});
    if (juce::File::isAbsolutePath (named))
        return juce::File (named);
    return browserProgramBehind (executable).getSiblingFile ("chrome-sandbox");
}

SetuidHelperFacts setuidHelperFactsFor (const juce::File& helper)
{
    SetuidHelperFacts facts;
    facts.path = helper.getFullPathName();
    if (facts.path.isEmpty())
        return facts;

    const auto path = facts.path.toRawUTF8();
    struct stat info {};
    facts.present = ::stat (path, &info) == 0 && S_ISREG (info.st_mode);
    if (! facts.present)
        return facts;
    facts.setuidRoot = info.st_uid == 0 && (info.st_mode & S_ISUID) != 0;
    facts.executable = ::access (path, X_OK) == 0;
    struct statvfs mount {};
    facts.onNosuidMount = ::statvfs (path, &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0;
    return facts;
}

SandboxFacts sandboxFactsFor (const juce::File& executable)
{
    SandboxFacts facts;
    facts.runningAsRoot = ::geteuid() == 0;
    facts.userNamespacesAvailable = canMakeSandboxNamespaces();
    facts.noNewPrivileges = hasNoNewPrivileges();
    facts.helper = setuidHelperFactsFor (sandboxHelperFor (executable));

    static std::atomic<bool> said { false };
    if (const auto why = whyBrowserNeedsNoSandbox (facts); why.isNotEmpty() && ! said.exchange (true))
        juce::Logger::writeToLog ("Browser: started with --no-sandbox, as " + why);
    return facts;
}

} // namespace brevanto::platform
