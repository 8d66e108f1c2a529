// blowpipe-findkey as a process: its command line, exit statuses, reports, JSON, and the key
// file it writes, which the filter then reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <blowpipe/blowfish.h>

#include "findkey/options.h"
#include "spawn/process_runner.h"
#include "tests/support/findkey_corpus.h"

extern char** environ;

namespace blowpipe::test {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // the exit status, or -1 when killed
  int signal = 0;   // the signal that killed it
  std::string out;
  std::string err;
};

// Runs `program` with `arguments`, `input` on its standard input and `environment` added to
// this process's own, under `address_space_limit` bytes of address space when one is given,
// and collects both of its outputs.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "",
                      const std::vector<std::string>& environment = {},
                      std::optional<rlim_t> address_space_limit = std::nullopt) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(environment);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + program);
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (address_space_limit) {
      const rlimit limit{*address_space_limit, *address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProgramRun run;
  std::size_t written = 0;
  int input_fd = in[1];
  fcntl(input_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) close(input_fd), input_fd = -1;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
    poll(fds, input_fd >= 0 ? 3 : 2, -1);
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      if (!open || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    }
    if (input_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = write(input_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // The program may stop reading once it has the start it examines.
      if (written == input.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
        close(input_fd);
        input_fd = -1;
      }
    }
  }
  if (input_fd >= 0) close(input_fd);
  close(out[0]);
  close(err[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

// A build or machine without libmagic says so once on standard error; the tests look past that
// line, which the other signals make no difference to.
std::string WithoutFileTypeNotice(const std::string& err) {
  const std::string notice = "blowpipe-findkey: file types are not recognised: ";
  const std::size_t at = err.find(notice);
  if (at == std::string::npos) return err;
  const std::size_t end = err.find('\n', at);
  return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

ProgramRun FindKey(const std::vector<std::string>& arguments, const std::string& input = "",
                   std::optional<rlim_t> address_space_limit = std::nullopt) {
  ProgramRun run = RunProgram(BLOWPIPE_FINDKEY_PROGRAM, arguments, input, {}, address_space_limit);
  run.err = WithoutFileTypeNotice(run.err);
  return run;
}

std::string Encrypt(const std::string& plaintext, std::uint8_t key_byte) {
  const std::uint8_t setting[8] = {key_byte};
  Blowfish cipher;
  cipher.Init(setting, 8, nullptr);
  std::string ciphertext = plaintext;
  cipher.EncryptCFB8(ciphertext, ciphertext);
  return ciphertext;
}

std::string RandomText(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

std::string KeyOf(std::uint8_t key_byte) {
  char text[17];
  std::snprintf(text, sizeof text, "%02x00000000000000", key_byte);
  return text;
}

// A directory for a test's files, removed with them.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/findkey-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

// A umask for the programs a test starts (they inherit it), restored afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// A umask that would leave a file created 0600 readable by its owner only, not writable: the
// key file gets 0600 only by setting its mode itself.
constexpr mode_t kStingyUmask = 0277;

// Strict JSON (RFC 8259): one value and nothing after it.
class JsonChecker {
 public:
  static bool Valid(const std::string& text) {
    JsonChecker checker(text);
    return checker.Value() && checker.End();
  }

 private:
  explicit JsonChecker(const std::string& text) : text_(text) {}
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  bool End() {
    Space();
    return at_ == text_.size();
  }
  bool Word(const char* word) {
    const std::size_t length = std::strlen(word);
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char e = text_[at_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
              return false;
          }
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
          return false;
        }
      } else if (c >= 0x80) {
        // Well-formed UTF-8.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || at_ + length - 1 > text_.size()) return false;
        for (int i = 1; i < length; ++i) {
          if ((static_cast<unsigned char>(text_[at_++]) & 0xC0) != 0x80) return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() && std::strchr("0123456789.eE+-", text_[at_]) != nullptr) ++at_;
    return at_ > start && std::isdigit(static_cast<unsigned char>(text_[at_ - 1]));
  }
  bool Value() {
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      if (Take('}')) return true;
      do {
        if (!String() || !Take(':') || !Value()) return false;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++at_;
      if (Take(']')) return true;
      do {
        if (!Value()) return false;
      } while (Take(','));
      return Take(']');
    }
    if (c == '"') return String();
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    return Number();
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

constexpr char kTryHelp[] = "Try 'blowpipe-findkey --help' for more information.\n";

TEST(FindKeyProgramTest, HelpAndVersion) {
  const ProgramRun help = FindKey({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: blowpipe-findkey [OPTION]... [FILE]...\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("8 effective key bits"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ProgramRun version = FindKey({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("blowpipe-findkey (blowpipe) ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST(FindKeyProgramTest, UsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--top=0", "file"}, "--top: '0' is out of range (1 to 256)"},
      {{"--known-anywhere"}, "--known-anywhere needs --known, --known-hex or --known-file"},
      {{"-", "-"}, "standard input ('-') can be named only once"},
      // The known plaintext cannot be read from the input it is to be found in.
      {{"--known-file=-"}, "standard input ('-') can be named only once"},
      {{"--known-file", "-", "file", "-"}, "standard input ('-') can be named only once"},
      // The hex digits are a known plaintext: the refusal does not repeat them.
      {{"--known-hex="}, "--known-hex: the hex digits are empty"},
      {{"--known-hex=53656372657"}, "--known-hex: an odd number of hex digits"},
      {{"--known-hex=5365637Z6574"}, "--known-hex: character 8 is not a hex digit"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = FindKey(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "blowpipe-findkey: " + c.message + "\n" + kTryHelp);
  }
}

TEST(FindKeyProgramTest, StandardInput) {
  const ProgramRun run = FindKey({}, Encrypt(kEnglishText, 0xC3));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("-: key c300000000000000, clear by ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("  1  c300000000000000  ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"The old lighthouse keeper walked\""), std::string::npos) << lines[1];
  EXPECT_EQ(run.err, "");
}

TEST(FindKeyProgramTest, ExitStatusFollowsEveryInput) {
  Scratch scratch;
  const std::string clear = scratch.Write("clear.bin", Encrypt(kGermanText, 0x10));
  const std::string other = scratch.Write("other.bin", Encrypt(kRussianText, 0x20));
  const std::string noise = scratch.Write("noise.bin", Encrypt(RandomText(4096, 1), 0x30));
  const std::string missing = scratch.Path("missing.bin");
  fs::create_directory(scratch.Path("directory"));
  const struct {
    std::vector<std::string> inputs;
    int status;
    std::string err;
  } cases[] = {
      {{clear, other}, 0, ""},
      {{clear, noise}, 1, ""},
      {{clear, missing}, 1, "blowpipe-findkey: " + missing + ": No such file or directory\n"},
      {{scratch.Path("directory")},
       1,
       "blowpipe-findkey: " + scratch.Path("directory") + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = FindKey(c.inputs);
    EXPECT_EQ(run.status, c.status) << c.inputs.back() << "\n" << run.out;
    EXPECT_EQ(run.err, c.err);
  }
  const ProgramRun noise_run = FindKey({noise});
  EXPECT_EQ(noise_run.out.rfind(noise + ": no clear key (best ", 0), 0u) << noise_run.out;
}

TEST(FindKeyProgramTest, ReportsFollowTheOrderOfTheInputs) {
  Scratch scratch;
  std::vector<std::string> inputs;
  for (int i = 0; i < 24; ++i) {
    const std::string content =
        i % 3 == 2 ? RandomText(2000, i) : std::string(kEnglishText).substr(i);
    inputs.push_back(scratch.Write("input" + std::to_string(i),
                                   Encrypt(content, static_cast<std::uint8_t>(i * 7))));
  }
  std::vector<std::string> arguments = {"--jobs=4"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ProgramRun run = FindKey(arguments);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2 * inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(lines[2 * i].rfind(inputs[i] + ": ", 0), 0u) << lines[2 * i];
    if (i % 3 != 2) {
      EXPECT_NE(lines[2 * i].find("key " + KeyOf(static_cast<std::uint8_t>(i * 7)) + ", clear"),
                std::string::npos)
          << lines[2 * i];
    }
  }
}

// Names and plaintext come from outside: neither may bring a control character to the
// terminal, and JSON stays valid for any of them.
TEST(FindKeyProgramTest, OutsideTextIsEscaped) {
  Scratch scratch;
  const std::string hostile = "\x1b]2;owned\x07\x1b[2J\r\n" + std::string(kEnglishText);
  std::vector<std::string> inputs;
  for (const std::string name :
       {"new\nline", "quote\"back\\slash", "escape\x1b[31m", "bad\xff\xfe"}) {
    inputs.push_back(scratch.Write(name, Encrypt(hostile, 0x44)));
  }
  inputs.push_back(scratch.Write("noise", Encrypt(RandomText(3000, 9), 0x45)));
  inputs.push_back(scratch.Path("missing\x1b"));
  for (const bool json : {false, true}) {
    std::vector<std::string> arguments = {"--top=3"};
    if (json) arguments.push_back("--json");
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const ProgramRun run = FindKey(arguments);
    EXPECT_EQ(run.status, 1);
    for (const std::string* text : {&run.out, &run.err}) {
      for (const char c : *text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F))
            << "control byte " << int(byte) << " in " << *text;
      }
    }
    if (!json) continue;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), inputs.size()) << run.out;
    for (const std::string& line : lines) EXPECT_TRUE(JsonChecker::Valid(line)) << line;
    // "file" holds the name itself; one that is not UTF-8 also comes as hex bytes.
    const std::string names[] = {
        "\"file\":\"" + scratch.Path("new\\nline") + "\"",
        "\"file\":\"" + scratch.Path("quote\\\"back\\\\slash") + "\"",
        "\"file\":\"" + scratch.Path("escape\\u001b[31m") + "\"",
        "\"file\":\"" + scratch.Path("bad\\\\xff\\\\xfe") + "\",\"file_hex\":\"" +
            Hex(scratch.Path("bad\xff\xfe")) + "\"",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(lines[i].rfind("{" + names[i] + ",", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines.back().rfind("{\"file\":\"" + scratch.Path("missing\\u001b") + "\",", 0), 0u)
        << lines.back();
    EXPECT_NE(lines[0].find("\"key\":\"4400000000000000\""), std::string::npos) << lines[0];
    EXPECT_NE(lines.back().find("\"error\":\"No such file or directory\""), std::string::npos);
  }
}

// The key file: mode 0600, the setting as 16 hex digits, and the filter decrypts the input
// with it.
TEST(FindKeyProgramTest, KeyFileDecryptsTheInput) {
  Scratch scratch;
  const std::string plaintext = std::string(kChineseText) + kEnglishText;
  const std::string input = scratch.Write("stored.bin", Encrypt(plaintext, 0xA7));
  const std::string key_file = scratch.Path("key.hex");
  const ScopedUmask umask(kStingyUmask);
  const ProgramRun run = FindKey({"--key-out", key_file, input});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Scratch::Read(key_file), "a700000000000000\n");
  struct stat info {};
  ASSERT_EQ(stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const ProgramRun filter =
      RunProgram(BLOWPIPE_PROGRAM, {}, Encrypt(plaintext, 0xA7), {"BLOWPIPE_KEY_FILE=" + key_file});
  EXPECT_EQ(filter.status, 0) << filter.out;
  EXPECT_EQ(filter.out, plaintext);
}

TEST(FindKeyProgramTest, KeyFileIsNeverWrittenOverOrGuessed) {
  Scratch scratch;
  const std::string clear = scratch.Write("clear.bin", Encrypt(kEnglishText, 0x51));
  const std::string same = scratch.Write("same.bin", Encrypt(kGermanText, 0x51));
  const std::string other = scratch.Write("other.bin", Encrypt(kGermanText, 0x52));
  const std::string noise = scratch.Write("noise.bin", Encrypt(RandomText(4096, 3), 0x53));
  const std::string target = scratch.Write("target.txt", "precious\n");
  const struct {
    std::string name;
    std::vector<std::string> arguments;
    std::string key_file;
    std::function<void(const std::string&)> prepare;
    int status;
    std::string err;      // the end of standard error
    std::string content;  // the key file afterwards ("": not there)
  } cases[] = {
      {"existing file",
       {clear},
       "existing",
       [&](const std::string& p) {
         Scratch::Read(p);
         std::ofstream(p) << "old\n";
       },
       1,
       ": File exists (--force replaces it)\n",
       "old\n"},
      {"link to a file",
       {clear},
       "link",
       [&](const std::string& p) { fs::create_symlink(target, p); },
       1,
       ": File exists (--force replaces it)\n",
       "precious\n"},
      {"dangling link",
       {clear},
       "dangling",
       [&](const std::string& p) { fs::create_symlink(scratch.Path("nowhere"), p); },
       1,
       ": File exists (--force replaces it)\n",
       ""},
      {"no clear key",
       {noise},
       "unclear",
       [](const std::string&) {},
       1,
       ": not written: no clear key\n",
       ""},
      {"inputs agree",
       {clear, same},
       "agree",
       [](const std::string&) {},
       0,
       "",
       "5100000000000000\n"},
      {"inputs differ",
       {clear, other},
       "differ",
       [](const std::string&) {},
       1,
       ": not written: the inputs' keys differ\n",
       ""},
      {"one input unclear",
       {clear, noise},
       "partly",
       [](const std::string&) {},
       1,
       ": not written: not every input has a clear key\n",
       ""},
      {"no such directory",
       {clear},
       "no/such/dir",
       [](const std::string&) {},
       1,
       ": No such file or directory\n",
       ""},
  };
  for (const auto& c : cases) {
    const std::string path = scratch.Path(c.key_file);
    c.prepare(path);
    std::vector<std::string> arguments = {"--key-out=" + path};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = FindKey(arguments);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_TRUE(run.err.size() >= c.err.size() &&
                run.err.compare(run.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << c.name << ": " << run.err;
    std::error_code error;
    EXPECT_EQ(fs::exists(path, error) ? Scratch::Read(path) : "", c.content) << c.name;
  }
  EXPECT_EQ(Scratch::Read(target), "precious\n");
  EXPECT_FALSE(fs::exists(scratch.Path("nowhere")));
}

TEST(FindKeyProgramTest, ForceReplacesTheFileOrLinkItself) {
  Scratch scratch;
  const std::string input = scratch.Write("clear.bin", Encrypt(kEnglishText, 0x61));
  const std::string target = scratch.Write("target.txt", "precious\n");
  const std::string file = scratch.Write("key.hex", "0000000000000000\n");
  chmod(file.c_str(), 0644);
  const std::string link = scratch.Path("link.hex");
  fs::create_symlink(target, link);
  const std::string dangling = scratch.Path("dangling.hex");
  fs::create_symlink(scratch.Path("nowhere"), dangling);
  // Links that lead nowhere either: one in a loop, one through a regular file.
  const std::string loop = scratch.Path("loop.hex");
  fs::create_symlink(loop, loop);
  const std::string through_file = scratch.Path("through-file.hex");
  fs::create_symlink(target + "/key", through_file);
  const ScopedUmask umask(kStingyUmask);
  for (const std::string& path : {file, link, dangling, loop, through_file}) {
    const ProgramRun run = FindKey({"--force", "--key-out", path, input});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Scratch::Read(path), "6100000000000000\n");
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  EXPECT_EQ(Scratch::Read(target), "precious\n");
  EXPECT_FALSE(fs::exists(scratch.Path("nowhere")));
  // Nothing but the input, the target and the five key files is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path("")), fs::directory_iterator()), 7);
}

// --force replaces a file, never a device, FIFO, socket or directory, nor what a link leads to
// when it is one of them (/dev/stdout is such a link); with or without it, the refusal says what
// is there, and nothing is written anywhere.
void ExpectKeyFileRefused(const Scratch& scratch, const std::string& input, const std::string& path,
                          const std::string& what) {
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0) << path;
  const auto entries = [&]() {
    return std::distance(fs::directory_iterator(scratch.Path("")), fs::directory_iterator());
  };
  const auto entries_before = entries();
  for (const bool force : {false, true}) {
    std::vector<std::string> arguments = {"--key-out", path, input};
    if (force) arguments.insert(arguments.begin(), "--force");
    const ProgramRun run = FindKey(arguments);
    EXPECT_EQ(run.status, 1) << what << (force ? ", forced" : "");
    EXPECT_EQ(run.err, "blowpipe-findkey: " + path + ": not written: " + what +
                           " (--force replaces only a regular file, or a symbolic link to one or "
                           "to nothing)\n")
        << (force ? "forced" : "");
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << what;
    EXPECT_EQ(after.st_ino, before.st_ino) << what;
    EXPECT_EQ(after.st_mode, before.st_mode) << what;
    EXPECT_EQ(entries(), entries_before) << what << ": a file was left behind";
  }
}

TEST(FindKeyProgramTest, ForceReplacesNothingButAFile) {
  Scratch scratch;
  const std::string input = scratch.Write("clear.bin", Encrypt(kEnglishText, 0x62));
  const std::string fifo = scratch.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = scratch.Path("directory");
  fs::create_directory(directory);
  const std::string socket_path = scratch.Path("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string name;
    std::string leads_to;  // "": not a link
    std::string what;
  } cases[] = {
      {"fifo", "", "a FIFO"},
      {"directory", "", "a directory"},
      {"socket", "", "a socket"},
      {"to-fifo", fifo, "a symbolic link to a FIFO"},
      {"to-directory", directory, "a symbolic link to a directory"},
      {"to-null", "/dev/null", "a symbolic link to a character device"},
      // The program's own standard output, a pipe here, as /dev/stdout leads to it.
      {"to-stdout", "/proc/self/fd/1", "a symbolic link to a FIFO"},
  };
  for (const auto& c : cases) {
    const std::string path = scratch.Path(c.name);
    if (!c.leads_to.empty()) fs::create_symlink(c.leads_to, path);
    ExpectKeyFileRefused(scratch, input, path, c.what);
  }
  close(listener);
}

TEST(FindKeyProgramTest, ForceReplacesNoDeviceNode) {
  Scratch scratch;
  const std::string input = scratch.Write("clear.bin", Encrypt(kEnglishText, 0x63));
  const std::string node = scratch.Path("null");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (mknod needs CAP_MKNOD): "
                 << std::strerror(errno);
  }
  ExpectKeyFileRefused(scratch, input, node, "a character device");
}

// blowpipe-findkey run with `setup`'s standard input and output and its standard error
// captured, for the runs that a pipe on every descriptor cannot show.
ProcessResult RunFindKeyProcess(ProcessSetup setup, const std::vector<std::string>& arguments) {
  setup.argv = {BLOWPIPE_FINDKEY_PROGRAM};
  setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
  setup.capture_error_output = true;
  ProcessResult result = RunProcess(setup);
  result.error_output = WithoutFileTypeNotice(result.error_output);
  return result;
}

// Without a FILE on a terminal, the run says that it reads standard input and how to give it a
// file; with a FILE, or with input that is no terminal, it says nothing of it.
TEST(FindKeyProgramTest, SaysThatItReadsTheTerminal) {
  if (!CanWatchChildren()) GTEST_SKIP() << "cannot watch the child wait in read()";
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/ptmx to make a pty";
  const std::string notice =
      "blowpipe-findkey: reading standard input, a terminal (end it with Ctrl-D); to examine a "
      "file: blowpipe-findkey FILE\n";
  ProcessSetup setup;
  setup.environment = CurrentEnvironment();
  setup.input = StdinSetup::PtyHangUp({});
  const ProcessResult waiting = RunFindKeyProcess(setup, {"--no-magic"});
  EXPECT_TRUE(waiting.error_output.starts_with(notice)) << waiting.error_output;
  setup.input = StdinSetup::Pipe(Bytes{});
  const ProcessResult piped = RunFindKeyProcess(setup, {"--no-magic"});
  EXPECT_EQ(piped.error_output.find("a terminal"), std::string::npos) << piped.error_output;
}

// The key file never replaces a file the run reads or writes, by its name, a hard link or a
// symbolic link either way: --force would otherwise put the key where the only copy of the
// ciphertext was. Refused like any key file that cannot be written, with or without --force,
// and nothing is changed.
TEST(FindKeyProgramTest, KeyFileReplacesNoFileOfTheRun) {
  Scratch scratch;
  const std::string ciphertext = Encrypt(kEnglishText, 0x65);
  const std::string note = scratch.Path("note.bin");
  const std::string other = scratch.Path("other.bin");
  const std::string hard = scratch.Path("hard.bin");
  const std::string link = scratch.Path("link.bin");
  const std::string known = scratch.Path("known.txt");
  const std::string reports = scratch.Path("reports.txt");
  const struct {
    std::string name;
    std::vector<std::string> arguments;
    std::string key_out;
    std::string what;
    bool note_on_input = false;    // standard input reads note.bin
    bool reports_to_file = false;  // standard output writes reports.txt
  } cases[] = {
      {"its own input", {note}, note, "the input " + note},
      {"a hard link to the input", {note}, hard, "the input " + note},
      {"a symbolic link to the input", {note}, link, "the input " + note},
      {"the input through a symbolic link", {link}, note, "the input " + link},
      {"the second input", {note, other}, other, "the input " + other},
      {"standard input", {"-"}, note, "standard input", true},
      {"the known plaintext's file",
       {"--known-file=" + known, note},
       known,
       "the known plaintext's file " + known},
      {"standard output", {note}, reports, "standard output", false, true},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(c.name + (force ? ", forced" : ""));
      fs::remove_all(scratch.Path(""));
      fs::create_directory(scratch.Path(""));
      scratch.Write("note.bin", ciphertext);
      scratch.Write("other.bin", Encrypt(kGermanText, 0x65));
      scratch.Write("known.txt", std::string(kEnglishText).substr(0, 12));
      scratch.Write("reports.txt", "");
      fs::create_hard_link(note, hard);
      fs::create_symlink(note, link);
      struct stat before {};
      ASSERT_EQ(lstat(c.key_out.c_str(), &before), 0);
      ProcessSetup setup;
      if (c.note_on_input) setup.input = StdinSetup::Path(note);
      if (c.reports_to_file) setup.output = StdoutSetup::Path(reports);
      std::vector<std::string> arguments = {"--no-magic", "--key-out", c.key_out};
      if (force) arguments.push_back("--force");
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const ProcessResult run = RunFindKeyProcess(setup, arguments);
      EXPECT_EQ(run.exit_status, 1) << run.Describe();
      EXPECT_TRUE(run.error_output.ends_with("blowpipe-findkey: " + c.key_out +
                                             ": not written: it is the same file as " + c.what +
                                             "\n"))
          << run.error_output;
      struct stat after {};
      ASSERT_EQ(lstat(c.key_out.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(Scratch::Read(note), ciphertext);
      EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path("")), fs::directory_iterator()),
                6)
          << "a file was left behind";
      if (c.reports_to_file) {
        EXPECT_TRUE(Scratch::Read(reports).starts_with(note + ": key 6500000000000000"));
      }
    }
  }
}

// Runs of blowpipe-findkey under strace, which shows the calls that write the key file or
// holds one of them up.
class FindKeyTracedTest : public testing::Test {
 protected:
  void SetUp() override {
    strace_ = FindProgram("strace");
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed: it watches the key file";
    const ProcessResult probe = Traced({"-e", "trace=none"}, {"--version"});
    if (probe.exit_status != 0) {
      GTEST_SKIP() << "strace cannot trace here (no ptrace?): " << probe.error_output;
    }
  }

  // blowpipe-findkey with `arguments` under strace with `options`, its trace in trace_.
  ProcessResult Traced(const std::vector<std::string>& options,
                       const std::vector<std::string>& arguments) const {
    ProcessSetup setup;
    setup.wrapper = {strace_, "-f", "-o", trace_};
    setup.wrapper.insert(setup.wrapper.end(), options.begin(), options.end());
    setup.wrapper.push_back("--");
    setup.environment = CurrentEnvironment();
    if (kBuiltWithSanitizer) {
      // The leak checker stops the world with ptrace, which a traced process cannot.
      const char* now = std::getenv("ASAN_OPTIONS");
      SetVariable(setup.environment, "ASAN_OPTIONS",
                  std::string(now != nullptr ? now : "") + ":detect_leaks=0");
    }
    return RunFindKeyProcess(setup, arguments);
  }

  std::vector<std::string> TraceLines() const { return Lines(Scratch::Read(trace_)); }

  Scratch scratch_;
  std::string strace_;
  const std::string trace_ = scratch_.Path("trace");
};

// The index of the first of `lines` from `from` on that holds every one of `parts`, or
// lines.size().
std::size_t FindLine(const std::vector<std::string>& lines, std::size_t from,
                     const std::vector<std::string>& parts) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
          return lines[i].find(part) != std::string::npos;
        })) {
      return i;
    }
  }
  return lines.size();
}

// The index of the fsync, before its close, of the descriptor that the first openat from `from`
// on of a path that holds `path` returned, or lines.size(). strace -y would name the
// descriptors' files, but not those of a program that has made itself non-dumpable, as
// blowpipe-findkey does, to a tracer without CAP_SYS_PTRACE.
std::size_t FindFlush(const std::vector<std::string>& lines, std::size_t from,
                      const std::string& path) {
  const std::size_t opened = FindLine(lines, from, {"openat(", path});
  if (opened == lines.size()) return opened;
  const std::size_t equals = lines[opened].rfind("= ");
  if (equals == std::string::npos) return lines.size();
  const std::string fd = lines[opened].substr(equals + 2);
  for (std::size_t i = opened + 1; i < lines.size(); ++i) {
    if (lines[i].find("close(" + fd + ")") != std::string::npos) break;
    if (lines[i].find("fsync(" + fd + ")") != std::string::npos &&
        lines[i].find("= 0") != std::string::npos) {
      return i;
    }
  }
  return lines.size();
}

// The key file is on the disk before its name is: its own flush comes before it is in place
// (created, or renamed over the old one), and its directory's after.
TEST_F(FindKeyTracedTest, KeyFileIsFlushedBeforeItsNameIsInPlace) {
  const std::string input = scratch_.Write("clear.bin", Encrypt(kEnglishText, 0x67));
  const std::string key_file = scratch_.Path("key.hex");
  const std::string directory = fs::path(key_file).parent_path().string();
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "replaced" : "created");
    if (force) scratch_.Write("key.hex", "old\n");
    std::vector<std::string> arguments = {"--no-magic", "--key-out", key_file, input};
    if (force) arguments.insert(arguments.begin(), "--force");
    const ProcessResult run =
        Traced({"-e", "trace=openat,close,fsync,rename,renameat,renameat2"}, arguments);
    ASSERT_EQ(run.exit_status, 0) << run.Describe() << run.error_output;
    ASSERT_EQ(Scratch::Read(key_file), "6700000000000000\n");
    const std::vector<std::string> lines = TraceLines();
    // Created in place, the file is flushed under its own name; replacing, under the new
    // file's, which is then renamed.
    const std::string written =
        force ? "\"" + directory + "/.blowpipe-findkey-" : "\"" + key_file + "\"";
    const std::size_t flushed = FindFlush(lines, 0, written);
    ASSERT_LT(flushed, lines.size()) << "the key file is not flushed:\n" << Scratch::Read(trace_);
    std::size_t in_place = flushed;
    if (force) {
      in_place = FindLine(lines, flushed, {"rename", "\"" + key_file + "\"", "= 0"});
      ASSERT_LT(in_place, lines.size()) << "not renamed after the flush:\n"
                                        << Scratch::Read(trace_);
    }
    EXPECT_LT(FindFlush(lines, in_place, "\"" + directory + "\""), lines.size())
        << "the directory is not flushed after:\n"
        << Scratch::Read(trace_);
  }
}

