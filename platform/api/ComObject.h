#pragma once

#include "platform/api/WebView2.h"

#include <atomic>

namespace brevanto::platform
{

/**
    The ordinary COM reference count for an object made with new: it starts at zero, AddRef and
    Release answer the new count, and the object deletes itself when the count comes back to
    zero. One count serves every interface the object implements.
*/
template <typename... Interfaces>
class ComObject : public Interfaces...
{
public:
    ULONG AddRef() override { return ++references; }

    ULONG Release() override
    {
        const auto remaining = --references;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    ULONG referenceCount() const noexcept { return references; }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references { 0 };
};

} // namespace brevanto::platform
