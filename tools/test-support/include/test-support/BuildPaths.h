#pragma once

// Where a test finds the files of the build tree it belongs to: its helper programs beside it in
// tests/, the suite's programs in bin/ and the bundles in lib/. The tree is found at run time
// from the running program, never compiled in, so the normal and the sanitizer tree compile the
// same test code to the same objects and the compiler cache serves both. Every test target
// includes this header first (cmake/Zelk.cmake, zelk_test_code).

#include <boost/filesystem/operations.hpp>

#include <string>

namespace Tarvoline::Zelk::TestSupport::BuildPaths {

// The build tree: the parent of the folder that holds the running program.
inline const std::string& tree()
{
    static const std::string dir =
        boost::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
    return dir;
}

inline const char* testProgramDir()
{
    static const std::string dir = tree() + "/tests";
    return dir.c_str();
}

inline const char* binDir()
{
    static const std::string dir = tree() + "/bin";
    return dir.c_str();
}

inline const char* runtimeBundle()
{
    static const std::string path = tree() + "/lib/tarvoline-runtime-access.so";
    return path.c_str();
}

inline const char* testBundle()
{
    static const std::string path = tree() + "/tests/libtest_bundle.so";
    return path.c_str();
}

}  // namespace Tarvoline::Zelk::TestSupport::BuildPaths

#define ZELK_TEST_PROGRAM_DIR ::Tarvoline::Zelk::TestSupport::BuildPaths::testProgramDir()
#define ZELK_BIN_DIR ::Tarvoline::Zelk::TestSupport::BuildPaths::binDir()
#define ZELK_RUNTIME_BUNDLE ::Tarvoline::Zelk::TestSupport::BuildPaths::runtimeBundle()
#define ZELK_TEST_BUNDLE ::Tarvoline::Zelk::TestSupport::BuildPaths::testBundle()