// What --force replaces is judged before the key is written and again before the rename: a file
// put there or replaced meanwhile is refused and kept. strace holds the key file's flush up while
// the test changes the target.
TEST_F(FindKeyTracedTest, ForceRefusesATargetThatChangedMeanwhile) {
  const std::string input = scratch_.Write("clear.bin", Encrypt(kEnglishText, 0x68));
  const std::string key_file = scratch_.Path("key.hex");
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "replaced meanwhile" : "made meanwhile");
    fs::remove(key_file);
    if (existed) scratch_.Write("key.hex", "old\n");
    std::atomic<bool> finished{false};
    std::atomic<bool> changed{false};
    std::thread changer([&]() {
      while (!finished.load()) {
        for (const auto& entry : fs::directory_iterator(scratch_.Path(""))) {
          if (!entry.path().filename().string().starts_with(".blowpipe-findkey-")) continue;
          // A new file renamed over the target, as an editor saves one.
          scratch_.Write("changed.hex", "changed\n");
          fs::rename(scratch_.Path("changed.hex"), key_file);
          changed = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const ProcessResult run =
        Traced({"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=500000:when=1"},
               {"--no-magic", "--force", "--key-out", key_file, input});
    finished = true;
    changer.join();
    ASSERT_TRUE(changed.load()) << "no new key file was seen: " << run.Describe();
    EXPECT_EQ(run.exit_status, 1) << run.Describe();
    EXPECT_TRUE(run.error_output.ends_with("blowpipe-findkey: " + key_file +
                                           ": not written: it changed while the key was written\n"))
        << run.error_output;
    EXPECT_EQ(Scratch::Read(key_file), "changed\n");
    for (const auto& entry : fs::directory_iterator(scratch_.Path(""))) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".blowpipe-findkey-"))
          << entry.path() << " was left behind";
    }
  }
}

