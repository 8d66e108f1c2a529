// One sshd on the loopback standing for several machines, each a key of its own.
#include "tests/ecosystem/ssh_machines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"

namespace blowpipe::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
// sshd as root needs its privilege-separation directory, which its service makes at boot.
constexpr const char* kPrivilegeSeparationDirectory = "/run/sshd";
// Bounds the constructor's wait for the first accepted connection; the timeout message there
// spells out the same 20 s, so change both together.
constexpr auto kStartTimeout = std::chrono::seconds(20);

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A failed open or write leaves the stream in a failed state, which flush() keeps, so this one
  // check covers all three steps.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// `text` as one word for a POSIX shell.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing is special inside single quotes except the quote itself, so each one closes the word,
  // adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Port 0, left by the zeroed address, asks the kernel to pick an unused port, and getsockname
// reads the choice back into `address`. Closing the socket then frees that port for sshd to bind.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  if (!bound) throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  return ntohs(address.sin_port);
}

// True once a TCP connection to the port is established; the connection is dropped at once without
// speaking ssh. A failing socket() also counts as "not yet", so the constructor simply tries again
// until its deadline.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Goes by the effective uid, not by USER or LOGNAME, since the name ends up in both AllowUsers and
// the client's User line and has to be the account sshd runs under.
std::string CurrentUser() {
  const passwd* entry = getpwuid(geteuid());
  if (entry == nullptr) throw std::runtime_error("the current user has no passwd entry");
  return entry->pw_name;
}

// The empty -N gives a key without a passphrase: sshd has to load its host key unattended, and ssh
// runs with BatchMode, which forbids prompts.
void MakeKey(const std::string& path) {
  const CommandResult made =
      RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path});
  if (!made.Succeeded()) throw std::runtime_error(made.Describe());
}

// Starts sshd in the foreground, logging to `log`; it is sent SIGTERM should this process end
// first, so that no test leaves a server behind.
pid_t StartSshd(const std::string& config, const std::string& log) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The setting survives the exec below, so it still holds once this process has become sshd.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
      // _exit ends the child without running the exit handlers or flushing the stdio buffers it
      // copied from the test process. The constructor notices the exit through waitpid and reports
      // the log.
      _exit(126);
    }
    // sshd executes itself again for connections and insists on an absolute path as argv[0], hence
    // kSshd twice. -D keeps it from detaching, so the pid from fork stays the server's; -e sends
    // its messages to stderr, which is now the log.
    execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string SshMachines::Unavailable() {
  if (access(kSshd, X_OK) != 0) return "sshd is not installed (package openssh-server)";
  for (const char* tool : {"ssh", "ssh-keygen"}) {
    if (FindProgram(tool).empty()) {
      return std::string(tool) + " is not installed (package openssh-client)";
    }
  }
  return "";
}

