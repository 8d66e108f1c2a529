// The parallel --sshlogin run of doc/guide.md across two machines where one of them has a bad key
// setting: the files decrypted on the good one come back whole, every file of the other fails (the
// filter reports status 217 there) and leaves no output on either side, parallel's status counts
// those failures, nothing is left on the machines, and the key is in nothing parallel ran or
// printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"
#include "tests/ecosystem/install_layout.h"
#include "tests/ecosystem/ssh_machines.h"

namespace blowpipe::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "5ac35a17e09b42d8";
constexpr int kFiles = 6;

std::string Sequence(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += std::to_string(n) + "\n";
  return text;
}

void WriteKeyFile(const std::string& home, const std::string& content) {
  fs::create_directory(home + "/.blowpipe");
  std::ofstream(home + "/.blowpipe/key.hex") << content;
  fs::permissions(home + "/.blowpipe/key.hex", fs::perms::owner_read | fs::perms::owner_write);
}

// Every file under `root`, relative to it, whatever parallel's own bookkeeping (.parallel/) and
// the key file leave aside.
std::vector<std::string> LeftUnder(const std::string& root) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    if (path.starts_with(".parallel") || path.starts_with(".blowpipe")) continue;
    if (!entry.is_directory()) left.push_back(path);
  }
  return left;
}

TEST(SeveralMachinesTest, FailedFilesLeaveNoOutputAndTheRestComeBackWhole) {
  if (const std::string why = SshMachines::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"parallel", "rsync"}) {
    if (FindProgram(tool).empty())
      GTEST_SKIP() << tool << " is not installed (package " << tool << ")";
  }
  const ScratchDirectory scratch;
  // The sessions find the programs of this build tree, as a machine finds them installed.
  const SshMachines machines(scratch.Path(), {"alpha", "beta"},
                             BLOWPIPE_BUILD_DIR ":/usr/bin:/bin");
  WriteKeyFile(machines.Home("alpha"), kKey);
  WriteKeyFile(machines.Home("beta"), "not a key setting\n");

  const std::string work = scratch.Path() + "/work";
  fs::create_directories(work + "/archive");
  const std::string key_file = scratch.WriteFile("key.hex", kKey);
  std::vector<std::string> command = {
      "parallel", "--verbose", "--joblog", work + "/jobs.log",
      // One job at a time on each, so that both machines take some of the files.
      "--sshlogin", "1/alpha,1/beta", "--transferfile", "{}", "--return", "{.}.txt", "--cleanup",
      "BLOWPIPE_KEY_FILE=$HOME/.blowpipe/key.hex blowpipe < {} > {.}.txt || "
      "{ rm -f {.}.txt; exit 1; }",
      ":::"};
  for (int n = 1; n <= kFiles; ++n) {
    const std::string plain = scratch.WriteFile("plain", Sequence(n * 1000));
    ProcessSetup encrypt;
    encrypt.argv = {BLOWPIPE_ENCRYPT_PROGRAM};
    encrypt.environment = CurrentEnvironment();
    SetVariable(encrypt.environment, "BLOWPIPE_KEY_FILE", key_file);
    encrypt.input = StdinSetup::Path(plain);
    const ProcessResult encrypted = RunProcess(encrypt);
    ASSERT_TRUE(encrypted.exited && encrypted.exit_status == 0) << encrypted.Describe();
    const std::string name = "archive/part " + std::to_string(n) + ".bin";
    std::ofstream(work + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(encrypted.output.data()),
               static_cast<std::streamsize>(encrypted.output.size()));
    command.push_back(name);
  }

  CommandOptions options = ToolOptions(work);
  options.environment.emplace_back(
      "PATH", SshMachines::ClientDirectory(scratch.Path()) + ":" + std::getenv("PATH"));
  options.environment.emplace_back("HOME", scratch.Path());
  options.environment.emplace_back("RSYNC_OLD_ARGS", "1");
  options.environment.emplace_back("BLOWPIPE_KEY_FILE", std::nullopt);
  const CommandResult run = RunCommand(command, options);
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.out.find(kKey), std::string::npos) << "the key is in a command parallel ran";
  EXPECT_EQ(run.err.find(kKey), std::string::npos) << run.err;

  // The job log: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
  std::map<std::string, int> jobs_on;
  int failed = 0;
  std::istringstream log(ReadText(work + "/jobs.log"));
  std::string line;
  std::getline(log, line);
  for (; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string seq, host, start, runtime, send, receive;
    int exit_value = -1;
    fields >> seq >> host >> start >> runtime >> send >> receive >> exit_value;
    ++jobs_on[host];
    const int n = std::stoi(seq);
    const std::string output = work + "/archive/part " + std::to_string(n) + ".txt";
    SCOPED_TRACE("file " + std::to_string(n) + " on " + host);
    if (host == "beta") {
      EXPECT_NE(exit_value, 0);
      EXPECT_FALSE(fs::exists(output)) << "a failed file left an output";
      ++failed;
    } else {
      EXPECT_EQ(exit_value, 0);
      ASSERT_TRUE(fs::exists(output));
      EXPECT_EQ(ReadText(output), Sequence(n * 1000));
    }
  }
  EXPECT_EQ(jobs_on["alpha"] + jobs_on["beta"], kFiles);
  EXPECT_GT(jobs_on["alpha"], 0) << "alpha took no file";
  EXPECT_GT(jobs_on["beta"], 0) << "beta took no file";
  EXPECT_EQ(run.exit_status, failed) << run.Describe();
  for (const char* name : {"alpha", "beta"}) {
    EXPECT_EQ(LeftUnder(machines.Home(name)), std::vector<std::string>{})
        << "--cleanup left files on " << name;
  }
}

}  // namespace
}  // namespace blowpipe::test
