// The Debian packages that `make package` builds, as the fixture package_build built them (the
// package preset, in a tree of its own): blowpipe with the programs and their manual pages,
// libblowpipe-dev with the library and what builds against it, blowpipe-dbgsym with the
// programs' debug information; each with its documents, stripped programs whose failure reports
// still resolve, and no lintian error but the maintainer's address, nor any tag of a build
// without Debian's hardening or of an unstripped section.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"
#include "tests/ecosystem/install_layout.h"

namespace blowpipe::test {
namespace {

namespace fs = std::filesystem;

const std::string kPackageTree = BLOWPIPE_PACKAGE_TREE;
const std::string kDebianVersion = BLOWPIPE_VERSION_TEXT "-1";
const std::string kPrograms[] = {"blowpipe", "blowpipe-encrypt", "blowpipe-findkey"};

// Every file and symbolic link a package holds, as "./usr/...".
std::set<std::string> ContentsOf(const std::string& package) {
  const CommandResult contents = RunCommand({"dpkg-deb", "--contents", package}, ToolOptions());
  if (!contents.Succeeded()) ADD_FAILURE() << contents.Describe();
  std::set<std::string> files;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    // mode, owner, size, date, time, then ./path (and "-> target" for a link)
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    if (!path.ends_with("/")) files.insert(path);
  }
  return files;
}

std::string Field(const std::string& package, const std::string& field) {
  const CommandResult value = RunCommand({"dpkg-deb", "--field", package, field}, ToolOptions());
  if (!value.Succeeded()) ADD_FAILURE() << value.Describe();
  return value.out;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string status_file = kPackageTree + "/status.txt";
    ASSERT_TRUE(fs::exists(status_file)) << "the fixture package_build did not run";
    const std::string status = ReadText(status_file);
    if (status.starts_with("skipped: ")) GTEST_SKIP() << status.substr(9);
    ASSERT_EQ(status, "ready\n");
  }

  // The path of the package file named <name>_<version>_<architecture>.<extension>.
  static std::string Package(const std::string& name, const std::string& extension = ".deb") {
    for (const auto& entry : fs::directory_iterator(kPackageTree + "/package")) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(name + "_" + kDebianVersion + "_") && file.ends_with(extension)) {
        return entry.path().string();
      }
    }
    ADD_FAILURE() << "no package " << name << " " << kDebianVersion << " in " << kPackageTree;
    return "";
  }

  // The packages' files unpacked under `root`, as they would be installed.
  static void Unpack(const std::string& package, const std::string& root) {
    ASSERT_RUNS(RunCommand({"dpkg-deb", "--extract", package, root}, ToolOptions()));
  }

  ScratchDirectory scratch_;
};

