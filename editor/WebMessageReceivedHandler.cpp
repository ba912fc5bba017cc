/*
 * Passes each string message a page posts to the callback fixed at construction, converted to a
 * juce::String.
 */
#include "editor/WebMessageReceivedHandler.h"

#include "platform/api/NativePlatform.h"

WebMessageReceivedHandler::WebMessageReceivedHandler (std::function<void (const juce::String&)> callbackToUse)
    : callback (std::move (callbackToUse))
{
}

HRESULT WebMessageReceivedHandler::QueryInterface (REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;

    if (riid == IID_IUnknown || riid == IID_ICoreWebView2WebMessageReceivedEventHandler)
    {
        *object = static_cast<ICoreWebView2WebMessageReceivedEventHandler*> (this);
        return S_OK;
    }

    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT WebMessageReceivedHandler::Invoke (ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    LPWSTR text = nullptr;

    // A message that is not a string (the page posts only strings) is dropped.
    if (args == nullptr || FAILED (args->TryGetWebMessageAsString (&text)) || text == nullptr)
        return S_OK;

    if (callback)
        callback (brevanto::platform::fromWide (text));

    // The text from TryGetWebMessageAsString is freed with CoTaskMemFree, after the callback has
    // been given its converted copy.
    CoTaskMemFree (text);
    return S_OK;
}
