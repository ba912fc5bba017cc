// Whether the browser is started without its sandbox: the decision from the facts, where the
// set-user-id helper is found for the layouts browsers are installed in, and the facts of this process.

#include "platform/browser/BrowserSandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using brevanto::platform::SandboxFacts;
using brevanto::platform::SetuidHelperFacts;

namespace
{

// Both helpers return full path strings, so a mismatch is shown in the failure message as two
// readable paths.
juce::String programBehind (const juce::File& started) { return brevanto::platform::browserProgramBehind (started).getFullPathName(); }
juce::String helperFor (const juce::File& started) { return brevanto::platform::sandboxHelperFor (started).getFullPathName(); }

/** A fresh folder, gone with the object. */
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    // A UUID in the name keeps each case's layout apart from the others and from any left behind
    // in the temporary folder.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sandbox-layout-" + juce::Uuid().toString());
};

/** A stand-in for the browser's program: what makes a file a program to the probe. */
void makeProgram (const juce::File& file)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    juce::MemoryBlock bytes (64, true);
    // A file must begin with the ELF magic and be executable to be taken for a program here; the
    // other 60 bytes stay zero.
    bytes.copyFrom ("\x7f" "ELF", 0, 4);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0755), 0);
}

void makeScript (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // "#!/bin/sh" first, so the probe can tell a launcher script from a program by its first line.
    ASSERT_TRUE (file.replaceWithText ("#!/bin/sh\n" + text));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0755), 0);
}

void makeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    // The target is stored as given, so a relative target resolves from the link's own folder, as
    // in the "a link to the program" case.
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

/** Debian's launcher as it is written: the program named through variables, a debugger and
    the launcher itself named before it. */
const char* debianLauncher = "APPNAME=chromium\n"
                             "GDB=/usr/bin/gdb\n"
                             "LIBDIR=@/lib/$APPNAME\n"
                             "CHROMIUM_FLAGS=\"\"\n"
                             "for file in @/etc/chromium.d/*; do . $file; done\n"
                             "export CHROME_WRAPPER=\"@/bin/$APPNAME\"\n"
                             "CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --disable-background-networking\"\n"
                             "if [ $want_debug -eq 1 ] ; then\n"
                             "  $GDB \"$LIBDIR/$APPNAME\" -x $tmpfile\n"
                             "else\n"
                             "  exec $LIBDIR/$APPNAME $CHROMIUM_FLAGS \"$@\"\n"
                             "fi\n";

// Unset both on entry and on exit, so lookups in its scope start without a helper named from
// outside, and a value set inside, as at the end of the helper test, does not reach later tests.
struct ClearedSandboxVariable
{
    ClearedSandboxVariable() { ::unsetenv ("CHROME_DEVEL_SANDBOX"); }
    ~ClearedSandboxVariable() { ::unsetenv ("CHROME_DEVEL_SANDBOX"); }
};

} // namespace

