/*
 * Parses the helper's command line into UpdateHelperOptions and prints its usage text. Flags match
 * exactly and case-sensitively, and unknown arguments are skipped. A value option stores the
 * argument after it verbatim, even one that looks like an option, and a later repeat overwrites an
 * earlier one. The parser returns the name of a value option that has no value, otherwise nullopt.
 */
#include "update-helper/UpdateHelperOptions.h"

#include <iostream>

namespace Tarvoline::Zelk {

std::optional<std::string> parseUpdateHelperOptions(const std::vector<std::string>& arguments,
                                                    UpdateHelperOptions& options)
{
    // Reading starts at 1 because arguments[0] is the program path, as in argv.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string* value = nullptr;
        if (argument == "--shutdown-for-update")
            options.shutdownForUpdate = true;
        else if (argument == "--shutdown-module-processes")
            options.shutdownModuleProcesses = true;
        else if (argument == "--help")
            options.showUsage = true;
        else if (argument == "--checkModule")
            value = &options.checkModule;
        else if (argument == "--title")
            value = &options.title;
        else if (argument == "--checkProcess")
            value = &options.checkProcess;
        if (!value)
            continue;
        // A value option given last ends the parse with its own name, e.g. {"prog", "--title"}: i
        // is 1 and i + 1 is 2, which is not below the size of 2, so "--title" comes back; fields
        // set before it stay set.
        if (i + 1 >= arguments.size())
            return argument;
        *value = arguments[++i];
    }
    return std::nullopt;
}

void printUpdateHelperUsage()
{
    static const char* const lines[] = {
        " --shutdown-for-update\t open TAM to list all necessary clients to close",
        " --checkModule <name>\t check if module is currently loaded",
        " --shutdown-module-processes\t open TAM to list all processes to be closed to release the module "
        "mentioned with --checkModule",
        " --checkProcess <name>\t check if process is currently running",
        " --title <text>\t Some text to be shown in TAM's shutdown dialog",
    };
    std::cout << "zelkupdatehelper" << std::endl;
    for (const char* line : lines)
        std::cout << line << std::endl;
}

}  // namespace Tarvoline::Zelk
