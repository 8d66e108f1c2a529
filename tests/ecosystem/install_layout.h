// What an install of a tree holds, shared by the install and the package tests.
#pragma once

#include <set>
#include <string>

namespace blowpipe::test {

// Where a configured tree installs its parts, and what shapes the list of them.
struct InstallLayout {
  std::string bindir;
  std::string libdir;
  std::string includedir;
  std::string mandir;
  std::string build_type;  // names the CMake package's per-configuration targets file
  bool shared_library = false;
  bool man_compressed = true;
};

// The layout of this test's own build tree.
InstallLayout ThisTreeLayout();
// The layout of the configured tree at `build_dir`, read from its CMakeCache.txt.
InstallLayout LayoutOfTree(const std::string& build_dir);

// The path of every file and symbolic link an install puts under its prefix, relative to it:
// the programs, the library, the public headers of include/blowpipe/ (and no other), the CMake
// package, blowpipe.pc, every manual page of man/ and every bash completion of completion/.
std::set<std::string> ExpectedInstallTree(const InstallLayout& layout = ThisTreeLayout());

// The value of `name` in the CMakeCache.txt of `build_dir`, "<not set>" if it has none.
std::string CacheValue(const std::string& build_dir, const std::string& name);

// The tools the install tests start (cmake, pkg-config, a compiler) get the environment of this
// process without a job server of a make that runs the tests and without the caller's prefix
// paths or staging directory.
struct CommandOptions;
CommandOptions ToolOptions(const std::string& directory = "");

}  // namespace blowpipe::test