TEST (BrowserSandbox, IsTurnedOffAsRootOrWhereNeitherNamespacesNorAUsableHelperAre)
{
    // A helper with all three of its flags true and not on a nosuid mount; each case below changes
    // one field of a copy through with.
    const SetuidHelperFacts usable { "/usr/lib/chromium/chrome-sandbox", true, true, true, false };
    auto with = [usable] (auto change)
    {
        auto helper = usable;
        change (helper);
        return helper;
    };
    struct Case
    {
        const char* name;
        SandboxFacts facts;
        const char* why; // a word of the reason; none when the sandbox is kept
    };
    // The third field marks no-new-privileges, as the "no new privileges" case shows; with
    // namespaces, neither that flag nor a helper of no use turns the sandbox off, while being root
    // turns it off even with namespaces and a usable helper.
    const Case cases[] = {
        { "namespaces", { false, true, false, {} }, nullptr },
        { "namespaces, a helper of no use", { false, true, true, with ([] (auto& h) { h.setuidRoot = false; }) }, nullptr },
        { "a usable helper", { false, false, false, usable }, nullptr },
        { "neither", { false, false, false, with ([] (auto& h) { h.present = false; }) }, "no set-user-id sandbox helper at /usr/lib" },
        { "a helper not set-user-id root", { false, false, false, with ([] (auto& h) { h.setuidRoot = false; }) }, "not set-user-id root" },
        { "a helper this user may not run", { false, false, false, with ([] (auto& h) { h.executable = false; }) }, "may not run" },
        { "a helper on a nosuid mount", { false, false, false, with ([] (auto& h) { h.onNosuidMount = true; }) }, "nosuid" },
        { "a helper, and no new privileges", { false, false, true, usable }, "no_new_privs" },
        { "root with namespaces", { true, true, false, usable }, "root" },
        { "root with a helper", { true, false, false, usable }, "root" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto why = brevanto::platform::whyBrowserNeedsNoSandbox (c.facts);
        // The yes/no answer must match whether a reason is given, and each reason is checked only
        // for a word in it, so its wording may change around that word.
        EXPECT_EQ (brevanto::platform::browserNeedsNoSandbox (c.facts), c.why != nullptr);
        if (c.why != nullptr)
            EXPECT_TRUE (why.contains (c.why)) << why;
        else
            EXPECT_TRUE (why.isEmpty()) << why;
    }
}

TEST (BrowserSandbox, HelperIsFoundBesideTheProgramTheLauncherRuns)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        const char* started; // the path the browser is started by
        const char* program; // the browser's own program behind it
    };
    auto file = [] (const juce::File& root, const char* path) { return root.getChildFile (path); };
    // Every "@" in the launcher text becomes the temporary root, so the absolute paths a launcher
    // names point inside the case's own layout.
    auto script = [file] (const juce::File& root, const char* path, const char* text)
    { makeScript (file (root, path), juce::String (text).replace ("@", root.getFullPathName())); };

    const Case cases[] = {
        { "Debian's launcher", [&] (auto& root)
          {
              script (root, "bin/chromium", debianLauncher);
              makeProgram (file (root, "lib/chromium/chromium"));
          },
          "bin/chromium", "lib/chromium/chromium" },
        { "a launcher naming its program in braces", [&] (auto& root)
          {
              script (root, "bin/chromium-browser", "export LIBDIR='@/lib64/chromium-browser'\nexec \"${LIBDIR}/chromium-browser\" \"$@\"\n");
              makeProgram (file (root, "lib64/chromium-browser/chromium-browser"));
          },
          "bin/chromium-browser", "lib64/chromium-browser/chromium-browser" },
        { "a launcher that runs Debian's", [&] (auto& root)
          {
              script (root, "bin/browser", "exec @/bin/chromium --enable-features=X \"$@\"\n");
              script (root, "bin/chromium", debianLauncher);
              makeProgram (file (root, "lib/chromium/chromium"));
          },
          "bin/browser", "lib/chromium/chromium" },
        { "a launcher naming only the program's folder", [&] (auto& root)
          {
              script (root, "bin/chrome", "cd @/opt/chrome || exit 1\nexec ./chrome \"$@\"\n");
              makeProgram (file (root, "opt/chrome/chrome"));
          },
          "bin/chrome", "opt/chrome/chrome" },
        { "a launcher running the program beside it", [&] (auto& root)
          {
              script (root, "opt/chrome/google-chrome", "HERE=\"$(dirname \"$(readlink -f \"$0\")\")\"\nexec -a \"$0\" \"$HERE/chrome\" \"$@\"\n");
              makeProgram (file (root, "opt/chrome/chrome"));
          },
          "opt/chrome/google-chrome", "opt/chrome/chrome" },
        { "the program itself", [&] (auto& root) { makeProgram (file (root, "opt/chromium/chromium")); },
          "opt/chromium/chromium", "opt/chromium/chromium" },
        { "a link to the program", [&] (auto& root)
          {
              makeProgram (file (root, "opt/chromium/chromium"));
              makeLink (file (root, "bin/chromium"), "../opt/chromium/chromium");
          },
          "bin/chromium", "opt/chromium/chromium" },
        { "a link to Debian's launcher", [&] (auto& root)
          {
              script (root, "bin/chromium", debianLauncher);
              makeProgram (file (root, "lib/chromium/chromium"));
              makeLink (file (root, "local/chromium"), file (root, "bin/chromium").getFullPathName());
          },
          "local/chromium", "lib/chromium/chromium" },
        { "a launcher whose program is not there", [&] (auto& root)
          {
              // The launcher names lib/chromium/chromium, but only its folder exists, so the
              // search falls back to the launcher itself and the helper is sought beside it in
              // bin.
              script (root, "bin/chromium", debianLauncher);
              ASSERT_TRUE (file (root, "lib/chromium").createDirectory());
          },
          "bin/chromium", "bin/chromium" },
        { "a launcher naming only what is not a browser", [&] (auto& root)
          {
              // run-it is a program, but its name is not that of a browser, so it is not taken and
              // the launcher again stands as the program.
              script (root, "bin/chromium", "exec @/lib/chromium/run-it \"$@\"\n");
              makeProgram (file (root, "lib/chromium/run-it"));
          },
          "bin/chromium", "bin/chromium" },
    };

    // Held for the whole loop, so a helper named from outside cannot move any case's helper away
    // from the program's folder.
    ClearedSandboxVariable cleared;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder layout;
        const auto root = layout.folder;
        c.make (root);
        const auto started = root.getChildFile (c.started);
        const auto program = root.getChildFile (c.program);
        EXPECT_EQ (programBehind (started), program.getFullPathName());

        // The helper is sought beside the program the launcher leads to, not beside the launcher;
        // with no program found, that is beside the launcher.
        const auto helper = program.getSiblingFile ("chrome-sandbox");
        EXPECT_EQ (helperFor (started), helper.getFullPathName());
        EXPECT_FALSE (brevanto::platform::sandboxFactsFor (started).helper.present) << "no helper yet";
        // A plain script with no set-user-id bit is enough to make the helper present; being
        // usable is judged from the other fields.
        ASSERT_TRUE (helper.replaceWithText ("#!/bin/sh\n"));
        const auto facts = brevanto::platform::sandboxFactsFor (started);
        EXPECT_EQ (facts.helper.path, helper.getFullPathName());
        EXPECT_TRUE (facts.helper.present);
    }

    // The variable that names a helper wins where it is an absolute path.
    TemporaryFolder layout;
    const auto browser = layout.folder.getChildFile ("chromium");
    makeProgram (browser);
    ::setenv ("CHROME_DEVEL_SANDBOX", "/elsewhere/chrome-sandbox", 1);
    // An absolute value is used as it stands, even though no file is there.
    EXPECT_EQ (helperFor (browser), "/elsewhere/chrome-sandbox");
    ::setenv ("CHROME_DEVEL_SANDBOX", "chrome-sandbox", 1);
    // A value that is not an absolute path is passed over, and the helper is sought beside the
    // program as before.
    EXPECT_EQ (helperFor (browser), layout.folder.getChildFile ("chrome-sandbox").getFullPathName());
}

