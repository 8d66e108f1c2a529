// The tools' command-line conventions.
#include "program_support/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include <blowpipe/version.h>

#include "crypto/kernels.h"
#include "program_support/error_text.h"
#include "program_support/fd_io.h"

namespace blowpipe {
namespace {

constexpr OptionDefinition kStandardOptions[] = {
    {kHelpOption, "help", 'h'},
    {kVersionOption, "version"},
};

// One line in a fixed buffer. What does not fit is cut, but the line feed always ends it.
class Line {
 public:
  Line(std::initializer_list<std::string_view> pieces) noexcept {
    for (std::string_view piece : pieces) Append(piece);
    text_[used_++] = '\n';
  }
  bool WriteTo(int fd) const noexcept { return WriteAll(fd, text_, used_); }

 private:
  void Append(std::string_view piece) noexcept {
    const std::size_t count = std::min(piece.size(), sizeof text_ - 1 - used_);
    std::memcpy(text_ + used_, piece.data(), count);
    used_ += count;
  }

  char text_[4096];
  std::size_t used_ = 0;
};

bool EndsParsing(int id) noexcept {
  return id == kHelpOption || id == kVersionOption;
}

// The words of a usage error, in one string. Built by appending: GCC 12 at -O3 warns falsely
// (-Wrestrict) about chains of string operator+.
std::string Words(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// getopt_long returns a long option as kLongBase + its index in the table, above every byte a
// short option can be, so that the two never meet whatever ids a tool gives its options.
constexpr int kLongBase = 256;
// What getopt_long returns for an operand, as an optstring beginning with '-' asks: operands
// then come in their place among the options, and parsing can stop anywhere.
constexpr int kOperand = 1;

// The tables getopt_long reads, made from the definitions.
class GetoptTables {
 public:
  explicit GetoptTables(std::span<const OptionDefinition> options) {
    // '-': operands in order; ':': a missing argument is told apart from an unknown option.
    short_names_ = "-:";
    for (std::span<const OptionDefinition> table :
         {std::span<const OptionDefinition>(kStandardOptions), options}) {
      for (const OptionDefinition& option : table) {
        if (!option.long_name.empty()) {
          names_.emplace_back(option.long_name);
          long_definitions_.push_back(&option);
        }
        if (option.short_name != '\0') {
          short_names_ += option.short_name;
          if (option.takes_argument) short_names_ += ':';
        }
      }
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      long_options_.push_back(
          {names_[i].c_str(),
           long_definitions_[i]->takes_argument ? required_argument : no_argument, nullptr,
           kLongBase + static_cast<int>(i)});
    }
    long_options_.push_back({nullptr, 0, nullptr, 0});
  }

  const char* ShortNames() const noexcept { return short_names_.c_str(); }
  const option* LongOptions() const noexcept { return long_options_.data(); }
  // The definition behind what getopt_long returned or put in optopt, nullptr for none.
  const OptionDefinition* Long(int code) const noexcept {
    const int index = code - kLongBase;
    return index >= 0 && static_cast<std::size_t>(index) < long_definitions_.size()
               ? long_definitions_[static_cast<std::size_t>(index)]
               : nullptr;
  }
  // The long names that start with `prefix`, as getopt_long lists them when it is ambiguous.
  std::string Possibilities(std::string_view prefix) const {
    std::string list;
    std::size_t count = 0;
    for (const std::string& name : names_) {
      if (!name.starts_with(prefix)) continue;
      list.append(" '--").append(name).append("'");
      ++count;
    }
    return count > 1 ? list : std::string();
  }

 private:
  std::string short_names_;
  std::vector<std::string> names_;  // zero-terminated for getopt_long
  std::vector<const OptionDefinition*> long_definitions_;
  std::vector<option> long_options_;
};

const OptionDefinition* FindShort(char name, std::span<const OptionDefinition> options) noexcept {
  for (const OptionDefinition& option : options) {
    if (option.short_name != '\0' && option.short_name == name) return &option;
  }
  return nullptr;
}

// The usage error for what getopt_long refused: `code` is what it returned ('?' or ':'),
// `optopt` what it left there, `argument` the argument it refused when that was a long option.
std::string Refusal(const GetoptTables& tables, int code, int refused, std::string_view argument) {
  const char name[] = {static_cast<char>(refused), '\0'};
  if (const OptionDefinition* option = tables.Long(refused)) {
    const std::string_view long_name = option->long_name;
    return code == ':' ? Words({"option '--", long_name, "' requires an argument"})
                       : Words({"option '--", long_name, "' doesn't allow an argument"});
  }
  if (refused != 0) {
    return code == ':' ? Words({"option requires an argument -- '", name, "'"})
                       : Words({"invalid option -- '", name, "'"});
  }
  // A long option that is no prefix of one name, or of several.
  const std::string_view typed = argument.substr(2);
  const std::string possibilities = tables.Possibilities(typed.substr(0, typed.find('=')));
  if (possibilities.empty()) return Words({"unrecognized option '", argument, "'"});
  return Words({"option '", argument, "' is ambiguous; possibilities:", possibilities});
}

// The --version text, the kernels in lines of their own after the first, so that a script that
// reads the first line finds the version there. One line buffer holds it all, written at once.
Line VersionText(std::string_view name) noexcept {
  const std::array<kernels::AlgorithmKernel, 3> active = kernels::ActiveKernels();
  return Line{name,
              " (blowpipe) ",
              Version(),
              "\n",  //
              active[0].algorithm,
              ": ",
              active[0].kernel,
              "\n",  //
              active[1].algorithm,
              ": ",
              active[1].kernel,
              "\n",  //
              active[2].algorithm,
              ": ",
              active[2].kernel};
}

}  // namespace

std::optional<std::string> ParseArguments(std::span<const char* const> arguments,
                                          std::span<const OptionDefinition> options,
                                          CommandLine& line) {
  const GetoptTables tables(options);
  // getopt_long may reorder the array it is given, so it gets a copy, after a program name of
  // its own; the strings are the caller's, which it reads only.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>("blowpipe"));
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  // optind 0 makes getopt_long start afresh, forgetting any earlier parse; opterr 0 keeps its
  // own messages off standard error, since a tool's diagnostics are single lines of its own.
  optind = 0;
  opterr = 0;
  while (true) {
    const int code =
        getopt_long(argc, argv.data(), tables.ShortNames(), tables.LongOptions(), nullptr);
    if (code == -1) break;
    if (code == kOperand) {
      line.operands.emplace_back(optarg);
      continue;
    }
    if (code == '?' || code == ':') {
      // A refused long option has been consumed, so it is the argument before optind.
      const std::string_view last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
      return Refusal(tables, code, optopt, last);
    }
    const OptionDefinition* option = tables.Long(code);
    if (option == nullptr) option = FindShort(static_cast<char>(code), kStandardOptions);
    if (option == nullptr) option = FindShort(static_cast<char>(code), options);
    if (option == nullptr) return Refusal(tables, '?', code, "");
    line.options.push_back({option->id, option->takes_argument ? std::string_view(optarg) : ""});
    if (EndsParsing(option->id)) return std::nullopt;
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  return std::nullopt;
}

std::optional<int> Tool::ParseCommandLine(int argc, const char* const* argv,
                                          std::span<const OptionDefinition> options,
                                          CommandLine& line) const {
  const std::span<const char* const> arguments(argv + std::min(argc, 1),
                                               static_cast<std::size_t>(std::max(argc - 1, 0)));
  if (const std::optional<std::string> error = ParseArguments(arguments, options, line)) {
    return UsageError(*error);
  }
  if (line.options.empty() || !EndsParsing(line.options.back().id)) return std::nullopt;

  bool written;
  if (line.options.back().id == kHelpOption) {
    written = WriteAll(STDOUT_FILENO, usage_.data(), usage_.size());
  } else {
    written = VersionText(name_).WriteTo(STDOUT_FILENO);
  }
  if (written) return 0;
  const int error = errno;
  char room[kErrorTextBytes];
  return Fail("standard output", ErrorText(error, room));
}

void Tool::WarnOfUnknownKernels() const noexcept {
  try {
    for (const std::string& name : kernels::UnknownForcedNames()) {
      Line{name_, ": ", kernels::kForceVariable, ": unknown kernel '", name, "'"}.WriteTo(
          STDERR_FILENO);
    }
  } catch (const std::bad_alloc&) {
    // Without memory for the names the warning is lost; the run itself can still go on.
  }
}

int Tool::UsageError(std::string_view message) const noexcept {
  Line{name_, ": ", message}.WriteTo(STDERR_FILENO);
  Line{"Try '", name_, " --help' for more information."}.WriteTo(STDERR_FILENO);
  return kExitUsageError;
}

int Tool::Fail(std::string_view message) const noexcept {
  Line{name_, ": ", message}.WriteTo(STDERR_FILENO);
  return kExitFailure;
}

int Tool::Fail(std::string_view what, std::string_view why) const noexcept {
  Line{name_, ": ", what, ": ", why}.WriteTo(STDERR_FILENO);
  return kExitFailure;
}

}  // namespace blowpipe
