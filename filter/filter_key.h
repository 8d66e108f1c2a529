// The filter's key setting: the key bytes read from the file that BLOWPIPE_KEY_FILE names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <blowpipe/exception.h>

#include "program_support/filter_keying.h"

namespace blowpipe {

inline constexpr char kFilterKeyVariable[] = "BLOWPIPE_KEY_FILE";

// The kKeySettingBytes bytes of the key setting. Wiped by Wipe() and at destruction.
class FilterKey {
 public:
  FilterKey() = default;
  ~FilterKey() { Wipe(); }
  FilterKey(const FilterKey&) = delete;
  FilterKey& operator=(const FilterKey&) = delete;

  const std::uint8_t* Bytes() const noexcept { return bytes_; }
  std::span<const std::uint8_t, kKeySettingBytes> Setting() const noexcept { return bytes_; }
  std::uint8_t* MutableBytes() noexcept { return bytes_; }
  void Wipe() noexcept;

 private:
  std::uint8_t bytes_[kKeySettingBytes] = {};
};

// Parses the content of a key file: exactly 16 hexadecimal digits (either case), optionally
// surrounded by white space. Any other content raises Exception with a message that names the
// setting; the message never repeats the content.
void ParseFilterKey(const char* text, std::size_t length, FilterKey& key);

// Who besides its owner may reach the key file that ReadFilterKey read.
struct KeyFileAccess {
  // A regular file whose permissions let its group or others read it or write it. A pipe, a
  // terminal or a socket (a key on an inherited descriptor, /dev/fd/N) is the caller's own to
  // hand on and is not counted.
  bool open_to_others = false;
  unsigned permissions = 0;  // the file's permission bits, as chmod takes them (0644)
};

// A key failure told by a program that may name the key file (its path is no secret):
// "<path> (BLOWPIPE_KEY_FILE): <why>", where a content that is no key is described by what was
// found, how many digits and where the first character that is not one stands, never by the
// content itself. Control characters of the path show as '?'; a long line is cut short.
struct KeyFileProblem {
  bool found = false;
  char text[Exception::kMaxMessageBytes + 1] = {};
  std::size_t path_bytes = 0;  // the path's length at the start of `text`, as shown there
};

// Reads the key file at `path` (the value of BLOWPIPE_KEY_FILE, or null when it is not set)
// and parses it; every program that takes the key setting reads it through here. In order:
// the file is opened on a descriptor of 3 or more, so a closed standard input or output is not
// taken by it; the process is then marked non-dumpable (no core dump, no debugger of the same
// user), before any key byte is in memory, yet after the open, since /dev/fd/N cannot be opened
// by a non-dumpable process that is not root; a file that is the process's standard input or
// output (same device and inode) is refused unread; the file is read to its end, at most
// 4096 bytes. Failures raise Exception with a fixed message that names the setting and what is
// wrong, never the content, built without heap memory. The text is wiped before this returns.
// Returns who else may reach the file, for a program that warns about it. `problem`, when
// given, receives the failure in the form that names the file before the Exception is raised.
KeyFileAccess ReadFilterKey(const char* path, FilterKey& key, KeyFileProblem* problem = nullptr);

}  // namespace blowpipe