TEST (BrowserSandbox, InstalledLauncherLeadsToTheInstalledProgram)
{
    const juce::File launcher ("/usr/bin/chromium"), program ("/usr/lib/chromium/chromium");
    // Runs only on a machine with a shebang launcher at /usr/bin/chromium and the program under
    // /usr/lib/chromium.
    if (! launcher.existsAsFile() || ! program.existsAsFile() || ! launcher.loadFileAsString().startsWith ("#!"))
        GTEST_SKIP() << "no Debian launcher here";
    ClearedSandboxVariable cleared;
    EXPECT_EQ (programBehind (launcher), program.getFullPathName());
    EXPECT_EQ (helperFor (launcher), "/usr/lib/chromium/chrome-sandbox");
}

TEST (BrowserSandbox, HelperFactsAreWhatTheFileSystemShows)
{
    TemporaryFolder layout;
    const auto helper = layout.folder.getChildFile ("chrome-sandbox");
    const auto facts = [&] { return brevanto::platform::setuidHelperFactsFor (helper); };
    const auto mode = [&] (mode_t m) { ASSERT_EQ (::chmod (helper.getFullPathName().toRawUTF8(), m), 0); };

    // With nothing there, the facts still name the path they looked at, but the helper is not
    // present.
    EXPECT_FALSE (facts().present);
    EXPECT_EQ (facts().path, helper.getFullPathName());
    ASSERT_TRUE (layout.folder.getChildFile ("chrome-sandbox").createDirectory());
    // A folder of that name is not counted as present, so only a file can be the helper.
    EXPECT_FALSE (facts().present) << "a folder is no helper";
    ASSERT_TRUE (helper.deleteRecursively());

    ASSERT_TRUE (helper.replaceWithText ("#!/bin/sh\n"));
    // 0644: present but runnable by no one, and with no set-user-id bit.
    mode (0644);
    EXPECT_TRUE (facts().present);
    EXPECT_FALSE (facts().executable);
    EXPECT_FALSE (facts().setuidRoot);
    mode (0755);
    EXPECT_TRUE (facts().executable);
    EXPECT_FALSE (facts().setuidRoot) << "no set-user-id bit";

    // Where no namespaces are, the browser keeps its sandbox only with a helper that is set-user-id
    // root, which only root can make here.
    mode (04755);
    // The facts are taken after the mode is set to 04755, so they carry the set-user-id bit when
    // the decision is made.
    const SandboxFacts noNamespaces { false, false, false, facts() };
    if (::geteuid() == 0)
    {
        EXPECT_TRUE (facts().setuidRoot);
        // As root the file is root's, so the helper is usable and the sandbox goes off only where
        // the folder lies on a nosuid mount.
        EXPECT_EQ (brevanto::platform::browserNeedsNoSandbox (noNamespaces), facts().onNosuidMount);
        // A change of owner by root clears the set-user-id bit of the file on Linux, so the mode
        // is set again before the owner is checked.
        ASSERT_EQ (::chown (helper.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        mode (04755);
        EXPECT_FALSE (facts().setuidRoot) << "set-user-id, but not root's";
    }
    else
    {
        EXPECT_FALSE (facts().setuidRoot) << "set-user-id, but this user's";
        // Without root the file is this user's, so its set-user-id bit gives no root, and with no
        // namespaces the sandbox must go.
        EXPECT_TRUE (brevanto::platform::browserNeedsNoSandbox (noNamespaces));
    }

    // The mount it lies on, as the system's own tool shows its options.
    juce::ChildProcess findmnt;
    // Checked only where findmnt exists and starts; -T finds the mount that holds the helper's
    // path and -o OPTIONS prints its comma-separated options.
    if (juce::File ("/usr/bin/findmnt").existsAsFile()
        && findmnt.start (juce::StringArray { "/usr/bin/findmnt", "-n", "-o", "OPTIONS", "-T", helper.getFullPathName() }))
    {
        const auto options = juce::StringArray::fromTokens (findmnt.readAllProcessOutput().trim(), ",", {});
        EXPECT_EQ (facts().onNosuidMount, options.contains ("nosuid")) << options.joinIntoString (",");
    }
}

TEST (BrowserSandboxDeathTest, SetuidRootHelperOnANosuidMountIsOfNoUse)
{
    // Making a file that is set-user-id root needs root, so the check is skipped for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a set-user-id root helper";
    // The threadsafe style runs the check in a fresh copy of this program, so the mount namespace
    // and mounts made there never touch this process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // In a copy of this program with a mount namespace of its own, gone with it. Exit 2: no mounts
    // may be made here (root in a container without the right to), so nothing is shown.
    const auto checked = []
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("nosuid-" + juce::Uuid().toString());
        if (! folder.createDirectory())
            return 1;
        const auto path = folder.getFullPathName().toRawUTF8();
        // A mount namespace of its own, with / made recursively private so that the tmpfs below
        // cannot spread back to the rest of the system.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", path, "tmpfs", MS_NOSUID, nullptr) != 0)
        {
            folder.deleteRecursively();
            return 2;
        }
        const auto helper = folder.getChildFile ("chrome-sandbox");
        // The facts are first read before the file exists, so if writing it or setting its mode
        // fails they say absent and the check exits 1.
        auto facts = brevanto::platform::setuidHelperFactsFor (helper);
        if (helper.replaceWithText ("#!/bin/sh\n") && ::chmod (helper.getFullPathName().toRawUTF8(), 04755) == 0)
            facts = brevanto::platform::setuidHelperFactsFor (helper);
        ::umount (path);
        folder.deleteRecursively();
        const bool ofNoUse = brevanto::platform::browserNeedsNoSandbox ({ false, false, false, facts });
        // Exit 0 only if the helper is seen as present, set-user-id root, runnable and on a nosuid
        // mount, and the sandbox is still turned off.
        return facts.present && facts.setuidRoot && facts.executable && facts.onNosuidMount && ofNoUse ? 0 : 1;
    };
    // std::_Exit ends the copy at once with checked's value; the matcher lets any exit but 1 pass,
    // so 2, where mounts may not be made, is no failure.
    EXPECT_EXIT (std::_Exit (checked()), [] (int status) { return WIFEXITED (status) && WEXITSTATUS (status) != 1; }, "");
}

TEST (BrowserSandbox, FactsAreThoseOfThisProcess)
{
    TemporaryFolder layout;
    const auto browser = layout.folder.getChildFile ("chromium");
    makeProgram (browser);
    const auto facts = brevanto::platform::sandboxFactsFor (browser);
    EXPECT_EQ (facts.runningAsRoot, ::geteuid() == 0);
    // No-new-privileges must match the NoNewPrivs line of this process's status file.
    EXPECT_EQ (facts.noNewPrivileges, juce::File ("/proc/self/status").loadFileAsString().contains ("NoNewPrivs:\t1"));

    // The namespaces the sandbox needs, and its first steps inside them, as the system's own tool
    // finds them: new user, process and network namespaces with this user mapped, then a further
    // user namespace inside.
    if (juce::File ("/usr/bin/unshare").existsAsFile())
    {
        juce::ChildProcess probe;
        // The outer unshare makes user, process and network namespaces with this user mapped, and
        // the inner one another user namespace inside them; it exits 0 only if every step works.
        ASSERT_TRUE (probe.start (juce::StringArray { "/usr/bin/unshare", "--user", "--map-current-user", "--pid", "--net",
                                                      "--fork", "--", "/usr/bin/unshare", "--user", "true" }));
        probe.waitForProcessToFinish (10000);
        // Compared only after the tool has finished or its 10 seconds have run out.
        EXPECT_EQ (facts.userNamespacesAvailable, probe.getExitCode() == 0);
    }
}

TEST (BrowserSandboxDeathTest, NoNewPrivilegesAreSeenAndWhyTheSandboxIsOffIsSaidOnce)
{
    // Each check in a fresh copy of this program, which runs this test up to the check: so
    // nothing here before a check may have said anything yet, or leave files behind.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto browser = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // The flag cannot be cleared once set, so it is set only in the copy, never in the process
    // that runs the other tests.
    EXPECT_EXIT (
        {
            ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
            std::_Exit (brevanto::platform::sandboxFactsFor (browser).noNewPrivileges ? 0 : 1);
        },
        testing::ExitedWithCode (0), "");

    struct Lines : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    };
    const auto saidAsDecided = [&]
    {
        Lines log;
        // The logger collects every message while the facts are found twice; a second line would
        // mean the reason was said again.
        juce::Logger::setCurrentLogger (&log);
        const auto facts = brevanto::platform::sandboxFactsFor (browser);
        brevanto::platform::sandboxFactsFor (browser);
        // Removed before log goes out of scope, so the current logger never points at an object
        // that is gone.
        juce::Logger::setCurrentLogger (nullptr);
        const auto why = brevanto::platform::whyBrowserNeedsNoSandbox (facts);
        if (why.isEmpty())
            return log.lines.isEmpty();
        // With a reason, exactly one line mentions --no-sandbox and ends with that reason; with
        // none, nothing is said.
        return log.lines.size() == 1 && log.lines[0].contains ("--no-sandbox") && log.lines[0].endsWith (why);
    };
    EXPECT_EXIT (std::_Exit (saidAsDecided() ? 0 : 1), testing::ExitedWithCode (0), "");
}