SshMachines::SshMachines(const std::string& directory, const std::vector<std::string>& names,
                         const std::string& remote_path)
    : directory_(directory + "/ssh") {
  const std::string client_directory = ClientDirectory(directory);
  // Also creates directory_, the parent of the client directory, which every later write relies
  // on.
  fs::create_directories(client_directory);
  fs::create_directories(directory_ + "/homes");
  if (geteuid() == 0 && !fs::exists(kPrivilegeSeparationDirectory)) {
    fs::create_directory(kPrivilegeSeparationDirectory);
    // The mode given at creation is cut by the umask, so it is set explicitly; sshd refuses a
    // directory here that is writable by group or others.
    chmod(kPrivilegeSeparationDirectory, 0755);
  }
  // The paths go into sshd's and ssh's configurations, which give '"' and line feeds a meaning.
  for (const std::string& path : {directory_, remote_path}) {
    if (path.find_first_of("\"\n") != std::string::npos) {
      throw std::runtime_error("a path for sshd holds a double quote or a line feed: " + path);
    }
  }
  const std::string user = CurrentUser();
  const int port = FreeLoopbackPort();

  MakeKey(directory_ + "/host_key");
  std::string authorized_keys;
  std::string client_config;
  for (const std::string& name : names) {
    const std::string key = directory_ + "/key_" + name;
    MakeKey(key);
    fs::create_directory(Home(name));
    fs::permissions(Home(name), fs::perms::owner_all);
    // The key's forced command makes the session the machine's: its home, as its working
    // directory and HOME, and its PATH; the client's command then runs as a login runs it.
    const std::string session = "cd " + ShellQuoted(Home(name)) +
                                " && HOME=" + ShellQuoted(Home(name)) +
                                " PATH=" + ShellQuoted(remote_path) +
                                " exec \\\"$SHELL\\\" -c \\\"$SSH_ORIGINAL_COMMAND\\\"";
    // The command option is itself in double quotes, so the inner quotes of `session` carry a
    // backslash that sshd removes before the shell sees them. The .pub file ends in a line feed,
    // which puts each key on a line of its own.
    authorized_keys += "command=\"" + session +
                       "\",no-port-forwarding,no-agent-forwarding,no-X11-forwarding " +
                       ReadText(key + ".pub");
    // The alias only selects the key, and the key in turn selects the forced command; address,
    // port and user are the same for all machines and come from the "Host *" block.
    client_config += "Host " + name + "\n  IdentityFile " + key + "\n";
  }
  WriteText(directory_ + "/authorized_keys", authorized_keys);
  WriteText(directory_ + "/known_hosts",
            "[127.0.0.1]:" + std::to_string(port) + " " + ReadText(directory_ + "/host_key.pub"));

  const std::string sshd_config = directory_ + "/sshd_config";
  // StrictModes is off because sshd would otherwise reject authorized_keys over the ownership or
  // modes of the directories above it, which depend on where the test put `directory`.
  WriteText(sshd_config, "ListenAddress 127.0.0.1:" + std::to_string(port) +
                             "\n"
                             "HostKey " +
                             directory_ +
                             "/host_key\n"
                             "AuthorizedKeysFile " +
                             directory_ +
                             "/authorized_keys\n"
                             "AllowUsers " +
                             user +
                             "\n"
                             "PidFile none\n"
                             "PubkeyAuthentication yes\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n"
                             "UsePAM no\n"
                             "StrictModes no\n"
                             "PrintMotd no\n"
                             "X11Forwarding no\n"
                             "AllowTcpForwarding no\n"
                             "AllowAgentForwarding no\n"
                             "LoginGraceTime 30\n"
                             "MaxStartups 64\n");
  const std::string config = directory_ + "/ssh_config";
  // ssh keeps the first value it finds for most options, so the general block comes after the
  // aliases. IdentitiesOnly stops it from offering an agent's keys in place of the machine's.
  WriteText(config, client_config +
                        "Host *\n"
                        "  HostName 127.0.0.1\n"
                        "  Port " +
                        std::to_string(port) +
                        "\n"
                        "  User " +
                        user +
                        "\n"
                        "  IdentitiesOnly yes\n"
                        "  BatchMode yes\n"
                        "  StrictHostKeyChecking yes\n"
                        "  UserKnownHostsFile " +
                        directory_ +
                        "/known_hosts\n"
                        "  GlobalKnownHostsFile /dev/null\n"
                        "  ControlMaster no\n"
                        "  ControlPath none\n"
                        "  ConnectTimeout 10\n"
                        "  ServerAliveInterval 5\n"
                        "  ServerAliveCountMax 3\n"
                        "  LogLevel ERROR\n");
  const std::string client = client_directory + "/ssh";
  // ssh is looked up before WriteText creates the wrapper, so in a fresh directory the search
  // cannot find the wrapper itself, even with the client directory already first on PATH. -F also
  // makes ssh ignore the system-wide configuration.
  WriteText(client, "#!/bin/sh\nexec " + ShellQuoted(FindProgram("ssh")) + " -F " +
                        ShellQuoted(config) + " \"$@\"\n");
  // An ofstream creates files without execute permission; this sets 0755.
  fs::permissions(client, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  const std::string log = directory_ + "/sshd.log";
  sshd_ = StartSshd(sshd_config, log);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!Accepts(port)) {
    int status = 0;
    if (waitpid(sshd_, &status, WNOHANG) == sshd_) {
      // waitpid has reaped the child, so its pid may be reused and must not be signalled again.
      sshd_ = -1;
      throw std::runtime_error("sshd ended before it listened:\n" + ReadText(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when a constructor throws, so the server has to be stopped
      // here.
      Stop();
      throw std::runtime_error("sshd did not listen within 20 s:\n" + ReadText(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SshMachines::~SshMachines() {
  Stop();
}

// Must agree with directory_, which the constructor sets to `directory` + "/ssh"; it is static so
// that callers can ask before an object exists.
std::string SshMachines::ClientDirectory(const std::string& directory) {
  return directory + "/ssh/client";
}

std::string SshMachines::Home(const std::string& name) const {
  return directory_ + "/homes/" + name;
}

void SshMachines::Stop() noexcept {
  // Covers a server never started or already reaped, and keeps -1 from reaching kill, where it
  // would address every process this user may signal.
  if (sshd_ <= 0) return;
  kill(sshd_, SIGTERM);
  int status = 0;
  // 250 tries of 20 ms give sshd about 5 s to end by itself.
  for (int tries = 0; tries < 250; ++tries) {
    if (waitpid(sshd_, &status, WNOHANG) == sshd_) {
      sshd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(sshd_, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait is acceptable here; it reaps the child and leaves
  // no zombie.
  waitpid(sshd_, &status, 0);
  sshd_ = -1;
}

}  // namespace blowpipe::test
