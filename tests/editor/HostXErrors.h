#pragma once

namespace brevanto::testing
{

/**
    X errors as a GTK host has them: the process's one Xlib error handler is the host's, set
    before any editor, and any error it did not expect ends the host. Here it only counts them,
    on the framework's display connection and on one of the host's own. The framework must be
    initialised first.
*/
class HostXErrors
{
public:
    HostXErrors();
    ~HostXErrors();

    /** Whether the host's handler gets the error of what the framework asks when the keyboard
        focus leaves its window: the parents of the window that held it, here one that is gone by
        the time the question arrives. Asked on the framework's connection, or on the host's. */
    bool hostSeesQuestionAboutGoneWindow (bool onFrameworksConnection);

    /** Whether the process's handler is the host's; puts it back in any case. */
    bool hostHandlerIsTheProcesss();

private:
    void* hostDisplay = nullptr;
    void* before = nullptr;
};

} // namespace brevanto::testing
