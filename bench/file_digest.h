// A runner for Sha1File: a program that prints the SHA-1 of the file named by its argument,
// as sha1sum does, started once per run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bench/harness.h"

namespace blowpipe::bench {

class FileDigestProcess {
 public:
  FileDigestProcess(const Workload& workload, std::string program);

  // Starts the program on the workload's file and reads the digest it prints.
  void Run();
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const Workload& workload_;
  std::string program_;
  std::uint8_t digest_[20] = {};
};

}  // namespace blowpipe::bench
