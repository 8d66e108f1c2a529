// Every performance target of the project in one table: the bound each sets, for the program
// that measures it (bench_library: blowpipe's speed as a multiple of a peer's; bench_filter: the
// filter end to end; bench_findkey: blowpipe-findkey per process). Each program words its targets
// from these bounds and judges them by Bound::Met alone, so a target changes in one place.
#pragma once

#include <cstddef>

namespace blowpipe::bench {

struct Bound {
  enum Direction { kAtLeast, kAtMost };
  Direction direction;
  double value;

  constexpr bool Met(double measured) const {
    return direction == kAtLeast ? measured >= value : measured <= value;
  }
};

namespace targets {

// bench_library, at 64 MiB (Base64 16 MiB; Init per call): blowpipe's speed over the peer's.
inline constexpr Bound kDecryptCFB8OverFastestPeer{Bound::kAtLeast, 4.0};
inline constexpr Bound kDecryptCBCOverOpenSsl{Bound::kAtLeast, 2.5};
inline constexpr Bound kDecryptCBCOverLibgcrypt{Bound::kAtLeast, 1.3};
inline constexpr Bound kEncryptCFB8OverOpenSsl{Bound::kAtLeast, 1.1};
inline constexpr Bound kInitOverOpenSsl{Bound::kAtLeast, 1.1};
inline constexpr Bound kSha1OverOpenSsl{Bound::kAtLeast, 1.0};
inline constexpr Bound kSha1FileOverSha1sum{Bound::kAtLeast, 1.0};
inline constexpr Bound kBase64EncodeOverOpenSsl{Bound::kAtLeast, 2.5};
inline constexpr Bound kBase64DecodeOverOpenSsl{Bound::kAtLeast, 2.5};

// bench_filter. File to file: blowpipe's time over DecryptCFB8's plus the I/O floor's, and the
// peer filter's time over blowpipe's.
inline constexpr Bound kFilterOverDecryptAndFloor{Bound::kAtMost, 1.05};
inline constexpr Bound kPeerFilterOverFilter{Bound::kAtLeast, 2.3};
// From a paced producer: seconds after its last byte, beyond the output floor's time.
inline constexpr Bound kPacedSecondsAfterLastByte{Bound::kAtMost, 0.3};
// Peak resident memory in MiB beyond the input held (or beyond the budget, past it).
inline constexpr Bound kMemoryOverInputMiB{Bound::kAtMost, 16};
// Past the memory budget: the throughput over that held in memory.
inline constexpr Bound kSpilledOverHeldThroughput{Bound::kAtLeast, 0.8};
// One process per input: blowpipe's time over cat's, at 1 KiB and at 16 KiB.
inline constexpr Bound kOneKiBProcessOverCat{Bound::kAtMost, 0.8};
inline constexpr Bound kSixteenKiBProcessOverCat{Bound::kAtMost, 1.2};

// bench_findkey: one input's time over `file -`'s (with libmagic) and over cat's
// (--no-magic); 1,000 inputs in one process, in seconds.
inline constexpr Bound kFindkeyOverFile{Bound::kAtMost, 1.2};
inline constexpr Bound kFindkeyNoMagicOverCat{Bound::kAtMost, 2.5};
inline constexpr Bound kFindkeyManyInputsSeconds{Bound::kAtMost, 0.15};

}  // namespace targets
}  // namespace blowpipe::bench
