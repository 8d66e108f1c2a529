// The tools' command-line conventions.
#include "platform/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <blowpipe/version.h>

#include "platform/error_text.h"
#include "platform/fd_io.h"

namespace blowpipe {
namespace {

// Turns a tool's arguments into options and operands, and prints the single-line diagnostics, help
// and version text the tool answers with. Tool::ParseCommandLine drops the program name and hands
// the rest to ParseArguments, which looks each option up in these two standard entries or in the
// tool's own table and appends what it finds to the caller's CommandLine. An error comes back as
// text and becomes a usage error; a help or version request ends the parse early and is answered
// on standard output. Diagnostics are assembled in a Line on the stack and go to standard error.
constexpr OptionDefinition kStandardOptions[] = {
    {kHelpOption, "help"},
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
    // One byte is held back for the line feed, so used_ never passes 4095 here. With 4090 bytes
    // used, a 10-byte piece is cut to 4096 - 1 - 4090 = 5, and later pieces add nothing.
    const std::size_t count = std::min(piece.size(), sizeof text_ - 1 - used_);
    std::memcpy(text_ + used_, piece.data(), count);
    used_ += count;
  }

  char text_[4096];
  std::size_t used_ = 0;
};

// The standard table is searched first, so a tool's own entry cannot take over --help or
// --version. Only the whole name matches, not a prefix. The result points into one of the tables.
const OptionDefinition* FindLong(std::string_view name,
                                 std::span<const OptionDefinition> options) noexcept {
  for (std::span<const OptionDefinition> table :
       {std::span<const OptionDefinition>(kStandardOptions), options}) {
    for (const OptionDefinition& option : table) {
      // The empty check matters for an argument such as "--=x", whose name part is empty: it must
      // not match an option that has no long name.
      if (!option.long_name.empty() && option.long_name == name) return &option;
    }
  }
  return nullptr;
}

// The standard options have no short names, so the tool's own table is enough.
const OptionDefinition* FindShort(char name, std::span<const OptionDefinition> options) noexcept {
  for (const OptionDefinition& option : options) {
    if (option.short_name != '\0' && option.short_name == name) return &option;
  }
  return nullptr;
}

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

}  // namespace

// Appends to `line` without clearing it; after an error it still holds the entries that came
// before the refused one.
std::optional<std::string> ParseArguments(std::span<const char* const> arguments,
                                          std::span<const OptionDefinition> options,
                                          CommandLine& line) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      line.operands.insert(line.operands.end(), arguments.begin() + i + 1, arguments.end());
      return std::nullopt;
    }
    // A lone "-" and an empty argument are operands too. The size test also keeps argument[0] from
    // being read when there is none.
    if (argument.size() < 2 || argument[0] != '-') {
      line.operands.push_back(argument);
      continue;
    }

    if (argument.starts_with("--")) {
      const std::string_view body = argument.substr(2);
      const std::size_t equals = body.find('=');
      // Without '=', `equals` is npos and the whole body is the name. Only the first '=' splits:
      // "--key=a=b" gives the name "key" and the value "a=b".
      const std::string_view name = body.substr(0, equals);
      const OptionDefinition* option = FindLong(name, options);
      if (option == nullptr) return Words({"unrecognized option '", argument, "'"});
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!option->takes_argument) {
          return Words({"option '--", name, "' doesn't allow an argument"});
        }
        value = body.substr(equals + 1);
      } else if (option->takes_argument) {
        if (i + 1 == arguments.size()) {
          return Words({"option '", argument, "' requires an argument"});
        }
        // The next argument is taken whatever it looks like, even "--" or one starting with '-',
        // and the increment keeps the outer loop from parsing it again.
        value = arguments[++i];
      }
      line.options.push_back({option->id, value});
      if (EndsParsing(option->id)) return std::nullopt;
      continue;
    }

    // A cluster of short options; one that takes an argument takes the rest of the cluster, or
    // the next argument when it ends the cluster.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const OptionDefinition* option = FindShort(argument[at], options);
      if (option == nullptr) return Words({"invalid option -- '", argument.substr(at, 1), "'"});
      std::string_view value;
      if (option->takes_argument) {
        if (at + 1 < argument.size()) {
          // If k takes an argument, "-kFILE" gives "FILE" and "-k=FILE" gives "=FILE", since '='
          // has no special meaning here.
          value = argument.substr(at + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          return Words({"option requires an argument -- '", argument.substr(at, 1), "'"});
        }
        // The rest of the cluster was the value or there was none, so this ends the inner loop
        // once the option is recorded.
        at = argument.size();
      }
      line.options.push_back({option->id, value});
      if (EndsParsing(option->id)) return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<int> Tool::ParseCommandLine(int argc, const char* const* argv,
                                          std::span<const OptionDefinition> options,
                                          CommandLine& line) const {
  // With argc 0 this is an empty span at argv itself, so the pointer never moves past the array's
  // start.
  const std::span<const char* const> arguments(argv + std::min(argc, 1),
                                               static_cast<std::size_t>(std::max(argc - 1, 0)));
  if (const std::optional<std::string> error = ParseArguments(arguments, options, line)) {
    return UsageError(*error);
  }
  // Parsing returns right after recording a help or version option, so looking at the last entry
  // is enough.
  if (line.options.empty() || !EndsParsing(line.options.back().id)) return std::nullopt;

  bool written;
  if (line.options.back().id == kHelpOption) {
    written = WriteAll(STDOUT_FILENO, usage_.data(), usage_.size());
  } else {
    written = Line{name_, " (blowpipe) ", Version()}.WriteTo(STDOUT_FILENO);
  }
  if (written) return 0;
  // Saved at once, before a later call can change errno.
  const int error = errno;
  char room[kErrorTextBytes];
  return Fail("standard output", ErrorText(error, room));
}

int Tool::UsageError(std::string_view message) const noexcept {
  // The result of the write is ignored: the exit status stays the same whether or not the message
  // got out.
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
