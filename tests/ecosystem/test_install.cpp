// The installed tree: every part in its place and nothing else, programs that run from any
// prefix, a CMake package and a pkg-config file that name where they were installed, a static
// library that links into a shared object, a shared library with a versioned soname, and the
// source tree built inside another project.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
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

const std::string kSourceDir = BLOWPIPE_SOURCE_DIR;
const std::string kBuildDir = BLOWPIPE_BUILD_DIR;
const std::string kVersion = BLOWPIPE_VERSION_TEXT;
const std::string kCMake = BLOWPIPE_CMAKE;
const std::string kLibDir = BLOWPIPE_INSTALL_LIBDIR;
const std::string kIncludeDir = BLOWPIPE_INSTALL_INCLUDEDIR;

void Install(const std::string& prefix, CommandOptions options = ToolOptions()) {
  ASSERT_RUNS(RunCommand({kCMake, "--install", kBuildDir, "--prefix", prefix}, options));
}

// Every file and symbolic link under `root`, as paths relative to it.
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      entries.insert(entry.path().lexically_relative(root).string());
    }
  }
  return entries;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// Runs `program` over `input` under the shipped sample key and returns its output.
ProcessResult RunWithSampleKey(const std::string& program, const std::string& input) {
  ProcessSetup setup;
  setup.argv = {program};
  setup.environment = CurrentEnvironment();
  SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", kSourceDir + "/examples/sample.key");
  setup.input = StdinSetup::Pipe(ReadBytes(kSourceDir + "/examples/" + input));
  return RunProcess(setup);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BLOWPIPE_INSTALL_RULES)
      GTEST_SKIP() << "this tree is configured with BLOWPIPE_INSTALL=OFF";
  }
  ScratchDirectory scratch_;
};

TEST_F(InstallTest, PutsEachPartInItsPlaceAndNothingElse) {
  const std::string prefix = scratch_.Path() + "/prefix";
  Install(prefix);

  EXPECT_EQ(TreeOf(prefix), ExpectedInstallTree());
}

// The programs run from the installed tree, also once it has moved: nothing in them names the
// prefix, a shared library included.
TEST_F(InstallTest, ProgramsRunFromAMovedPrefix) {
  Install(scratch_.Path() + "/installed");
  const std::string prefix = scratch_.Path() + "/moved";
  fs::rename(scratch_.Path() + "/installed", prefix);
  const std::string bin = prefix + "/" + BLOWPIPE_INSTALL_BINDIR;

  const ProcessResult decrypted = RunWithSampleKey(bin + "/blowpipe", "sample.bin");
  ASSERT_TRUE(decrypted.exited && decrypted.exit_status == 0) << decrypted.Describe();
  EXPECT_EQ(decrypted.output, ReadBytes(kSourceDir + "/examples/sample.txt"));
  const ProcessResult encrypted = RunWithSampleKey(bin + "/blowpipe-encrypt", "sample.txt");
  ASSERT_TRUE(encrypted.exited && encrypted.exit_status == 0) << encrypted.Describe();
  EXPECT_EQ(encrypted.output, ReadBytes(kSourceDir + "/examples/sample.bin"));
}