// --key-out - writes the key alone to standard output, for a key file that never touches a
// disk (BLOWPIPE_KEY_FILE=<(blowpipe-findkey --key-out - x.bin)); the reports go to standard
// error, and nothing goes to standard output without a clear key.
TEST(FindKeyProgramTest, KeyToStandardOutput) {
  const std::string input = Encrypt(kGermanText, 0x64);
  const ProgramRun lines = FindKey({"--key-out", "-"}, input);
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, "6400000000000000\n");
  EXPECT_EQ(lines.err.rfind("-: key 6400000000000000, clear by ", 0), 0u) << lines.err;
  const ProgramRun json = FindKey({"-o-", "--json"}, input);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "6400000000000000\n");
  EXPECT_EQ(json.err.rfind("{\"file\":\"-\",", 0), 0u) << json.err;
  const ProgramRun unclear = FindKey({"--key-out=-"}, Encrypt(RandomText(4096, 5), 0x64));
  EXPECT_EQ(unclear.status, 1);
  EXPECT_EQ(unclear.out, "");
  const std::string refusal = "blowpipe-findkey: standard output: not written: no clear key\n";
  EXPECT_TRUE(unclear.err.ends_with(refusal)) << unclear.err;
}

// A report that cannot be written ends the run there: one diagnostic, status 1, no further
// input searched and no key file, which would stand for reports the user never saw. The key
// alone on a full standard output fails the same way.
TEST(FindKeyProgramTest, FailedWriteToStandardOutputEndsTheRun) {
  Scratch scratch;
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back(scratch.Write("input" + std::to_string(i), Encrypt(kEnglishText, 0x66)));
  }
  const std::string key_file = scratch.Path("key.hex");
  const std::string full = "blowpipe-findkey: standard output: No space left on device\n";
  const struct {
    std::string name;
    std::vector<std::string> arguments;
    std::string err_start;  // what comes before the diagnostic
  } cases[] = {
      {"reports, on threads", {"--key-out", key_file, "--jobs=3"}, ""},
      {"reports, on one thread", {"--key-out", key_file, "--jobs=1"}, ""},
      {"the key alone", {"--key-out", "-", inputs[0]}, inputs[0] + ": key 6600000000000000, "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--no-magic"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.arguments[1] != "-") arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    ProcessSetup setup;
    setup.output = StdoutSetup::Path("/dev/full");
    const ProcessResult run = RunFindKeyProcess(setup, arguments);
    EXPECT_EQ(run.exit_status, 1) << c.name << ": " << run.Describe();
    EXPECT_TRUE(run.error_output.starts_with(c.err_start) && run.error_output.ends_with(full) &&
                run.error_output.find(full) + full.size() == run.error_output.size())
        << c.name << ": " << run.error_output;
    EXPECT_FALSE(fs::exists(key_file)) << c.name;
  }
}

