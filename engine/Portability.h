#pragma once
// The few compiler extensions the render loop leans on, spelled once: fixed-size vectors of
// lanes (GCC and clang both lower them to SSE2 or AVX2 registers), forced inlining of the small
// lane helpers, and a per-function AVX2 target for the run-time dispatch on x86.

#if defined(__GNUC__) || defined(__clang__)
#define KORVEND_INLINE inline __attribute__((always_inline))
// A vector of `bytes` bytes of `T`, e.g. KORVEND_VECTOR(double, 32) holds four doubles.
#define KORVEND_VECTOR(T, bytes) T __attribute__((vector_size(bytes)))
#else
#error "the render loop needs GCC or clang vector extensions"
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KORVEND_X86_DISPATCH 1
#define KORVEND_AVX2 __attribute__((target("avx2")))
#else
#define KORVEND_AVX2
#endif