// blowpipe.pc finds its prefix from where it stands, so pkg-config's paths lead to the installed
// headers and library wherever the tree is: installed with `--prefix`, staged with DESTDIR (as a
// package build stages it; the staging folder is named in no file) and moved afterwards.
TEST_F(InstallTest, PkgConfigFileGivesThePathsWhereItStands) {
  if (FindProgram("pkg-config").empty()) GTEST_SKIP() << "pkg-config is not installed";
  struct Case {
    const char* name;
    std::string prefix;    // given to --prefix
    std::string destdir;   // "" for none
    std::string moved_to;  // where the installed tree is moved afterwards; "" for nowhere
  };
  const std::string root = scratch_.Path();
  const Case cases[] = {
      {"prefix", root + "/plain", "", ""},
      {"staged", "/opt/blowpipe-test", root + "/stage", ""},
      {"moved", root + "/before", "", root + "/after"},
  };
  // pkg-config gives the paths as the file spells them, through its own folder.
  auto normal = [](const std::string& path) { return fs::path(path).lexically_normal().string(); };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CommandOptions options = ToolOptions();
    if (!test.destdir.empty()) options.environment.emplace_back("DESTDIR", test.destdir);
    Install(test.prefix, options);
    std::string tree = test.destdir + test.prefix;
    if (!test.moved_to.empty()) {
      fs::rename(tree, test.moved_to);
      tree = test.moved_to;
    }
    const std::string pc_dir = tree + "/" + kLibDir + "/pkgconfig";
    if (!test.destdir.empty()) {
      EXPECT_EQ(ReadText(pc_dir + "/blowpipe.pc").find(test.destdir), std::string::npos);
    }
    CommandOptions query = ToolOptions();
    query.environment.emplace_back("PKG_CONFIG_PATH", pc_dir);
    auto answer = [&](const char* option) {
      const CommandResult result = RunCommand({"pkg-config", option, "blowpipe"}, query);
      EXPECT_TRUE(result.Succeeded()) << result.Describe();
      return TrimEnd(result.out);
    };
    EXPECT_EQ(answer("--modversion"), kVersion);
    const std::string cflags = answer("--cflags");
    ASSERT_TRUE(cflags.starts_with("-I")) << cflags;
    EXPECT_EQ(normal(cflags.substr(2)), tree + "/" + kIncludeDir);
    const std::string libs = answer("--libs");
    const std::string library_flag = " -lblowpipe";
    ASSERT_TRUE(libs.starts_with("-L") && libs.ends_with(library_flag)) << libs;
    EXPECT_EQ(normal(libs.substr(2, libs.size() - 2 - library_flag.size())), tree + "/" + kLibDir);
  }
}

// find_package(blowpipe <version>) from a project of its own: the versions the package is
// compatible with find it (same major and minor version while the major version is 0, for a range
// at both ends), others do not; the target brings the moved prefix's include path and library, and
// C++20, and the package names its licence.
TEST_F(InstallTest, CMakePackageGivesTheTargetToCompatibleVersions) {
  Install(scratch_.Path() + "/installed");
  const std::string prefix = scratch_.Path() + "/moved";
  fs::rename(scratch_.Path() + "/installed", prefix);

  const std::map<std::string, bool> compatible = {
      {"0.2", true},  {"0.2.0", true}, {"0.2...<0.3", true}, {"0.1", false},
      {"0.3", false}, {"1.0", false},  {"0.2.1", false},     {"0.1...0.3", false},
  };
  std::string wanted_list;
  for (const auto& [wanted, found] : compatible) wanted_list += wanted + ";";
  const std::string probe = scratch_.Path() + "/probe";
  fs::create_directory(probe);
  scratch_.WriteFile("probe/CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
foreach(wanted IN ITEMS )" + wanted_list + R"()
  find_package(blowpipe ${wanted} QUIET)
  message(STATUS "probe: ${wanted} found=${blowpipe_FOUND}")
endforeach()
find_package(blowpipe 0.2 REQUIRED)
foreach(property IN ITEMS INTERFACE_COMPILE_FEATURES LOCATION)
  get_target_property(value blowpipe::blowpipe ${property})
  message(STATUS "probe: ${property}=${value}")
endforeach()
message(STATUS "probe: LICENSE=${blowpipe_LICENSE}")
# The include path as a consumer's compile line gets it.
file(GENERATE OUTPUT includes.txt
  CONTENT "$<TARGET_PROPERTY:blowpipe::blowpipe,INTERFACE_INCLUDE_DIRECTORIES>")
)");
  const CommandResult result =
      RunCommand({kCMake, "-S", probe, "-B", probe + "/build", "-DCMAKE_PREFIX_PATH=" + prefix,
                  "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX},
                 ToolOptions());
  ASSERT_RUNS(result);
  std::map<std::string, std::string> answers;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("probe: ");
    if (at == std::string::npos) continue;
    const std::string entry = line.substr(at + 7);
    const auto space = entry.find_first_of(" =");
    answers[entry.substr(0, space)] = entry.substr(space + 1);
  }
  for (const auto& [wanted, found] : compatible) {
    EXPECT_EQ(answers[wanted], found ? "found=1" : "found=0")
        << "find_package(blowpipe " << wanted << ")";
  }
  std::istringstream includes(ReadText(probe + "/build/includes.txt"));
  int include_count = 0;
  for (std::string include; std::getline(includes, include, ';'); ++include_count) {
    EXPECT_EQ(include, prefix + "/" + kIncludeDir);
  }
  EXPECT_GT(include_count, 0) << "no include path";
  EXPECT_NE(answers["INTERFACE_COMPILE_FEATURES"].find("cxx_std_20"), std::string::npos)
      << answers["INTERFACE_COMPILE_FEATURES"];
  EXPECT_TRUE(answers["LOCATION"].starts_with(prefix + "/" + kLibDir + "/libblowpipe"))
      << answers["LOCATION"];
  EXPECT_EQ(answers["LICENSE"], "MIT");
}

