// Machines to log in to over ssh, for the tests that run GNU parallel's --sshlogin: one sshd of
// the test's own on the loopback, with a host key and one user key per machine made for the run.
// Each machine is a login of the current user under its own name (an alias of ssh's
// configuration) whose key puts the session in a home directory of its own, with a PATH that
// finds the programs under test; nothing of the real home is used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace blowpipe::test {

class SshMachines {
 public:
  // Why the machines cannot be made here (sshd, ssh or ssh-keygen missing), or "" if they can.
  static std::string Unavailable();

  // Makes the keys and configurations under `directory` (which must exist) and starts sshd on a
  // free port of 127.0.0.1; throws std::runtime_error, with sshd's log, when it cannot. Sessions
  // get `remote_path` as PATH.
  SshMachines(const std::string& directory, const std::vector<std::string>& names,
              const std::string& remote_path);
  // Stops sshd.
  ~SshMachines();
  SshMachines(const SshMachines&) = delete;
  SshMachines& operator=(const SshMachines&) = delete;

  // The directory holding an `ssh` that uses this configuration, for machines made under
  // `directory`: first on PATH, it lets `ssh alpha`, and every tool that runs ssh (parallel,
  // rsync), reach the machines by name. It may go on PATH before the machines are made.
  static std::string ClientDirectory(const std::string& directory);
  // The home directory that the logins of machine `name` start in.
  std::string Home(const std::string& name) const;

 private:
  void Stop() noexcept;

  std::string directory_;
  pid_t sshd_ = -1;
};

}  // namespace blowpipe::test
