// Configuring a fresh clone: without GoogleTest the tests are off and say what to install; the
// default build (`make demo`) builds no test; blowpipe-findkey's optional dependencies say what
// became of them, and one that is required but missing stops the configure step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"
#include "tests/ecosystem/install_layout.h"

namespace blowpipe::test {
namespace {

TEST(ConfigureTest, WithoutGoogleTestTheTestsAreOffAndSayWhatToInstall) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  const CommandResult configure =
      RunCommand({BLOWPIPE_CMAKE, "-S", BLOWPIPE_SOURCE_DIR, "-B", build,
                  "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX},
                 ToolOptions());
  ASSERT_TRUE(configure.Succeeded()) << configure.Describe();
  EXPECT_NE(configure.out.find("GoogleTest was not found, so the tests are off"), std::string::npos)
      << configure.out;

  const CommandResult tests =
      RunCommand({BLOWPIPE_CTEST, "--test-dir", build, "--output-on-failure"}, ToolOptions());
  EXPECT_FALSE(tests.Succeeded()) << "the tests must not pass when none can run\n"
                                  << tests.Describe();
  EXPECT_NE(tests.out.find("sudo apt-get install libgtest-dev libgmock-dev"), std::string::npos)
      << tests.Describe();
}

// The default build makes the programs and nothing of the tests: a dry run of `make all` in a
// fresh tree with the tests on compiles nothing under tests/, fuzz/ or examples/. (That
// blowpipe_tests builds them, `make test` shows: ctest reports a test binary not built.)
TEST(ConfigureTest, DefaultBuildMakesNoTest) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  ASSERT_RUNS(RunCommand({BLOWPIPE_CMAKE, "-S", BLOWPIPE_SOURCE_DIR, "-B", build, "-G",
                          "Unix Makefiles", "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX},
                         ToolOptions()));
  // -k: a dry run builds no library, so a link step stops its target; the compile steps of
  // every other target are still listed.
  const CommandResult dry_run = RunCommand({"make", "-n", "-k", "-C", build, "all"}, ToolOptions());
  ASSERT_TRUE(dry_run.exited) << dry_run.Describe();
  const std::string& all = dry_run.out;
  EXPECT_NE(all.find("blowpipe-findkey"), std::string::npos) << "the dry run built no program";
  for (const char* directory : {"/tests/", "/fuzz/", "/examples/"}) {
    EXPECT_EQ(all.find(build + directory), std::string::npos)
        << "the default build makes something of " << directory << ":\n"
        << all;
  }
}

// CMAKE_ARGS reaches cmake whole, whatever the shell would make of it: the maintainer's
// "Name <address>" that the package takes, blanks and < > included, and an option after it.
TEST(ConfigureTest, MakePassesCMakeArgumentsAsGiven) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  ASSERT_RUNS(RunCommand({"make", "-C", BLOWPIPE_SOURCE_DIR, "configure", "BUILD=" + build,
                          "CMAKE_ARGS= -DBLOWPIPE_PACKAGE_MAINTAINER=A Name <a@example.org>  "
                          "-DBLOWPIPE_TESTS=OFF "},
                         ToolOptions()));
  const std::string cache = ReadText(build + "/CMakeCache.txt");
  EXPECT_NE(cache.find("\nBLOWPIPE_PACKAGE_MAINTAINER:STRING=A Name <a@example.org>\n"),
            std::string::npos);
  EXPECT_NE(cache.find("\nBLOWPIPE_TESTS:BOOL=OFF\n"), std::string::npos);
}

// Each optional dependency of blowpipe-findkey is AUTO, ON or OFF. A dependency is hidden from
// the configure step by rooting every search in an empty directory and turning pkg-config off.
TEST(ConfigureTest, FindkeyDependenciesAreAutoOnOrOff) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool hidden;
    bool configures;
    std::vector<std::string> said;  // each must appear in what configuring printed
  };
  const Case cases[] = {
      {"auto_found",
       {},
       false,
       true,
       {"libmagic: found, used (BLOWPIPE_FINDKEY_LIBMAGIC=AUTO)",
        "zlib: found, used (BLOWPIPE_FINDKEY_ZLIB=AUTO)"}},
      {"auto_missing",
       {},
       true,
       true,
       {"libmagic was not found, so blowpipe-findkey is built without file-type",
        "sudo apt-get install libmagic-dev", "zlib was not found",
        "sudo apt-get install zlib1g-dev"}},
      {"on_missing",
       {"-DBLOWPIPE_FINDKEY_LIBMAGIC=ON"},
       true,
       false,
       {"libmagic was not found, and BLOWPIPE_FINDKEY_LIBMAGIC is ON, which requires it"}},
      {"boolean_spelling_missing",
       {"-DBLOWPIPE_FINDKEY_LIBMAGIC=off", "-DBLOWPIPE_FINDKEY_ZLIB=TRUE"},
       true,
       false,
       {"libmagic: off (BLOWPIPE_FINDKEY_LIBMAGIC=OFF)",
        "zlib was not found, and BLOWPIPE_FINDKEY_ZLIB is ON"}},
      {"off",
       {"-DBLOWPIPE_FINDKEY_LIBMAGIC=OFF", "-DBLOWPIPE_FINDKEY_ZLIB=NO"},
       false,
       true,
       {"libmagic: off (BLOWPIPE_FINDKEY_LIBMAGIC=OFF)", "zlib: off (BLOWPIPE_FINDKEY_ZLIB=OFF)"}},
      {"bad_value",
       {"-DBLOWPIPE_FINDKEY_ZLIB=sometimes"},
       false,
       false,
       {"BLOWPIPE_FINDKEY_ZLIB is \"sometimes\"; it must be AUTO, ON or OFF"}},
  };
  const ScratchDirectory scratch;
  const std::string empty_root = scratch.Path() + "/empty-root";
  std::filesystem::create_directory(empty_root);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> command = {BLOWPIPE_CMAKE,
                                        "-S",
                                        BLOWPIPE_SOURCE_DIR,
                                        "-B",
                                        scratch.Path() + "/" + test.name,
                                        "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX,
                                        "-DBLOWPIPE_TESTS=OFF",
                                        "-DBLOWPIPE_INSTALL=OFF"};
    if (test.hidden) {
      command.insert(
          command.end(),
          {"-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON", "-DCMAKE_FIND_ROOT_PATH=" + empty_root,
           "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY", "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY",
           "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"});
    }
    command.insert(command.end(), test.settings.begin(), test.settings.end());
    const CommandResult result = RunCommand(command, ToolOptions());
    if (!test.hidden && test.configures && !result.Succeeded() &&
        result.err.find("was not found") != std::string::npos) {
      GTEST_SKIP() << "libmagic-dev or zlib1g-dev is not installed:\n" << result.err;
    }
    EXPECT_EQ(result.Succeeded(), test.configures) << result.Describe();
    // CMake's messages wrap their lines; the checks read them joined.
    const std::string raw = result.out + result.err;
    std::string printed;
    for (std::size_t at = 0; at < raw.size(); ++at) {
      if (raw.compare(at, 3, "\n  ") == 0) {
        printed += ' ';
        at += 2;
      } else {
        printed += raw[at];
      }
    }
    for (const std::string& text : test.said) {
      EXPECT_NE(printed.find(text), std::string::npos) << "not said: " << text << "\n" << printed;
    }
  }
}

}  // namespace
}  // namespace blowpipe::test
