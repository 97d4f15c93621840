#include "engine/EngineEntry.h"

#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace Tarvoline::Zelk {

namespace {

po::options_description genericOptions()
{
    po::options_description description("Generic Options", 80, 40);
    description.add_options()
        ("help,h", "")
        ("redirecttest", "")
        ("delayOnExit", po::value<int>(), "");
    return description;
}

}  // namespace

std::string usageText()
{
    return "Usage:\n"
           "\"Tarvoline Dudever Aduriz\"\n"
           "    Start dudever aduriz, wait for clients or Tarvoline Rirovivoza Vadedar to connect.\n"
           "\"Tarvoline Dudever Aduriz\" --help|-h\n"
           "    Print this help.\n";
}

void printUsage()
{
    std::cerr << usageText();
}

bool parseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options)
{
    try {
        po::options_description description = genericOptions();
        std::vector<std::string> tokens;
        if (arguments.size() > 1)
            tokens.assign(arguments.begin() + 1, arguments.end());
        po::variables_map variables;
        auto style = po::command_line_style::unix_style ^ po::command_line_style::allow_guessing;
        po::store(po::command_line_parser(tokens).options(description).style(style).run(), variables);
        po::notify(variables);

        if (variables.count("help")) {
            options.mode = EngineMode::Help;
        } else if (variables.count("redirecttest")) {
            options.mode = EngineMode::RedirectTest;
        } else if (variables.count("delayOnExit")) {
            options.delayOnExitMs = variables["delayOnExit"].as<int>();
        } else if (arguments.size() >= 2) {
            std::cerr << "WARNING: unknown parameter given: " << arguments[1] << "\n\n" << usageText();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << usageText();
    }
    return true;
}

int dispatchMode(const std::vector<std::string>& arguments)
{
    EngineOptions options;
    parseCommandLine(arguments, options);
    switch (options.mode) {
    case EngineMode::Help:
        printUsage();
        return static_cast<int>(EngineExitCode::Success);
    case EngineMode::RedirectTest:
        return runRedirectTestMode();
    case EngineMode::Run:
    default:
        return runEngineMode(options);
    }
}

int runEngineMode(const EngineOptions&)
{
    std::cerr << "Run mode is not available in this build\n";
    return static_cast<int>(EngineExitCode::StartFailed);
}

int runRedirectTestMode()
{
    std::cerr << "Redirect-test mode is not available in this build\n";
    return static_cast<int>(EngineExitCode::StartFailed);
}

}  // namespace Tarvoline::Zelk
