// What an install of this tree holds.
#include "tests/ecosystem/install_layout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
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

InstallLayout ThisTreeLayout() {
  return {BLOWPIPE_INSTALL_BINDIR, BLOWPIPE_INSTALL_LIBDIR, BLOWPIPE_INSTALL_INCLUDEDIR,
          BLOWPIPE_INSTALL_MANDIR, BLOWPIPE_BUILD_TYPE,     BLOWPIPE_SHARED_LIBRARY,
          BLOWPIPE_MAN_COMPRESSED};
}

namespace {

// GNUInstallDirs caches an empty MANDIR and DATAROOTDIR, which then stand for share/man.
std::string ManualDirectory(const std::string& build_dir) {
  const std::string mandir = CacheValue(build_dir, "CMAKE_INSTALL_MANDIR");
  if (!mandir.empty()) return mandir;
  const std::string datarootdir = CacheValue(build_dir, "CMAKE_INSTALL_DATAROOTDIR");
  return (datarootdir.empty() ? std::string("share") : datarootdir) + "/man";
}

}  // namespace

InstallLayout LayoutOfTree(const std::string& build_dir) {
  const auto is_true = [](const std::string& value) {
    const std::string lower = Lower(value);
    return !(lower.empty() || lower == "off" || lower == "0" || lower == "false" || lower == "no" ||
             lower == "<not set>" || lower.ends_with("notfound"));
  };
  return {CacheValue(build_dir, "CMAKE_INSTALL_BINDIR"),
          CacheValue(build_dir, "CMAKE_INSTALL_LIBDIR"),
          CacheValue(build_dir, "CMAKE_INSTALL_INCLUDEDIR"),
          ManualDirectory(build_dir),
          CacheValue(build_dir, "CMAKE_BUILD_TYPE"),
          is_true(CacheValue(build_dir, "BUILD_SHARED_LIBS")),
          is_true(CacheValue(build_dir, "BLOWPIPE_GZIP"))};
}

std::string CacheValue(const std::string& build_dir, const std::string& name) {
  std::istringstream lines(ReadText(build_dir + "/CMakeCache.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + ":")) return line.substr(line.find('=') + 1);
  }
  return "<not set>";
}

std::set<std::string> ExpectedInstallTree(const InstallLayout& layout) {
  const std::string source = BLOWPIPE_SOURCE_DIR;
  const std::string& bin = layout.bindir;
  const std::string& lib = layout.libdir;
  const std::string& include = layout.includedir;
  std::set<std::string> tree = {
      bin + "/blowpipe",
      bin + "/blowpipe-encrypt",
      bin + "/blowpipe-findkey",
      lib + "/pkgconfig/blowpipe.pc",
      lib + "/cmake/blowpipe/blowpipe-config.cmake",
      lib + "/cmake/blowpipe/blowpipe-config-version.cmake",
      lib + "/cmake/blowpipe/blowpipe-targets.cmake",
      lib + "/cmake/blowpipe/blowpipe-targets-" + Lower(layout.build_type) + ".cmake",
  };
  for (const std::string& header : FilesIn(source + "/include/blowpipe", ".h")) {
    tree.insert(include + "/blowpipe/" + header);
  }
  // Each page in the section its name ends with.
  for (const std::string& page_source : FilesIn(source + "/man", ".in")) {
    const std::string page = page_source.substr(0, page_source.size() - 3);
    const std::string section = page.substr(page.rfind('.') + 1);
    tree.insert(layout.mandir + "/man" + section + "/" + page +
                (layout.man_compressed ? ".gz" : ""));
  }
  // The completions of the programs with options, in the share/ that holds man/.
  const std::string share = layout.mandir.substr(0, layout.mandir.rfind('/'));
  for (const std::string& program : FilesIn(source + "/completion", "")) {
    tree.insert(share + "/bash-completion/completions/" + program);
  }
  if (layout.shared_library) {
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
