#pragma once

#include "platform/WebView2.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** The COM object that the web view calls for each message the page posts. */
class WebMessageReceivedHandler final : public ICoreWebView2WebMessageReceivedEventHandler
{
public:
    explicit WebMessageReceivedHandler (std::function<void (const juce::String&)> callbackToUse);

    HRESULT QueryInterface (REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Invoke (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) override;

private:
    ~WebMessageReceivedHandler() = default;

    std::function<void (const juce::String&)> callback;
    std::atomic<ULONG> references { 0 };
};
