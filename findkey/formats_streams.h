// The format checks of compressed streams without a family of their own and of OpenPGP
// messages: LZMA-alone (.lzma), lzip, LZ4 frames and OpenPGP packets. Each signature function
// gives the bits of the signature alone, each confirm function those of every check the bytes at
// hand allow (0 when one fails), as FormatCheck in formats_support.h describes.
#pragma once

#include "findkey/formats_support.h"

namespace blowpipe::findkey::formats {

// The 13-byte header of LZMA-alone: properties that exist, a dictionary size of 2^n or
// 2^n + 2^(n-1) from 4 KiB to 1.5 GiB, an uncompressed size that is unknown (all ones) or below
// 2^38; then the range coder's first byte, always zero.
double LzmaAloneSignature(Bytes b) noexcept;
double LzmaAloneConfirm(Bytes b, Confirmation& found) noexcept;
// "LZIP", version 1, a coded dictionary size from 4 KiB to 512 MiB; the range coder's first byte,
// zero; and, when a whole member is at hand, the member size in its trailer.
double LzipSignature(Bytes b) noexcept;
double LzipConfirm(Bytes b, Confirmation& found) noexcept;
// An LZ4 frame: its magic, the descriptor's version and reserved bits, its header checksum
// (XXH32), and its blocks walked, each no larger than the descriptor's block size.
double Lz4Signature(Bytes b) noexcept;
double Lz4Confirm(Bytes b, Confirmation& found) noexcept;
// OpenPGP packets that begin a file: session keys (symmetric or public-key) and the encrypted
// data after them, a compressed packet whose data inflates to a packet, a literal data packet,
// a one-pass signature; their fixed fields checked.
double OpenPgpSignature(Bytes b) noexcept;
double OpenPgpConfirm(Bytes b, Confirmation& found) noexcept;

}  // namespace blowpipe::findkey::formats
