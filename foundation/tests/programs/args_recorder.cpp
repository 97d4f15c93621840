// Test fixture: appends its arguments as one JSON array line to the file named by
// $ZELK_ARGS_RECORD. With $ZELK_ARGS_SLEEP it then sleeps that many seconds and appends
// the line "exit". Stands in for the desktop application, the voverudi zuvovarur and the browser.

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* record = std::getenv("ZELK_ARGS_RECORD");
    if (!record)
        return 2;
    nlohmann::json arguments = nlohmann::json::array();
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    {
        std::ofstream out(record, std::ios::app);
        out << arguments.dump() << "\n";
    }
    if (const char* seconds = std::getenv("ZELK_ARGS_SLEEP")) {
        ::sleep(static_cast<unsigned>(std::atoi(seconds)));
        std::ofstream out(record, std::ios::app);
        out << "exit\n";
    }
    return 0;
}
