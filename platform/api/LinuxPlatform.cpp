// The built-in platform: child windows are JUCE components inside the top-level component that
// owns the parent's native window. The web view is Chromium: embedded, the page's own browser
// window sits in an X window that the child window places under the editor's native window;
// by screencast, a headless Chromium sends frames that the child window paints and to which it
// passes its mouse input.

#include "platform/browser/ChromiumSession.h"
#include "platform/api/ComObject.h"
#include "platform/api/ComPtr.h"
#include "platform/api/NativePlatform.h"
#include "platform/browser/WebViewMode.h"

#include <cstdint>
#include <map>
#include <vector>

namespace brevanto::platform
{
namespace
{

//==============================================================================
/** A "static" child window: holds the page's embedded window, or shows the web view's frames
    and passes mouse input to it. */
class ChildWindow final : public juce::Component,
                          private juce::ComponentListener
{
public:
    explicit ChildWindow (HWND parentWindow) : parentNative (parentWindow)
    {
        setOpaque (false);
        // A host hides the editor by unmapping its native window or a window above it, and
        // tells the editor nothing: X says whether it can be seen.
        viewabilityNest = X11WindowNest::open();
        if (viewabilityNest != nullptr)
            viewabilityWatch = viewabilityNest->watchViewability (nativeParent(), [this] (bool viewable)
            {
                parentViewable = viewable;
                updateShown();
            });
    }

    ~ChildWindow() override
    {
        if (viewabilityNest != nullptr)
            viewabilityNest->forgetViewability (viewabilityWatch);
        stopWatchingOwner();
        leaveEmbedding();
    }

    /** Makes the X window that will hold the page's own window; false when it cannot be made. */
    bool embedIn (std::shared_ptr<X11WindowNest> windowNest)
    {
        leaveEmbedding();
        holder = windowNest->createHolder (nativeParent());
        if (holder == 0)
            return false;
        nest = std::move (windowNest);
        updateHolder();
        return true;
    }

    void adopt (XWindowId pageWindow)
    {
        if (nest == nullptr)
            return;
        nest->adopt (pageWindow, holder);
        adopted = pageWindow;
        minimised = false;
        updateShown();
    }

    void leaveEmbedding()
    {
        if (nest != nullptr)
            nest->destroyHolder (holder);
        nest = nullptr;
        holder = 0;
        adopted = 0;
    }

    /** The page's browser ended: nothing of what it showed stays on screen (its window's holder
        goes, and its last frame) until a new page draws. */
    void clearPage()
    {
        leaveEmbedding();
        frame = {};
        setOpaque (false);
        repaint();
    }

    /** Where the window lies in its parent's native window, in physical pixels. */
    void setPhysicalArea (juce::Rectangle<int> area)
    {
        physicalArea = area;
        findOwner();
        updateHolder();
    }

    void attach (std::weak_ptr<ChromiumSession> s)
    {
        session = std::move (s);
        updateShown();
    }

    /** A frame of the page; an invalid one was not decoded because the window was not showing. */
    void showFrame (const juce::Image& image)
    {
        updateShown();
        if (! image.isValid())
            return;
        frame = image;
        // A frame covers the whole window: what lies beneath need not be painted with it.
        if (! isOpaque())
            setOpaque (true);
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        if (frame.isValid())
            g.drawImage (frame, getLocalBounds().toFloat());
    }

    // A page that cannot be seen draws nothing; an embedded page's window is hidden with this one.
    void visibilityChanged() override
    {
        updateShown();
        updateHolder();
    }
    void parentHierarchyChanged() override
    {
        updateShown();
        updateHolder();
    }

    void mouseMove (const juce::MouseEvent& e) override { forward (ChromiumSession::MouseAction::move, e, false); }
    void mouseDown (const juce::MouseEvent& e) override { forward (ChromiumSession::MouseAction::press, e, true); }
    void mouseDrag (const juce::MouseEvent& e) override { forward (ChromiumSession::MouseAction::move, e, true); }
    void mouseUp (const juce::MouseEvent& e) override { forward (ChromiumSession::MouseAction::release, e, false); }

    /** Display scale of the screen the window is on. */
    double scale() const
    {
        auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = getParentComponent() != nullptr
                                  ? displays.getDisplayForRect (getParentComponent()->getScreenBounds())
                                  : displays.getPrimaryDisplay();
        return display != nullptr ? display->scale : 1.0;
    }

private:
    void updateHolder()
    {
        if (nest != nullptr)
            nest->placeHolder (holder, physicalArea, isVisible());
    }

    XWindowId nativeParent() const { return static_cast<XWindowId> (reinterpret_cast<std::uintptr_t> (parentNative)); }

    /** The component that this window lies over, the deepest whose area holds it: the web view's
        own. Hidden, or inside a hidden one (the editor), this window is hidden with it; JUCE tells
        only the component that was hidden itself, so that one and those above it are heard. */
    void findOwner (bool hierarchyChanged = false)
    {
        auto* top = getParentComponent();
        juce::Component* found = nullptr;
        if (top != nullptr && ! getBounds().isEmpty())
        {
            found = top;
            for (bool deeper = true; deeper;)
            {
                deeper = false;
                for (int i = found->getNumChildComponents(); --i >= 0;)
                {
                    auto* child = found->getChildComponent (i);
                    if (dynamic_cast<ChildWindow*> (child) == nullptr
                        && top->getLocalArea (found, child->getBounds()).contains (getBounds()))
                    {
                        found = child;
                        deeper = true;
                        break;
                    }
                }
            }
        }
        if (found != owner.getComponent() || hierarchyChanged)
        {
            stopWatchingOwner();
            owner = found;
            for (auto* c = found; c != nullptr && c != top; c = c->getParentComponent())
            {
                c->addComponentListener (this);
                watched.add (c);
            }
        }
        followOwner();
    }

    void stopWatchingOwner()
    {
        for (auto& c : watched)
            if (c != nullptr)
                c->removeComponentListener (this);
        watched.clear();
        owner = nullptr;
    }

    void followOwner()
    {
        bool ownerVisible = true;
        for (auto* c = owner.getComponent(); c != nullptr && c != getParentComponent(); c = c->getParentComponent())
            ownerVisible = ownerVisible && c->isVisible();

        if (! ownerVisible && isVisible())
        {
            hiddenWithOwner = true;
            setVisible (false);
        }
        else if (ownerVisible && hiddenWithOwner)
        {
            hiddenWithOwner = false;
            setVisible (true);
        }
    }

    void componentVisibilityChanged (juce::Component&) override { followOwner(); }
    void componentParentHierarchyChanged (juce::Component&) override { findOwner (true); }
    void componentBeingDeleted (juce::Component&) override
    {
        stopWatchingOwner();
        followOwner();
    }

    /** Whether the page can be seen: this window shown in a native window that X shows. A page
        that cannot be seen stops drawing (an embedded one as a minimised browser window does),
        and draws at once when it can be seen again. */
    void updateShown()
    {
        const bool shown = parentViewable && isShowing();
        if (auto s = session.lock())
            s->setVisible (shown);
        if (nest != nullptr && adopted != 0 && minimised == shown)
        {
            minimised = ! shown;
            nest->setMinimised (adopted, minimised);
        }
    }

    void forward (ChromiumSession::MouseAction action, const juce::MouseEvent& e, bool leftDown)
    {
        // The component's own pixels are the page's CSS pixels.
        if (auto s = session.lock())
            s->dispatchMouse (action, e.position, leftDown && e.mods.isLeftButtonDown());
    }

    std::weak_ptr<ChromiumSession> session;
    juce::Image frame;
    HWND parentNative;
    std::shared_ptr<X11WindowNest> nest; // while embedded
    XWindowId holder = 0;
    XWindowId adopted = 0;               // the page's own window, once in the holder
    bool minimised = false;              // whether the adopted window is marked minimised
    juce::Rectangle<int> physicalArea;
    std::shared_ptr<X11WindowNest> viewabilityNest;
    int viewabilityWatch = 0;
    bool parentViewable = true;          // until X says otherwise
    juce::Component::SafePointer<juce::Component> owner;
    juce::Array<juce::Component::SafePointer<juce::Component>> watched; // the owner and those above it
    bool hiddenWithOwner = false;
};

/** The child windows by handle. A handle is a number never given out twice, not an address: a
    controller that outlived its window must find nothing, not a newer window made in its place. */
struct WindowTable
{
    std::map<std::uintptr_t, ChildWindow*> windows; // message thread only
    std::uintptr_t lastHandle = 0;
};

WindowTable& windowTable()
{
    static WindowTable table;
    return table;
}

HWND addWindow (ChildWindow* window)
{
    auto& table = windowTable();
    const auto handle = ++table.lastHandle;
    table.windows[handle] = window;
    return reinterpret_cast<HWND> (handle);
}

ChildWindow* windowFor (HWND handle)
{
    const auto& windows = windowTable().windows;
    const auto found = windows.find (reinterpret_cast<std::uintptr_t> (handle));
    return found != windows.end() ? found->second : nullptr;
}

juce::Component* componentWithNativeWindow (HWND native)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getNativeHandle() == native)
            return &peer->getComponent();
    return nullptr;
}

