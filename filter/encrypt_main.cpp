// blowpipe-encrypt: encrypts standard input for the blowpipe filter, under the same key setting.
#include <cstdlib>

#include "filter/encrypt.h"
#include "filter/filter_key.h"
#include "program_support/memory_budget.h"

int main(int argc, char** argv) {
  // TMPDIR only steers the spill where the process's own user chose it: a program run with
  // raised privileges ignores it, as it ignores the other settings it cannot trust.
  const blowpipe::PassEnvironment environment{std::getenv(blowpipe::kFilterKeyVariable),
                                              std::getenv(blowpipe::kMemoryBudgetVariable),
                                              secure_getenv("TMPDIR")};
  return blowpipe::RunEncrypt(argc, argv, environment);
}
