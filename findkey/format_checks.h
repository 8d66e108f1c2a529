// Every format's checks, by kind, each kind in a source of its own: compressed streams
// (formats_streams.cpp), archives and packages (formats_archives.cpp), images and audio-visual
// containers (formats_media.cpp), documents and fonts (formats_documents.cpp), programs and
// databases (formats_programs.cpp). formats.cpp holds the table that names them.
//
// Each format has a pair. Its signature function gives the bits of the signature alone, from
// the first bytes (0: absent); its confirm function those of the signature with every check
// that the bytes at hand allow (0: a check failed), which may be the start of a longer file,
// and records in its Confirmation whether anything beyond the signature held and which variant
// was found, as FormatCheck in formats_support.h describes.
#pragma once

#include "findkey/formats_support.h"

namespace blowpipe::findkey::formats {

// clang-format off

// ---- Compressed streams

// ID1 ID2, deflate and reserved flags clear; the optional header fields and their CRC-16; the
// stream inflates.
double GzipSignature(Bytes) noexcept;      double GzipConfirm(Bytes, Confirmation&) noexcept;
// The zlib header (method, window, check, no preset dictionary); the stream inflates.
double ZlibSignature(Bytes) noexcept;      double ZlibConfirm(Bytes, Confirmation&) noexcept;
// "BZh" and a block size; then a block's or the end of stream's mark.
double Bzip2Signature(Bytes) noexcept;     double Bzip2Confirm(Bytes, Confirmation&) noexcept;
// The xz magic; the stream flags (a known check type) and their CRC-32.
double XzSignature(Bytes) noexcept;        double XzConfirm(Bytes, Confirmation&) noexcept;
// A Zstandard frame header and its blocks walked, each compressed block's literals section
// within it, a whole frame's end at the end of the bytes; for raw and RLE blocks, the content
// size and the XXH64 content checksum.
double ZstdSignature(Bytes) noexcept;      double ZstdConfirm(Bytes, Confirmation&) noexcept;
// The 13-byte header of LZMA-alone: properties that exist, a dictionary size of 2^n or
// 2^n + 2^(n-1) from 4 KiB to 1.5 GiB, an uncompressed size that is unknown (all ones) or below
// 2^38; then the range coder's first byte, always zero.
double LzmaAloneSignature(Bytes) noexcept; double LzmaAloneConfirm(Bytes, Confirmation&) noexcept;
// "LZIP", version 1, a coded dictionary size from 4 KiB to 512 MiB; the range coder's first
// byte, zero; and, when a whole member is at hand, the member size in its trailer.
double LzipSignature(Bytes) noexcept;      double LzipConfirm(Bytes, Confirmation&) noexcept;
// An LZ4 frame: its magic, the descriptor's version and reserved bits, its header checksum
// (XXH32), and its blocks walked, each no larger than the descriptor's block size.
double Lz4Signature(Bytes) noexcept;       double Lz4Confirm(Bytes, Confirmation&) noexcept;

// ---- Archives and packages

// A zip local header whose fields parse, a name without control characters; a stored member's
// CRC-32, a deflated one inflating (to its CRC-32 when its sizes are known).
double ZipSignature(Bytes) noexcept;       double ZipConfirm(Bytes, Confirmation&) noexcept;
// No signature in the first bytes; a tar header whose checksum holds, the ustar mark.
double TarSignature(Bytes) noexcept;       double TarConfirm(Bytes, Confirmation&) noexcept;
// "!<arch>\n" and member headers whose fields parse, walked from one member to the next.
double ArSignature(Bytes) noexcept;        double ArConfirm(Bytes, Confirmation&) noexcept;
// An ar archive whose first member is "debian-binary" holding "2.0\n".
double DebSignature(Bytes) noexcept;       double DebConfirm(Bytes, Confirmation&) noexcept;
// "PACK", version 2 or 3, and objects whose headers parse and whose zlib streams inflate to
// the sizes they declare; the trailing SHA-1 when the whole pack is at hand.
double GitPackSignature(Bytes) noexcept;   double GitPackConfirm(Bytes, Confirmation&) noexcept;
// A zlib stream that inflates to "blob|tree|commit|tag <size>\0" (only with zlib: the zlib
// format's signature stands for it in the screen).
double GitObjectSignature(Bytes) noexcept; double GitObjectConfirm(Bytes, Confirmation&) noexcept;
// The 7z signature and version, the start header's CRC-32 and the next header's.
double SevenZipSignature(Bytes) noexcept;  double SevenZipConfirm(Bytes, Confirmation&) noexcept;
// RAR 4 (the main header's CRC-16) and RAR 5 (the main header's CRC-32).
double RarSignature(Bytes) noexcept;       double RarConfirm(Bytes, Confirmation&) noexcept;
// "MSCF", its reserved fields zero, its version 1.3, its sizes consistent.
double CabSignature(Bytes) noexcept;       double CabConfirm(Bytes, Confirmation&) noexcept;
// OpenPGP packets that begin a file: session keys (symmetric or public-key) and the encrypted
// data after them, a compressed packet whose data inflates to a packet, a literal data packet,
// a one-pass signature; their fixed fields checked.
double OpenPgpSignature(Bytes) noexcept;   double OpenPgpConfirm(Bytes, Confirmation&) noexcept;

// ---- Images and audio-visual containers

// The PNG signature; then chunks whose types are letters and whose CRC-32s hold, IHDR first.
double PngSignature(Bytes) noexcept;       double PngConfirm(Bytes, Confirmation&) noexcept;
// FF D8 FF; then marker segments, each length landing on the next marker, up to the scan.
double JpegSignature(Bytes) noexcept;      double JpegConfirm(Bytes, Confirmation&) noexcept;
// "GIF87a" or "GIF89a", then the screen descriptor, the palette and the blocks walked: each
// introducer, extension label and fixed block size where it must be.
double GifSignature(Bytes) noexcept;       double GifConfirm(Bytes, Confirmation&) noexcept;
// "RIFF" and a form of WAVE, AVI or WebP, then chunks walked: printable identifiers, the
// first one the form's own, a WAVE format chunk's rates consistent.
double RiffSignature(Bytes) noexcept;      double RiffConfirm(Bytes, Confirmation&) noexcept;
// "OggS", version 0, and pages whose CRC-32 (Ogg's own, polynomial 0x04C11DB7) holds, each
// beginning where the last ended.
double OggSignature(Bytes) noexcept;       double OggConfirm(Bytes, Confirmation&) noexcept;
// "ID3", a version of 2 to 4, its flags' undefined bits clear and a syncsafe size; its frames
// walked within the tag; an MPEG audio frame header after it.
double Id3Signature(Bytes) noexcept;       double Id3Confirm(Bytes, Confirmation&) noexcept;

// ---- Documents and fonts

// "%PDF-" and a version "d.d"; nothing more to check in the first bytes.
double PdfSignature(Bytes) noexcept;       double PdfConfirm(Bytes, Confirmation&) noexcept;
// An sfnt version of 0x00010000, "true" or "OTTO", a table count with the binary-search fields
// that follow from it, then the table directory: printable tags in ascending order, and the
// checksum of every table that lies within the bytes at hand.
double SfntSignature(Bytes) noexcept;      double SfntConfirm(Bytes, Confirmation&) noexcept;
// "%!PS-AdobeFont" or "%!FontType1", after a .pfb segment header (0x80 0x01 and a length) or
// at the start; its header line printable; the .pfb segments walked.
double Type1Signature(Bytes) noexcept;     double Type1Confirm(Bytes, Confirmation&) noexcept;

// ---- Programs and databases

// "\x7F" "ELF", a known class, byte order and version; the header's sizes consistent.
double ElfSignature(Bytes) noexcept;       double ElfConfirm(Bytes, Confirmation&) noexcept;
// "SQLite format 3\0"; a page size, versions and payload fractions that exist.
double SqliteSignature(Bytes) noexcept;    double SqliteConfirm(Bytes, Confirmation&) noexcept;
// 0xCAFEBABE and a major version of Java 1.1 or later (which tells it from a Mach-O universal
// binary's architecture count), then the constant pool walked: known tags, indices within it.
double JavaClassSignature(Bytes) noexcept; double JavaClassConfirm(Bytes, Confirmation&) noexcept;
// "MZ" and the PE header that e_lfanew points to: "PE\0\0", a known machine, a sane number of
// sections, and an optional header whose magic and size agree.
double PeSignature(Bytes) noexcept;        double PeConfirm(Bytes, Confirmation&) noexcept;

// clang-format on

}  // namespace blowpipe::findkey::formats
