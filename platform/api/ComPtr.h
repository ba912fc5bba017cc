#pragma once

#include "platform/api/WebView2.h"

#include <utility>

namespace brevanto::platform
{

/** A counted reference to a COM object: AddRef when it takes a pointer, Release when it lets go. */
template <typename Interface>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr (Interface* p) : object (p) { if (object != nullptr) object->AddRef(); }
    ComPtr (const ComPtr& other) : ComPtr (other.object) {}
    ComPtr (ComPtr&& other) noexcept : object (std::exchange (other.object, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr& operator= (ComPtr other) noexcept
    {
        std::swap (object, other.object);
        return *this;
    }

    void reset()
    {
        if (auto* old = std::exchange (object, nullptr))
            old->Release();
    }

    /** Takes over a reference that the caller already owns (the result of a get_ call). */
    static ComPtr adopt (Interface* p)
    {
        ComPtr result;
        result.object = p;
        return result;
    }

    /** For out-parameters: releases what is held and gives the slot to fill. */
    Interface** put()
    {
        reset();
        return &object;
    }

    Interface* get() const noexcept { return object; }
    Interface* operator->() const noexcept { return object; }
    explicit operator bool() const noexcept { return object != nullptr; }

private:
    Interface* object = nullptr;
};

} // namespace brevanto::platform