// A static library for a consumer's plug-in must be position-independent, or the link fails
// ("recompile with -fPIC").
TEST_F(InstallTest, StaticLibraryLinksIntoASharedObject) {
  if (BLOWPIPE_SHARED_LIBRARY) GTEST_SKIP() << "this tree builds the shared library";
  const std::string prefix = scratch_.Path() + "/prefix";
  Install(prefix);
  const std::string source = scratch_.WriteFile("plugin.cpp", R"(#include <blowpipe/blowfish.h>
#include <blowpipe/version.h>

extern "C" const char* PluginVersion() {
  blowpipe::Blowfish cipher;
  const unsigned char key[1] = {0x42};
  cipher.Init(key, 8, nullptr);
  return blowpipe::Version();
}
)");
  ASSERT_RUNS(RunCommand(
      {BLOWPIPE_CXX, "-std=c++20", "-shared", "-fPIC", "-o", scratch_.Path() + "/plugin.so", source,
       "-I" + prefix + "/" + kIncludeDir, prefix + "/" + kLibDir + "/libblowpipe.a"},
      ToolOptions()));
}

// Configures and builds a project at `source` in `build`, with `arguments` for the configure
// step and this tree's compiler.
void ConfigureAndBuild(const std::string& source, const std::string& build,
                       std::vector<std::string> arguments) {
  std::vector<std::string> configure = {kCMake, "-S",  source,
                                        "-B",   build, "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX};
  configure.insert(configure.end(), arguments.begin(), arguments.end());
  ASSERT_RUNS(RunCommand(configure, ToolOptions()));
  ASSERT_RUNS(RunCommand({kCMake, "--build", build, "-j", "2"}, ToolOptions()));
}

// The consumer project with blowpipe's source tree inside (add_subdirectory): it builds and
// runs, and blowpipe, now a dependency, gives it the library alone: no program, no example, no
// probe for the programs' optional dependencies, no tests or benchmarks, and it installs nothing.
TEST(SubdirectoryTest, ConsumerBuildsTheLibraryAloneWithTheSourceTree) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  ConfigureAndBuild(kSourceDir + "/examples/consumer", build,
                    {"-DBLOWPIPE_SOURCE=" + kSourceDir, "-DCMAKE_BUILD_TYPE=Release"});
  if (HasFatalFailure()) return;
  for (const char* option :
       {"BLOWPIPE_PROGRAMS", "BLOWPIPE_TESTS", "BLOWPIPE_BENCH", "BLOWPIPE_INSTALL"}) {
    EXPECT_EQ(CacheValue(build, option), "OFF") << option;
  }
  for (const char* probe : {"BLOWPIPE_FINDKEY_LIBMAGIC", "BLOWPIPE_FINDKEY_ZLIB",
                            "pkgcfg_lib_LIBMAGIC_magic", "ZLIB_INCLUDE_DIR"}) {
    EXPECT_EQ(CacheValue(build, probe), "<not set>") << probe;
  }
  for (const char* left_out :
       {"blowpipe", "blowpipe-encrypt", "blowpipe-findkey", "examples", "man", "tests"}) {
    EXPECT_FALSE(fs::exists(build + "/blowpipe/" + left_out)) << left_out;
  }
  EXPECT_FALSE(fs::exists(build + "/blowpipe/CTestTestfile.cmake"));

  const CommandResult digest = RunCommand({build + "/digest"}, ToolOptions());
  ASSERT_RUNS(digest);
  EXPECT_NE(digest.out.find("blowpipe " + kVersion + "\n"), std::string::npos) << digest.out;
  const CommandResult cipher = RunCommand({build + "/cipher"}, ToolOptions());
  ASSERT_RUNS(cipher);
  EXPECT_NE(cipher.out.find("plaintext:  attack at dawn\n"), std::string::npos) << cipher.out;
}

