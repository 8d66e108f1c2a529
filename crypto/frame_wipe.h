// Running work that holds secrets in a frame of its own, and wiping that frame afterwards.
#pragma once

#include <cstddef>

#include <blowpipe/core.h>

namespace blowpipe::detail {

// What a build does to frames, which the wipes' depths follow: without optimisation every inlined
// call keeps slots of its own, and AddressSanitizer puts red zones between a frame's arrays.
constexpr bool kUnoptimisedBuild =
#if defined(__OPTIMIZE__)
    false;
#else
    true;
#endif
constexpr bool kAddressSanitizerBuild =
#if defined(__SANITIZE_ADDRESS__)  // GCC's name for the sanitizer
    true;
#elif defined(__has_feature)  // clang's
    __has_feature(address_sanitizer);
#else
        false;
#endif

// Runs `work` in a frame of its own, then wipes that frame and the frames of what it called,
// `stack_bytes` of them below the caller. The work holds key material, key stream, registers,
// vectors or message words in locals wherever the compiler puts them, registers it spills
// included; only the whole dead area reaches them all, and wiping it once afterwards adds
// nothing to the work's loops. The work takes its data as arguments, by value, so that its loops
// keep them in registers: reached through a reference, they would be read again after every byte
// written.
template <typename Work, typename... Arguments>
[[gnu::noinline]] void RunInOwnFrame(Work work, Arguments... arguments) {
  work(arguments...);
}
template <typename Work, typename... Arguments>
void RunAndWipeFrame(std::size_t stack_bytes, Work work, Arguments... arguments) {
  RunInOwnFrame(work, arguments...);
  WipeStack(stack_bytes);
}

}  // namespace blowpipe::detail