TEST(FindKeyProgramTest, KnownPlaintextOptions) {
  Scratch scratch;
  const std::string content = RandomText(16, 21);
  const std::string input = scratch.Write("random.bin", Encrypt(content, 0x71));
  std::string hex;
  for (int i = 0; i < 6; ++i) hex += KeyOf(static_cast<std::uint8_t>(content[i])).substr(0, 2);
  const std::string known_file = scratch.Write("known", content.substr(0, 6));
  const std::string wrong_file = scratch.Write("wrong", "nothing like it");
  EXPECT_EQ(FindKey({input}).status, 1) << "random content alone";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string summary;
  } cases[] = {
      {{"--known-hex=" + hex}, 0, ": key 7100000000000000, clear by "},
      {{"--known-file=" + known_file}, 0, ": key 7100000000000000, clear by "},
      {{"--known-file=" + wrong_file}, 1, ": no clear key (no key gives the known plaintext)"},
      {{"--known=nothing like it", "--known-anywhere"},
       1,
       ": no clear key (no key gives the known plaintext)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(input);
    const ProgramRun run = FindKey(arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[0] << ": " << run.err;
    EXPECT_EQ(run.out.rfind(input + c.summary, 0), 0u) << run.out;
  }
  // From standard input when the inputs are named files.
  const ProgramRun from_standard_input = FindKey({"--known-file=-", input}, content.substr(0, 6));
  EXPECT_EQ(from_standard_input.status, 0) << from_standard_input.err;
  EXPECT_EQ(from_standard_input.out.rfind(input + ": key 7100000000000000, clear by ", 0), 0u)
      << from_standard_input.out;
  const ProgramRun missing = FindKey({"--known-file=" + scratch.Path("absent"), input});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "blowpipe-findkey: " + scratch.Path("absent") + ": No such file or directory\n");
  EXPECT_EQ(missing.out, "");
}

