// The update helper that installers run before they replace files of the suite. Exit code 0:
// the installation may proceed; 1: a module is loaded, a process runs or the user cancelled;
// 2: the exchange with the engine failed.

#include "update-helper/UpdateHelper.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Tarvoline::Zelk;
    std::vector<std::string> arguments(argv, argv + argc);
    UpdateHelperOptions options;
    return runUpdateHelper(options, arguments);
}
