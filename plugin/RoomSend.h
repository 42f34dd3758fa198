#pragma once
// The room send, as a snapshot's "room" (0.9 of it) or the page's "wet" gives it: held to 0 to 1,
// a level the page's room control (0 to 1, sending up to 0.9) never leaves. Anything that is not
// a number gives a dry drum. A send of 1e30 would otherwise hold the output at the ceiling for as
// long as the hall rings.

namespace hv
{

inline float roomSendLevel(double send)
{
    if (!(send > 0.0)) return 0.0f; // negative, zero or not a number
    return send < 1.0 ? static_cast<float>(send) : 1.0f;
}

} // namespace hv
