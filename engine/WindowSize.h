#pragma once

#include <cmath>

namespace brevanto
{
constexpr float defaultWindowWidth = 460.0f;
constexpr float defaultWindowHeight = 424.0f;

// Larger than any screen; a side beyond it only comes from a damaged or hostile text.
constexpr float maximumWindowSide = 8192.0f;

// A window side from outside (the page, a stored state) that is not finite, is not at least one
// pixel once the editor makes it whole, or is above the maximum stands for the default: the
// editor would otherwise shrink to nothing or grow beyond any screen.
inline bool isUsableWindowSide (float side) noexcept
{
    return std::isfinite (side) && side > 0.0f && side <= maximumWindowSide && static_cast<int> (side) >= 1;
}

inline float windowSideOrDefault (float side, float defaultSide) noexcept
{
    return isUsableWindowSide (side) ? side : defaultSide;
}
} // namespace brevanto
