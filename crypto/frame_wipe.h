// Running work that holds secrets in a frame of its own, and wiping that frame afterwards.
#pragma once

#include <cstddef>

#include <blowpipe/core.h>

namespace blowpipe::detail {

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
