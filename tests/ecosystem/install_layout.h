// What an install of this tree holds, shared by the install and the package tests.
#pragma once

#include <set>
#include <string>

namespace blowpipe::test {

// The path of every file and symbolic link an install puts under its prefix, relative to it:
// the programs, the library, the public headers of include/blowpipe/ (and no other), the CMake
// package, blowpipe.pc and every manual page of man/.
std::set<std::string> ExpectedInstallTree();

// The tools the install tests start (cmake, pkg-config, a compiler) get the environment of this
// process without a job server of a make that runs the tests and without the caller's prefix
// paths or staging directory.
struct CommandOptions;
CommandOptions ToolOptions(const std::string& directory = "");

}  // namespace blowpipe::test
