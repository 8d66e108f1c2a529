// The x86 intrinsics, for the kernels compiled for an instruction set of their own.
//
// GCC 12's headers read deliberately undefined values (_mm512_undefined_epi32), which its own
// uninitialised-value warnings then report inside the headers, in every file that uses the
// AVX-512 intrinsics; those two warnings are silenced for the headers alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