//==============================================================================
template <typename Interface>
class Counted : public ComObject<Interface>
{
protected:
    HRESULT answer (REFIID riid, const IID& own, void** object)
    {
        if (object == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == own)
        {
            *object = static_cast<Interface*> (this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

constexpr IID IID_ICoreWebView2 { 0x76ECEACB, 0x0462, 0x4D94, { 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E } };
constexpr IID IID_ICoreWebView2Controller { 0x4D00C0D1, 0x9434, 0x4EB6, { 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F } };
constexpr IID IID_ICoreWebView2Environment { 0xB96D755E, 0x0319, 0x4E92, { 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC } };
constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs { 0x0F99A40C, 0xE962, 0x4207, { 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49 } };

//==============================================================================
class MessageArgs final : public ICoreWebView2WebMessageReceivedEventArgs
{
public:
    MessageArgs (const juce::String& t, bool s) : text (t), isString (s) {}

    HRESULT QueryInterface (REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = (riid == IID_IUnknown || riid == IID_ICoreWebView2WebMessageReceivedEventArgs) ? this : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; } // lives on the stack for the span of one event
    ULONG Release() override { return 1; }

    HRESULT TryGetWebMessageAsString (LPWSTR* out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (! isString)
            return static_cast<HRESULT> (0x80070057u); // E_INVALIDARG, as for a non-string message

        const auto* wide = text.toWideCharPointer();
        const auto bytes = (std::wcslen (wide) + 1) * sizeof (wchar_t);
        auto* copy = static_cast<LPWSTR> (CoTaskMemAlloc (bytes));
        if (copy == nullptr)
            return static_cast<HRESULT> (0x8007000Eu); // E_OUTOFMEMORY
        std::memcpy (copy, wide, bytes);
        *out = copy;
        return S_OK;
    }

private:
    juce::String text;
    bool isString;
};

//==============================================================================
class WebView final : public Counted<ICoreWebView2>
{
public:
    explicit WebView (std::shared_ptr<ChromiumSession> s) { use (std::move (s)); }

    /** The page now lives in this session (its browser ended, and a new one shows it again). */
    void use (std::shared_ptr<ChromiumSession> s)
    {
        if (session != nullptr)
            session->onPageMessage = nullptr;
        session = std::move (s);
        session->onPageMessage = [this] (const juce::String& text, bool isString)
        {
            MessageArgs args (text, isString);
            // A handler may add another while it runs; deliver to those present now.
            auto current = handlers;
            for (auto& h : current)
                h->Invoke (this, &args);
        };
    }

    /** Gives a page started anew, once attached, what this one was given: its document scripts,
        and the document it showed last. */
    void replay()
    {
        for (auto& script : scripts)
            session->addDocumentScript (script);
        if (lastDocument.isNotEmpty())
            session->navigate (lastDocument);
    }

    HRESULT QueryInterface (REFIID riid, void** object) override { return answer (riid, IID_ICoreWebView2, object); }

    HRESULT AddScriptToExecuteOnDocumentCreated (LPCWSTR script,
                                                 ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        if (script == nullptr)
            return E_POINTER;
        scripts.add (fromWide (script));
        session->addDocumentScript (scripts.getReference (scripts.size() - 1));
        return S_OK;
    }

    HRESULT Navigate (LPCWSTR uri) override
    {
        const auto text = fromWide (uri);
        if (text.isEmpty())
            return static_cast<HRESULT> (0x80070057u);
        lastDocument = toURL (text);
        session->navigate (lastDocument);
        return S_OK;
    }

    HRESULT NavigateToString (LPCWSTR html) override
    {
        if (html == nullptr)
            return E_POINTER;
        const auto utf8 = fromWide (html).toStdString();
        lastDocument = "data:text/html;charset=utf-8;base64," + juce::Base64::toBase64 (utf8.data(), utf8.size());
        session->navigate (lastDocument);
        return S_OK;
    }

    HRESULT ExecuteScript (LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override
    {
        if (script == nullptr)
            return E_POINTER;
        session->evaluate (fromWide (script));
        return S_OK;
    }

    HRESULT add_WebMessageReceived (ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (handler == nullptr)
            return E_POINTER;
        handlers.push_back (ComPtr<ICoreWebView2WebMessageReceivedEventHandler> (handler));
        if (token != nullptr)
            token->value = static_cast<std::int64_t> (handlers.size());
        return S_OK;
    }

    /** The web view ends with its controller: it stops delivering and lets its handlers go. */
    void end()
    {
        session->onPageMessage = nullptr;
        handlers.clear();
    }

private:
    ~WebView() override { end(); }

    /** A plain file-system path becomes a file URL; anything with a scheme passes as it is. */
    static juce::String toURL (const juce::String& text)
    {
        if (juce::File::isAbsolutePath (text) && ! text.contains ("://"))
            return juce::URL (juce::File (text)).toString (false);
        return text;
    }

    std::shared_ptr<ChromiumSession> session;
    std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> handlers;
    juce::StringArray scripts;  // document scripts, in the order given
    juce::String lastDocument;  // the URL last navigated to
};

//==============================================================================
class Controller final : public Counted<ICoreWebView2Controller>
{
public:
    Controller (std::shared_ptr<ChromiumSession> s, HWND w) : window (w) { use (std::move (s)); }

    /** Shows the page in this session from now on; the one before is closed. Its view, once
        attached, is given the page again by replay(). */
    void use (std::shared_ptr<ChromiumSession> s)
    {
        auto previous = std::exchange (session, std::move (s));
        if (auto* child = windowFor (window))
        {
            child->attach (session);
            session->onFrame = [w = window] (const juce::Image& frame)
            {
                if (auto* target = windowFor (w))
                    target->showFrame (frame);
            };
        }
        if (view)
            static_cast<WebView*> (view.get())->use (session);
        if (previous != nullptr)
        {
            previous->onFrame = nullptr;
            previous->onClosed = nullptr;
            previous->close();
        }
    }

    void replay()
    {
        if (view)
            static_cast<WebView*> (view.get())->replay();
    }

    /** Gone with the controller: what waits for its page to come back finds nothing. */
    std::weak_ptr<bool> liveness() const { return alive; }
    /** Whether its page was shown again once after its browser ended. */
    bool shownAgain = false;

    HRESULT QueryInterface (REFIID riid, void** object) override { return answer (riid, IID_ICoreWebView2Controller, object); }

    HRESULT get_CoreWebView2 (ICoreWebView2** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (! view)
            view = ComPtr<ICoreWebView2> (new WebView (session));
        *out = view.get();
        view->AddRef();
        return S_OK;
    }

    HRESULT put_Bounds (RECT bounds) override
    {
        const double scale = static_cast<double> (GetDpiForWindow (window)) / 96.0;
        session->setViewport (juce::roundToInt ((bounds.right - bounds.left) / scale),
                              juce::roundToInt ((bounds.bottom - bounds.top) / scale),
                              scale);
        return S_OK;
    }

private:
    ~Controller() override
    {
        alive.reset();
        session->onFrame = nullptr;
        session->onClosed = nullptr;
        session->close();
        if (view)
            static_cast<WebView*> (view.get())->end();
        if (auto* child = windowFor (window))
            child->attach ({});
    }

    std::shared_ptr<ChromiumSession> session;
    HWND window;
    ComPtr<ICoreWebView2> view;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

//==============================================================================
class Environment final : public Counted<ICoreWebView2Environment>
{
public:
    Environment (juce::File exe, juce::File profile, std::shared_ptr<X11WindowNest> windowNest)
        : executable (std::move (exe)), profileFolder (std::move (profile)), nest (std::move (windowNest)) {}

    HRESULT QueryInterface (REFIID riid, void** object) override { return answer (riid, IID_ICoreWebView2Environment, object); }

    HRESULT CreateCoreWebView2Controller (HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        if (handler == nullptr)
            return E_POINTER;
        if (windowFor (parent) == nullptr)
            return static_cast<HRESULT> (0x80070057u);

        startController (parent, ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> (handler), nest, {});
        return S_OK;
    }

private:
    /** The controller whose page is being shown again, while it lives. */
    struct Reviving
    {
        Controller* controller = nullptr;
        std::weak_ptr<bool> alive;
    };

    /** Starts a page for the child window, for a new controller handed over to the completion,
        or to show a controller's page again. An embedded page that does not come up (its browser
        exits, or shows no window or page in time) is started again by screencast, in a browser
        of its own, and the reason logged. */
    void startController (HWND parent, ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completion,
                          std::shared_ptr<X11WindowNest> windowNest, Reviving reviving)
    {
        const auto fail = [completion]
        {
            if (completion)
                juce::MessageManager::callAsync ([completion] { completion->Invoke (E_FAIL, nullptr); });
        };
        auto* child = windowFor (parent);
        if (child == nullptr || (reviving.controller != nullptr && reviving.alive.expired()))
            return fail();
        if (windowNest != nullptr && ! child->embedIn (windowNest))
        {
            embeddingFailed ("no X window could be made in the editor's window", false);
            windowNest = nullptr;
        }

        const bool embedded = windowNest != nullptr;
        auto session = ChromiumSession::launch (executable, profileFolder, windowNest);
        if (session == nullptr)
        {
            child->leaveEmbedding();
            if (embedded)
            {
                embeddingFailed ("the browser could not be started", false);
                return startController (parent, completion, nullptr, reviving);
            }
            return fail();
        }

        // The completion holds the controller until it has been handed over (or refused). A
        // controller shown again is held by its owner; what waits for it checks that it lives.
        ComPtr<ICoreWebView2Controller> controller;
        Controller* raw = reviving.controller;
        if (raw == nullptr)
            controller = ComPtr<ICoreWebView2Controller> (raw = new Controller (session, parent));
        else
            raw->use (session);
        const auto alive = reviving.controller != nullptr ? reviving.alive : raw->liveness();

        auto finished = std::make_shared<bool> (false);
        auto finish = [completion, controller, finished, raw, alive] (bool ok)
        {
            if (std::exchange (*finished, true))
                return;
            if (completion)
                completion->Invoke (ok ? S_OK : E_FAIL, ok ? controller.get() : nullptr);
            else if (ok && ! alive.expired())
                raw->replay();
        };
        // Once only, and never from a screencast: the fallback cannot fall back again. This page
        // and its controller go with the closures that hold them.
        auto fallBack = [finished, parent, completion, reviving, self = ComPtr<Environment> (this)] (const juce::String& why)
        {
            if (std::exchange (*finished, true))
                return;
            embeddingFailed (why, false);
            if (auto* target = windowFor (parent))
                target->leaveEmbedding();
            juce::MessageManager::callAsync ([self, parent, completion, reviving] { self->startController (parent, completion, nullptr, reviving); });
        };

        session->onClosed = [finish, fallBack, embedded] (const juce::String& why)
        {
            if (embedded)
                fallBack (why);
            else
                finish (false);
        };

        const double scale = static_cast<double> (GetDpiForWindow (parent)) / 96.0;
        session->attach (juce::jmax (1, child->getWidth()), juce::jmax (1, child->getHeight()), scale,
                         [finish, fallBack, embedded, parent, raw, alive, self = ComPtr<Environment> (this),
                          weak = std::weak_ptr<ChromiumSession> (session)] (bool ok)
                         {
                             auto s = weak.lock();
                             if (s != nullptr)
                                 s->onClosed = nullptr;

                             if (! ok && embedded)
                                 return fallBack (s != nullptr && s->embeddingFailure().isNotEmpty()
                                                      ? s->embeddingFailure()
                                                      : juce::String ("the browser's page could not be set up"));

                             if (ok && s != nullptr && s->pageWindow() != 0)
                                 if (auto* target = windowFor (parent))
                                     target->adopt (s->pageWindow());
                             // From now on a browser that goes away is replaced, once.
                             if (ok && s != nullptr)
                                 s->onClosed = [self, parent, raw, alive] (const juce::String& why)
                                 {
                                     if (! alive.expired())
                                         self->browserEnded (parent, *raw, alive, why);
                                 };
                             finish (ok);
                         });
    }

    /** The browser of a page that was shown ended (crashed, killed, or exited). Its pixels go at
        once; the page is started again, in a new browser, once per controller, so that a browser
        that keeps dying cannot make it loop. */
    void browserEnded (HWND parent, Controller& controller, std::weak_ptr<bool> alive, const juce::String& why)
    {
        if (auto* child = windowFor (parent))
            child->clearPage();
        if (std::exchange (controller.shownAgain, true))
            return;
        juce::Logger::writeToLog ("Web view: the page's browser ended (" + why + "); the page is shown again in a new one");
        // Not from inside the ended browser's own report: the session of that browser is closed
        // when the new one takes its place.
        juce::MessageManager::callAsync ([self = ComPtr<Environment> (this), parent, raw = &controller, alive]
        {
            if (! alive.expired())
                self->startController (parent, {}, self->nest, { raw, alive });
        });
    }

    juce::File executable, profileFolder;
    std::shared_ptr<X11WindowNest> nest; // set when embedding
};

//==============================================================================
class LinuxPlatform final : public NativePlatform
{
public:
    HRESULT createEnvironment (const juce::String& browserFolder, const juce::String& userDataFolder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) override
    {
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completion (handler);

        const auto executable = findBrowserExecutable (browserFolder);
        auto profile = juce::SystemStats::getEnvironmentVariable ("WEBVIEW2_USER_DATA_FOLDER", userDataFolder);

        if (executable == juce::File() || ! juce::File::isAbsolutePath (profile))
        {
            juce::MessageManager::callAsync ([completion] { completion->Invoke (HRESULT_FILE_NOT_FOUND, nullptr); });
            return S_OK;
        }

        auto choice = chooseWebViewMode();
        ComPtr<ICoreWebView2Environment> environment (new Environment (executable, juce::File (profile), std::move (choice.nest)));
        juce::MessageManager::callAsync ([completion, environment] { completion->Invoke (S_OK, environment.get()); });
        return S_OK;
    }

    HWND createChildWindow (const juce::String& className, DWORD style, int x, int y, int width, int height, HWND parent) override
    {
        auto* top = componentWithNativeWindow (parent);
        if (top == nullptr || className != "static" || (style & WS_CHILD) == 0)
            return nullptr;

        auto* window = new ChildWindow (parent);
        const auto handle = addWindow (window);
        top->addChildComponent (window);
        window->setAlwaysOnTop (true);
        place (*window, x, y, width, height);
        window->setVisible ((style & WS_VISIBLE) != 0);
        return handle;
    }

    bool moveWindow (HWND handle, int x, int y, int width, int height, bool repaint) override
    {
        auto* window = windowFor (handle);
        if (window == nullptr)
            return false;
        place (*window, x, y, width, height);
        if (repaint)
            window->repaint();
        return true;
    }

    bool destroyWindow (HWND handle) override
    {
        auto* window = windowFor (handle);
        if (window == nullptr)
            return false;
        windowTable().windows.erase (reinterpret_cast<std::uintptr_t> (handle));
        delete window; // a component leaves its parent when it is deleted
        return true;
    }

    UINT dpiForWindow (HWND handle) override
    {
        auto* window = windowFor (handle);
        return window != nullptr ? static_cast<UINT> (juce::roundToInt (96.0 * window->scale())) : 0;
    }

private:
    /** Places a window given in physical pixels. */
    static void place (ChildWindow& window, int x, int y, int width, int height)
    {
        const auto scale = window.scale();
        window.setBounds (juce::roundToInt (x / scale), juce::roundToInt (y / scale),
                          juce::roundToInt (width / scale), juce::roundToInt (height / scale));
        window.setPhysicalArea ({ x, y, width, height });
    }
};

} // namespace

NativePlatform& builtInPlatform()
{
    static LinuxPlatform platform;
    return platform;
}

} // namespace brevanto::platform
