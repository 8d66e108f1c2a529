// What an install of this tree holds.
#include "tests/ecosystem/install_layout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "tests/ecosystem/command.h"

namespace blowpipe::test {
namespace {

std::vector<std::string> FilesIn(const std::string& directory, const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.push_back(name);
  }
  return names;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::set<std::string> ExpectedInstallTree() {
  const std::string source = BLOWPIPE_SOURCE_DIR;
  const std::string bin = BLOWPIPE_INSTALL_BINDIR;
  const std::string lib = BLOWPIPE_INSTALL_LIBDIR;
  const std::string include = BLOWPIPE_INSTALL_INCLUDEDIR;
  std::set<std::string> tree = {
      bin + "/blowpipe",
      bin + "/blowpipe-encrypt",
      bin + "/blowpipe-findkey",
      lib + "/pkgconfig/blowpipe.pc",
      lib + "/cmake/blowpipe/blowpipe-config.cmake",
      lib + "/cmake/blowpipe/blowpipe-config-version.cmake",
      lib + "/cmake/blowpipe/blowpipe-targets.cmake",
      lib + "/cmake/blowpipe/blowpipe-targets-" + Lower(BLOWPIPE_BUILD_TYPE) + ".cmake",
  };
  for (const std::string& header : FilesIn(source + "/include/blowpipe", ".h")) {
    tree.insert(include + "/blowpipe/" + header);
  }
  // Each page in the section its name ends with.
  for (const std::string& page_source : FilesIn(source + "/man", ".in")) {
    const std::string page = page_source.substr(0, page_source.size() - 3);
    const std::string section = page.substr(page.rfind('.') + 1);
    tree.insert(std::string(BLOWPIPE_INSTALL_MANDIR) + "/man" + section + "/" + page +
                (BLOWPIPE_MAN_COMPRESSED ? ".gz" : ""));
  }
  if (BLOWPIPE_SHARED_LIBRARY) {
    tree.insert(lib + "/libblowpipe.so");
    tree.insert(lib + "/libblowpipe.so." BLOWPIPE_SOVERSION_TEXT);
    tree.insert(lib + "/libblowpipe.so." BLOWPIPE_VERSION_TEXT);
  } else {
    tree.insert(lib + "/libblowpipe.a");
  }
  return tree;
}

CommandOptions ToolOptions(const std::string& directory) {
  CommandOptions options;
  options.directory = directory;
  for (const char* name :
       {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "DESTDIR", "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH"}) {
    options.environment.emplace_back(name, std::nullopt);
  }
  return options;
}

}  // namespace blowpipe::test
