// coreutils' sha1sum as a peer for Sha1File: one process per run over the workload's file.
#include <string>

#include "bench/file_digest.h"
#include "bench/peers.h"
#include "spawn/process_runner.h"

namespace blowpipe::bench {

void RegisterSha1sum(Registry& registry) {
  const std::string program = test::FindProgram("sha1sum");
  if (program.empty()) {
    registry.Skip("coreutils sha1sum", "no sha1sum along PATH (package coreutils)");
    return;
  }
  registry.Add<FileDigestProcess>({.operation = Operation::kSha1File,
                                   .label = "sha1sum",
                                   .library = "coreutils",
                                   .method = program + " FILE"},
                                  program);
}

}  // namespace blowpipe::bench
