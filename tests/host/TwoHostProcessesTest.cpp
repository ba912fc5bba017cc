// Two host processes of one user (one home, so one user-data folder for the web view) with the
// bundle's editor open at the same time, as with a DAW that runs each plug-in in a process of its
// own, or two DAWs: each shows its own page, in both web-view modes, and no window of one
// process's browser is ever inside the other's editor.

#include "support/LiveProcesses.h"
#include "support/XDisplayProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

extern char** environ;

namespace
{
using brevanto::test::XDisplayProbe;

/** A host process started with its two output streams going to a file. */
class HostProcess
{
public:
    HostProcess (const juce::StringArray& arguments, const juce::File& output) : outputFile (output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> copies;
        for (auto& a : arguments)
            copies.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& c : copies)
            argv.push_back (c.data());
        argv.push_back (nullptr);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~HostProcess()
    {
        if (pid > 0 && ! hasExited())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t id() const noexcept { return pid; }

    bool hasExited()
    {
        if (exited || pid <= 0)
            return true;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        return exited;
    }

    int exitCode() const noexcept { return code; }
    juce::String output() const { return outputFile.loadFileAsString(); }

private:
    juce::File outputFile;
    pid_t pid = 0;
    bool exited = false;
    int code = -1;
};

/** Whether process is ancestor or one of its descendants. */
bool descendsFrom (pid_t process, pid_t ancestor)
{
    for (int depth = 0; process > 1 && depth < 64; ++depth)
    {
        if (process == ancestor)
            return true;
        const auto fields = brevanto::test::processStatFields (process);
        if (fields.size() < 2)
            return false;
        process = fields[1].getIntValue();
    }
    return false;
}

class TwoHostProcesses : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (probe.isOpen());
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); // both hosts inherit it: one user
        ::setenv ("BREVANTO_WEBVIEW_MODE", GetParam(), 1);
    }

    void TearDown() override
    {
        ::unsetenv ("BREVANTO_WEBVIEW_MODE");
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    XDisplayProbe probe;
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    juce::File home = juce::File::createTempFile ("host-home");
};
} // namespace

TEST_P (TwoHostProcesses, EachShowsItsOwnPageAndNoBrowserWindowOfOneIsInTheOthersEditor)
{
    const juce::String mode (GetParam());
    // Side by side: each host checks that its page is on screen where its editor is.
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (const juce::String position : { "40,40", "580,40" })
        hosts.push_back (std::make_unique<HostProcess> (
            juce::StringArray { BREVANTO_TEST_HOST, "--editor", "--plugin", BREVANTO_TEST_BUNDLE, "--seconds", "4", "--position", position },
            home.getChildFile ("host-" + juce::String ((int) hosts.size() + 1) + ".txt")));
    for (auto& host : hosts)
        ASSERT_GT (host->id(), 0);

    // While they run: the windows inside each host's editor window, by the process each names.
    std::map<size_t, std::set<::Window>> ownBrowserWindows;
    juce::StringArray strays;
    const auto deadline = juce::Time::getMillisecondCounter() + 90000;
    while (! (hosts[0]->hasExited() && hosts[1]->hasExited()) && juce::Time::getMillisecondCounter() < deadline)
    {
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            const auto host = hosts[i]->id();
            for (auto top : probe.topLevelWindowsOf (host))
                for (auto [window, pid] : probe.namedWindowsUnder (top))
                {
                    if (pid == host)
                        continue;
                    if (descendsFrom (pid, host))
                    {
                        ownBrowserWindows[i].insert (window);
                        continue;
                    }
                    const auto line = "host " + juce::String ((int) i + 1) + "'s editor holds window 0x"
                                      + juce::String::toHexString ((juce::int64) window) + " of process " + juce::String (pid)
                                      + (descendsFrom (pid, hosts[1 - i]->id()) ? ", started by the other host" : "");
                    strays.addIfNotAlreadyThere (line);
                }
        }
        juce::Thread::sleep (50);
    }

    for (size_t i = 0; i < hosts.size(); ++i)
    {
        SCOPED_TRACE ("host " + std::to_string (i + 1));
        ASSERT_TRUE (hosts[i]->hasExited()) << "still running after 90 s";
        const auto output = hosts[i]->output();
        EXPECT_EQ (hosts[i]->exitCode(), 0) << output;
        EXPECT_TRUE (output.contains ("State:      shown by the page")) << output;
        EXPECT_TRUE (output.contains ("Mode:       " + mode + " ")) << output;
        EXPECT_TRUE (output.contains ("Closed:     0 of those processes left")) << output;
        if (mode == "embedded")
        {
            EXPECT_FALSE (ownBrowserWindows[i].empty()) << "no window of its own browser was seen in its editor";
        }
        for (auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("State:") || line.startsWith ("Page:") || line.startsWith ("Mode:"))
                std::printf ("host %d: %s\n", (int) i + 1, line.toRawUTF8());
    }
    EXPECT_TRUE (strays.isEmpty()) << strays.joinIntoString ("\n");
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (home.getFullPathName()), 0) << "a browser outlived its host";
}

INSTANTIATE_TEST_SUITE_P (Modes, TwoHostProcesses, ::testing::Values ("embedded", "screencast"),
                          [] (const auto& param) { return std::string (param.param); });
