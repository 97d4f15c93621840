#pragma once

// Where a benchmark finds the programs of its build: the engine in bin/ and the test programs
// in tests/, both beside this program's bench/ folder. Include it before anything else: it
// names those folders for the tests' helpers, which the benchmarks share.

#include <boost/filesystem.hpp>

#include <string>

namespace Tarvoline::Zelk::Bench {

inline std::string buildDir()
{
    return boost::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

inline std::string binDir() { return buildDir() + "/bin"; }

inline std::string testProgramDir() { return buildDir() + "/tests"; }

}  // namespace Tarvoline::Zelk::Bench

#define ZELK_BIN_DIR Tarvoline::Zelk::Bench::binDir().c_str()
#define ZELK_TEST_PROGRAM_DIR Tarvoline::Zelk::Bench::testProgramDir().c_str()
