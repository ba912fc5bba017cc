#pragma once

#include "platform/api/ComObject.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The COM object that the web view calls for each message the page posts. */
class WebMessageReceivedHandler final
    : public brevanto::platform::ComObject<ICoreWebView2WebMessageReceivedEventHandler>
{
public:
    explicit WebMessageReceivedHandler (std::function<void (const juce::String&)> callbackToUse);

    HRESULT QueryInterface (REFIID riid, void** object) override;
    HRESULT Invoke (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) override;

private:
    ~WebMessageReceivedHandler() override = default;

    std::function<void (const juce::String&)> callback;
};