TEST (BrowserSandboxDeathTest, TheNamespaceProbeReportsWhatItSawWhereverItsChildsStatusGoes)
{
    // A host that ignores SIGCHLD, or reaps its children in a thread of its own, takes the probe's
    // exit status: the probe must still say what its child found, not guess. Where the child
    // fails (here: a private /proc with nothing in it, so that it cannot map its ids), that is
    // "unavailable". Each case in a fresh copy of this program, as the probe looks only once.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The same tool command as in the facts test, run in this process to learn what the probe
    // should find when its child succeeds.
    bool canMake = false;
    if (juce::File ("/usr/bin/unshare").existsAsFile())
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { "/usr/bin/unshare", "--user", "--map-current-user", "--pid", "--net",
                                                     "--fork", "--", "/usr/bin/unshare", "--user", "true" }));
        tool.waitForProcessToFinish (10000);
        canMake = tool.getExitCode() == 0;
    }
    const auto browser = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    enum class Way { ignoresSigchld, reapsInAThread };
    struct Case
    {
        const char* name;
        Way way;
        bool childFails;
    };
    const Case cases[] = {
        { "SIGCHLD ignored", Way::ignoresSigchld, false },
        { "SIGCHLD ignored, the child fails", Way::ignoresSigchld, true },
        { "a thread reaps every child", Way::reapsInAThread, false },
        { "a thread reaps every child, the child fails", Way::reapsInAThread, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Exit 0: as expected; 1: not; 2: no private /proc can be made here, so nothing is shown.
        const auto checked = [&]
        {
            // For a failing child, an empty tmpfs over /proc in a private mount namespace; exit 2
            // where such a mount may not be made.
            if (c.childFails
                && (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount ("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0))
                return 2;

            std::atomic<bool> stop { false };
            std::thread reaper;
            // With SIGCHLD ignored, the system reaps every child itself, so a wait for the probe's
            // child finds no status to collect.
            if (c.way == Way::ignoresSigchld)
                std::signal (SIGCHLD, SIG_IGN);
            else
                reaper = std::thread ([&]
                {
                    // waitpid on -1 with __WALL reaps any child, whatever its kind, before the
                    // probe can; when there is none it sleeps 1 ms and tries again.
                    while (! stop)
                        if (::waitpid (-1, nullptr, __WALL) <= 0)
                            std::this_thread::sleep_for (std::chrono::milliseconds (1));
                });
            const bool found = brevanto::platform::sandboxFactsFor (browser).userNamespacesAvailable;
            // Stopped and joined before the lambda returns, so the thread never outlives the stop
            // flag it reads.
            stop = true;
            if (reaper.joinable())
                reaper.join();
            // A failing child must give "unavailable"; otherwise the probe must agree with what
            // the tool found in this process.
            return found == (c.childFails ? false : canMake) ? 0 : 1;
        };
        EXPECT_EXIT (std::_Exit (checked()), [] (int status) { return WIFEXITED (status) && WEXITSTATUS (status) != 1; }, "");
    }
}