// Between them the two packages hold exactly what an install of the tree holds, split at the
// programs, each with its documents; dpkg-shlibdeps named the programs' libraries, libmagic and
// zlib among them (the package build requires both).
TEST_F(PackageTest, PackagesSplitTheInstallAndNameTheirDependencies) {
  std::map<std::string, std::set<std::string>> expected;
  for (const std::string& file : ExpectedInstallTree(LayoutOfTree(kPackageTree))) {
    const bool program_part = file.starts_with("bin/") || file.starts_with("share/man/") ||
                              file.starts_with("share/bash-completion/");
    expected[program_part ? "blowpipe" : "libblowpipe-dev"].insert("./usr/" + file);
  }
  struct Case {
    std::string name;
    std::string section;
    std::vector<std::string> depends;  // each must appear in Depends
    std::string summary;               // the first line of Description, which dpkg -l shows
  };
  const Case cases[] = {
      {"blowpipe",
       "utils",
       {"libc6 (", "libstdc++6 (", "libmagic1 (", "zlib1g ("},
       "decryption filter for Blowfish CFB-8 data"},
      {"libblowpipe-dev", "libdevel", {}, "C++20 library of Blowfish, SHA-1 and Base64 components"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string package = Package(test.name);
    ASSERT_FALSE(package.empty());
    std::set<std::string> files = expected[test.name];
    files.insert("./usr/share/doc/" + test.name + "/copyright");
    files.insert("./usr/share/doc/" + test.name + "/changelog.Debian.gz");
    EXPECT_EQ(ContentsOf(package), files);
    EXPECT_EQ(Field(package, "Package"), test.name + "\n");
    EXPECT_EQ(Field(package, "Version"), kDebianVersion + "\n");
    EXPECT_EQ(Field(package, "Section"), test.section + "\n");
    const std::string description = Field(package, "Description");
    EXPECT_EQ(description.substr(0, description.find('\n')), test.summary);
    const std::string depends = Field(package, "Depends");
    for (const std::string& dependency : test.depends) {
      EXPECT_NE(depends.find(dependency), std::string::npos) << "Depends: " << depends;
    }
  }
  const std::string dbgsym = Package("blowpipe-dbgsym", ".ddeb");
  ASSERT_FALSE(dbgsym.empty());
  EXPECT_EQ(Field(dbgsym, "Depends"), "blowpipe (= " + kDebianVersion + ")\n");
  // One debug file per program, named by its build ID.
  std::set<std::string> build_ids;
  std::istringstream ids(Field(dbgsym, "Build-Ids"));
  for (std::string id; ids >> id;) build_ids.insert(id);
  EXPECT_EQ(build_ids.size(), std::size(kPrograms));
  std::set<std::string> debug_files = {"./usr/share/doc/blowpipe-dbgsym"};
  for (const std::string& id : build_ids) {
    debug_files.insert("./usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) +
                       ".debug");
  }
  EXPECT_EQ(ContentsOf(dbgsym), debug_files);
}

// Installed in /usr, the pkg-config file gives plain paths, which pkg-config recognises as the
// system's folders and leaves out of the flags; a path through ${pcfiledir} it cannot.
TEST_F(PackageTest, PkgConfigFileGivesPlainSystemPaths) {
  const std::string root = scratch_.Path() + "/root";
  Unpack(Package("libblowpipe-dev"), root);
  if (HasFatalFailure()) return;
  std::string pc_file;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "blowpipe.pc") pc_file = entry.path().string();
  }
  ASSERT_FALSE(pc_file.empty()) << "no blowpipe.pc in libblowpipe-dev";
  const std::string text = ReadText(pc_file);
  EXPECT_TRUE(text.starts_with("prefix=/usr\n")) << text;
  EXPECT_NE(text.find("\nincludedir=${prefix}/include\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("pcfiledir"), std::string::npos) << text;
}

// The programs carry no symbols and no debug information; the dbgsym package's file for each,
// found by the program's build ID, turns the failure report's address into a function, which
// the stripped program alone cannot.
TEST_F(PackageTest, ProgramsAreStrippedAndTheirDebugFilesResolveTheFailureReport) {
  for (const char* tool : {"readelf", "addr2line"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (package binutils)";
  }
  const std::string root = scratch_.Path() + "/root";
  Unpack(Package("blowpipe"), root);
  Unpack(Package("blowpipe-dbgsym", ".ddeb"), root);
  std::map<std::string, std::string> debug_file_of;
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string path = root + "/usr/bin/" + program;
    const CommandResult sections = RunCommand({"readelf", "--sections", "--wide", path});
    ASSERT_RUNS(sections);
    for (const char* section : {".symtab", ".debug_info", ".debug_line"}) {
      EXPECT_EQ(sections.out.find(std::string(" ") + section + " "), std::string::npos)
          << section << " is left in the program";
    }
    const CommandResult notes = RunCommand({"readelf", "--notes", path});
    ASSERT_RUNS(notes);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(notes.out, match, std::regex("Build ID: ([0-9a-f]{40})")))
        << notes.out;
    const std::string id = match[1];
    debug_file_of[program] =
        root + "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    EXPECT_TRUE(fs::is_regular_file(debug_file_of[program])) << "no debug file for " << id;
  }

  ProcessSetup setup;
  setup.argv = {root + "/usr/bin/blowpipe"};
  setup.environment = CurrentEnvironment();
  std::erase_if(setup.environment,
                [](const std::string& entry) { return entry.starts_with("BLOWPIPE_KEY_FILE="); });
  setup.input = StdinSetup::Pipe(Bytes{});
  const ProcessResult failed = RunProcess(setup);
  ASSERT_TRUE(failed.exited && failed.exit_status == 217) << failed.Describe();
  const std::string report(failed.output.begin(), failed.output.end());
  std::smatch address;
  ASSERT_TRUE(std::regex_search(report, address, std::regex("at \\$([0-9A-F]{8}) :"))) << report;
  const std::string location = "0x" + address[1].str();

  const CommandResult resolved =
      RunCommand({"addr2line", "--functions", "-e", debug_file_of["blowpipe"], location});
  ASSERT_RUNS(resolved);
  EXPECT_FALSE(resolved.out.starts_with("??")) << "the debug file does not resolve " << location;
  EXPECT_NE(resolved.out.find(".cpp:"), std::string::npos) << resolved.out;
  const CommandResult unresolved =
      RunCommand({"addr2line", "--functions", "-e", root + "/usr/bin/blowpipe", location});
  EXPECT_TRUE(unresolved.out.starts_with("??"))
      << "the program still has symbols: " << unresolved.out;
}