TEST(FindKeyProgramTest, BytesSetsTheStartExamined) {
  const std::string input = Encrypt(kEnglishText, 0x81);
  const ProgramRun few = FindKey({"--bytes=3", "--json"}, input);
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.out.find("\"bytes\":3,\"clear\":false"), std::string::npos) << few.out;
  const ProgramRun all = FindKey({"--json"}, input);
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("\"bytes\":" + std::to_string(input.size()) + ",\"clear\":true"),
            std::string::npos)
      << all.out;
}

// 512 bytes of ciphertext before text: the report gives the byte the ciphertext ends at or
// before, and the --bytes that finds the key clear, which then does.
TEST(FindKeyProgramTest, CiphertextBeforeTextNamesTheBytesThatFindTheKey) {
  const std::string input =
      Encrypt(std::string(kEnglishText).substr(0, 512), 0x5A) + std::string(kEnglishText);
  const ProgramRun joined = FindKey({"--no-magic"}, input);
  EXPECT_EQ(joined.status, 1);
  const std::string ends = "ciphertext ends at or before byte ";
  const std::size_t at = joined.out.find(ends);
  ASSERT_NE(at, std::string::npos) << joined.out;
  const std::string bytes =
      joined.out.substr(at + ends.size(), joined.out.find(',', at) - at - ends.size());
  EXPECT_GE(std::stoul(bytes), 512u);
  EXPECT_NE(joined.out.find("key " + KeyOf(0x5A) + " is clear by "), std::string::npos)
      << joined.out;
  EXPECT_NE(joined.out.find(": --bytes " + bytes + " finds it)\n"), std::string::npos)
      << joined.out;
  const ProgramRun part = FindKey({"--no-magic", "--bytes=" + bytes}, input);
  EXPECT_EQ(part.status, 0);
  EXPECT_EQ(part.out.rfind("-: key " + KeyOf(0x5A) + ", clear by ", 0), 0u) << part.out;
}