// Inside a parent that chose no build type the library is still optimised; a parent's own
// choice, Debug here, is kept as it is. The compile flags of each of blowpipe's targets show it.
TEST(SubdirectoryTest, LibraryIsOptimisedWhateverTheParentChose) {
  const struct {
    std::string build_type;
    bool optimised;
  } cases[] = {{"", true}, {"Debug", false}};
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const std::string build = scratch.Path() + "/build";
    ASSERT_RUNS(
        RunCommand({kCMake, "-S", kSourceDir + "/examples/consumer", "-B", build, "-G",
                    "Unix Makefiles", "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX,
                    "-DBLOWPIPE_SOURCE=" + kSourceDir, "-DCMAKE_BUILD_TYPE=" + c.build_type},
                   ToolOptions()));
    int targets = 0;
    for (const auto& entry : fs::recursive_directory_iterator(build + "/blowpipe")) {
      if (entry.path().filename() != "flags.make") continue;
      ++targets;
      const std::string flags = ReadText(entry.path().string());
      EXPECT_EQ(flags.find(" -O3") != std::string::npos, c.optimised)
          << "'" << c.build_type << "': " << entry.path() << "\n"
          << flags;
    }
    EXPECT_GT(targets, 0) << "no target of blowpipe found";
  }
}

// -DBUILD_SHARED_LIBS=ON: libblowpipe.so -> .so.<soversion> -> .so.<version>, the soname
// carries the soversion, and the installed programs find the library from a moved prefix.
TEST(SharedLibraryTest, VersionedSonameAndProgramsThatFindTheLibrary) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  ConfigureAndBuild(
      kSourceDir, build,
      {"-DBUILD_SHARED_LIBS=ON", "-DBLOWPIPE_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release"});
  if (HasFatalFailure()) return;
  ASSERT_RUNS(RunCommand({kCMake, "--install", build, "--prefix", scratch.Path() + "/installed"},
                         ToolOptions()));
  const std::string prefix = scratch.Path() + "/moved";
  fs::rename(scratch.Path() + "/installed", prefix);

  const std::string library = prefix + "/" + kLibDir + "/libblowpipe.so";
  const std::string soname = "libblowpipe.so." + std::string(BLOWPIPE_SOVERSION_TEXT);
  EXPECT_EQ(fs::read_symlink(library).string(), soname);
  EXPECT_EQ(fs::read_symlink(prefix + "/" + kLibDir + "/" + soname).string(),
            "libblowpipe.so." + kVersion);
  // readelf comes with binutils, which the compiler needs.
  const CommandResult dynamic = RunCommand({"readelf", "-d", library}, ToolOptions());
  ASSERT_RUNS(dynamic);
  EXPECT_NE(dynamic.out.find("Library soname: [" + soname + "]"), std::string::npos) << dynamic.out;

  const ProcessResult decrypted =
      RunWithSampleKey(prefix + "/" + BLOWPIPE_INSTALL_BINDIR + "/blowpipe", "sample.bin");
  ASSERT_TRUE(decrypted.exited && decrypted.exit_status == 0) << decrypted.Describe();
  EXPECT_EQ(decrypted.output, ReadBytes(kSourceDir + "/examples/sample.txt"));
}

}  // namespace
}  // namespace blowpipe::test