// lintian's errors are the maintainer's address alone, which stays configurable
// (BLOWPIPE_PACKAGE_MAINTAINER) and defaults to no real address; its warnings are printed. Down to
// its pedantic notes, it finds the programs built with Debian's hardening (stack protection,
// fortified functions, -z now) and finds no section that Debian's stripping would remove.
TEST_F(PackageTest, LintianReportsNoErrorButTheMaintainerAddress) {
  if (FindProgram("lintian").empty()) GTEST_SKIP() << "lintian is not installed (package lintian)";
  const std::vector<std::string> packages = {Package("blowpipe"), Package("libblowpipe-dev"),
                                             Package("blowpipe-dbgsym", ".ddeb")};
  // --fail-on none: the status tells only whether lintian ran; the tags are examined below.
  std::vector<std::string> command = {"lintian", "--no-cfg",       "--fail-on",
                                      "none",    "--display-info", "--pedantic"};
  command.insert(command.end(), packages.begin(), packages.end());
  const CommandResult result = RunCommand(command, ToolOptions());
  ASSERT_RUNS(result);
  std::cout << result.out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("E: ") && line.find(": bogus-mail-host") == std::string::npos) {
      ADD_FAILURE() << line;
    }
    for (const char* tag : {": hardening-", ": binary-has-unneeded-section "}) {
      if (line.find(tag) != std::string::npos) ADD_FAILURE() << line;
    }
  }
  EXPECT_NE(result.out.find("E: blowpipe: bogus-mail-host"), std::string::npos)
      << "lintian did not report the default address, so it may not have checked anything:\n"
      << result.Describe();
}

// copyright is in the machine-readable form and carries LICENSE's terms; the changelog is
// compressed as policy asks and its entry is the packages' version.
TEST_F(PackageTest, DocumentsCarryTheLicenceAndTheRelease) {
  const std::string licence = ReadText(BLOWPIPE_SOURCE_DIR "/LICENSE");
  const std::string terms = licence.substr(licence.find("\n\n", licence.find("Copyright")) + 2);
  for (const std::string name : {"blowpipe", "libblowpipe-dev"}) {
    SCOPED_TRACE(name);
    const std::string root = scratch_.Path() + "/" + name;
    Unpack(Package(name), root);
    const std::string doc = root + "/usr/share/doc/" + name;
    const std::string copyright = ReadText(doc + "/copyright");
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("\nCopyright: 2026 The blowpipe authors\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    // The licence paragraph back to plain text: one leading space off each line, " ." blank.
    std::string unfolded;
    std::istringstream lines(copyright.substr(copyright.find("License: Expat\n") + 15));
    for (std::string line; std::getline(lines, line);) {
      unfolded += (line == " ." ? "" : line.substr(1)) + "\n";
    }
    EXPECT_EQ(unfolded, terms);

    const CommandResult changelog =
        RunCommand({"gzip", "--decompress", "--stdout", doc + "/changelog.Debian.gz"});
    ASSERT_RUNS(changelog);
    EXPECT_TRUE(changelog.out.starts_with("blowpipe (" + kDebianVersion + ") ")) << changelog.out;
  }
}

}  // namespace
}  // namespace blowpipe::test