TEST(FindKeyProgramTest, StatsGoToStandardError) {
  const ProgramRun run = FindKey({"--stats", "--no-magic"}, Encrypt(kShortMessage, 0x91));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.err.rfind("blowpipe-findkey: stats: 1 inputs, 41 bytes examined, 256 keys screened, ", 0),
      0u)
      << run.err;
  EXPECT_NE(run.err.find(" 0 libmagic calls"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("  ASCII text  "), std::string::npos) << run.out;
}

// Memory that runs out, on a worker thread or the main one, ends the run with a diagnostic and
// status 1 after the whole reports of the inputs before; no signal ends the program. The large
// inputs cannot be searched in the limit at all; the others may be, with fewer threads than
// asked for when their stacks do not fit.
TEST(FindKeyProgramTest, MemoryExhaustionEndsTheRunWithADiagnostic) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::size_t kMiB = 1024 * 1024;
  Scratch scratch;
  std::string text;
  while (text.size() < 16 * kMiB) text += kEnglishText;
  text.resize(16 * kMiB);
  const std::string large = scratch.Write("large.bin", Encrypt(text, 0x3C));
  text.resize(2 * kMiB);
  const std::string medium = scratch.Write("medium.bin", Encrypt(text, 0x3D));
  const std::vector<std::string> large_inputs(2, large);
  const std::vector<std::string> medium_inputs(8, medium);
  const struct {
    std::vector<std::string> inputs;
    std::string options;
    rlim_t limit_mib;
    bool must_run_out;
  } cases[] = {
      {large_inputs, "-j1", 48, true},    {large_inputs, "-j2", 64, true},
      {large_inputs, "-j8", 64, true},    {medium_inputs, "-j8", 64, false},
      {medium_inputs, "-j8", 128, false}, {medium_inputs, "-j8", 192, false},
      {medium_inputs, "-j1", 64, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.options + " under " + std::to_string(c.limit_mib) + " MiB, " +
                             std::to_string(c.inputs.size()) + " inputs";
    std::vector<std::string> arguments = {"--no-magic", c.options, "--bytes=16M"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    const ProgramRun run = FindKey(arguments, "", c.limit_mib * kMiB);
    ASSERT_EQ(run.signal, 0) << name << ": killed by signal " << run.signal << "\n" << run.err;
    const bool ran_out = run.err.find("blowpipe-findkey: memory exhausted\n") != std::string::npos;
    if (c.must_run_out) {
      EXPECT_TRUE(ran_out) << name << ": " << run.err;
    }
    EXPECT_EQ(run.status, ran_out ? 1 : 0) << name << ": " << run.err;
    // Two lines for each input reported, in order, all of them unless memory ran out.
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines.size() % 2, 0u) << name << ": " << run.out;
    EXPECT_TRUE(ran_out ? lines.size() < 2 * c.inputs.size() : lines.size() == 2 * c.inputs.size())
        << name << ": " << run.out;
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
      EXPECT_EQ(lines[i].rfind(c.inputs[i / 2] + ": key ", 0), 0u) << name << ": " << lines[i];
    }
  }
}

// The manual page documents every option the program takes. (Every page in man/ is rendered
// without warnings by the manual page tests.)
TEST(FindKeyProgramTest, ManualPageDocumentsEveryOption) {
  const std::string page =
      Scratch::Read(std::string(BLOWPIPE_SOURCE_DIR) + "/man/blowpipe-findkey.1.in");
  ASSERT_FALSE(page.empty());
  for (const OptionDefinition& option : findkey::OptionDefinitions()) {
    std::string escaped = "\\-\\-";
    for (const char c : option.long_name) {
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(page.find(escaped), std::string::npos)
        << "--" << option.long_name << " is not documented";
  }
}

}  // namespace
}  // namespace blowpipe::test
