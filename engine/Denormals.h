#pragma once
// Decaying resonators creep into subnormal numbers, which cost dozens of times more per
// operation on x86. Every caller of the engine renders inside one of these.

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KORVEND_HAS_MXCSR 1
#endif

namespace korvend
{

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the previous mode after.
// A no-op where there is no MXCSR.
class ScopedFlushDenormals
{
  public:
    ScopedFlushDenormals()
    {
#ifdef KORVEND_HAS_MXCSR
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
#endif
    }
    ~ScopedFlushDenormals()
    {
#ifdef KORVEND_HAS_MXCSR
        _mm_setcsr(saved);
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

  private:
    unsigned int saved = 0;
};

} // namespace korvend
