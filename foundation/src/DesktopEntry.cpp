/*
 * Finds the program behind a bundle identifier from its desktop entry in the user's applications
 * folder, then the system ones. findDesktopEntry takes the first regular file with the
 * identifier's name. readDesktopEntry keeps the first Exec value of the [Desktop Entry] group
 * unless Hidden is true. splitDesktopExec unescapes and tokenises that value and drops field
 * codes. resolveProgram turns the first token into an absolute executable path, and the result is
 * that path plus the remaining tokens as arguments.
 */
#include "foundation/ApplicationLauncher.h"

#include "foundation/Strings.h"
#include "PlatformInternal.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Programs are found by bundle identifier through their freedesktop desktop entries
// ("<bundle id>.desktop"). The Exec line is split here by the entry format's own quoting
// rules; it never reaches a shell.

namespace Tarvoline::Zelk {

namespace {

std::string trimmed(const std::string& text)
{
    // Strips spaces, tabs and carriage returns at both ends; a blank line gives an empty string.
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The string escapes of the entry format (\s \n \t \r \\); other backslashes stay for the
// Exec quoting rules.
std::string unescapeStringValue(const std::string& raw)
{
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash before any other character, or at the very end, is copied as is: a\sb gives
        // "a b", while \" stays two characters for the quoting step.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            const char* replacement = next == 's'    ? " "
                                      : next == 'n'  ? "\n"
                                      : next == 't'  ? "\t"
                                      : next == 'r'  ? "\r"
                                      : next == '\\' ? "\\"
                                                     : nullptr;
            if (replacement) {
                value += replacement;
                ++i;
                continue;
            }
        }
        value += raw[i];
    }
    return value;
}

bool isFieldCode(char c)
{
    // Current codes, then the deprecated ones, which are removed as well.
    static const std::string codes = "fFuUickdDnNvm";
    return codes.find(c) != std::string::npos;
}

// The absolute entries of a ":"-separated folder list, without trailing "/"; relative
// entries (such as "." in PATH) are never used.
std::vector<std::string> absoluteFolders(const std::string& list)
{
    std::vector<std::string> folders;
    for (std::string folder : splitString(list, ":")) {
        // A lone "/" keeps its slash so it stays absolute; other trailing slashes go so joined
        // paths get no "//".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (isAbsolute(folder))
            folders.push_back(folder);
    }
    return folders;
}

// An absolute program as it is; a bare name through the absolute entries of PATH.
std::string resolveProgram(const std::string& program)
{
    // A name with a slash is never searched for: it must already be absolute and executable, so
    // "bin/tool" gives an empty string.
    if (program.find('/') != std::string::npos)
        return isAbsolute(program) && isExecutableFile(program) ? program : std::string();
    std::string path = environmentPath("PATH");
    // An empty PATH value falls back to a fixed list; the first executable match in list order
    // wins.
    for (const std::string& folder : absoluteFolders(path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path)) {
        // Skips the separator for the root folder so "/" and "ls" give "/ls".
        std::string candidate = folder + (folder == "/" ? "" : "/") + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::vector<std::string> applicationFolders()
{
    std::vector<std::string> folders;
    // The user's folder is listed first, so its entries shadow the system ones in
    // findDesktopEntry.
    std::string dataHome = xdgBase("XDG_DATA_HOME", ".local/share");
    if (!dataHome.empty())
        folders.push_back(dataHome + "/applications");
    std::string dataDirs = environmentPath("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS uses the default list of the XDG base directory rules.
    for (const std::string& folder : absoluteFolders(dataDirs.empty() ? "/usr/local/share:/usr/share" : dataDirs))
        folders.push_back(folder + "/applications");
    return folders;
}

std::optional<DesktopEntryCommand> readDesktopEntry(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    // Only keys inside the [Desktop Entry] group count; any other group header stops reading until
    // that header appears again.
    bool inEntryGroup = false;
    std::optional<std::string> exec;
    bool hidden = false;
    while (std::getline(in, line)) {
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (text[0] == '[') {
            inEntryGroup = text == "[Desktop Entry]";
            continue;
        }
        size_t equals = text.find('=');
        if (!inEntryGroup || equals == std::string::npos)
            continue;
        std::string key = trimmed(text.substr(0, equals));
        std::string value = trimmed(text.substr(equals + 1));
        // The first Exec wins, while Hidden takes its last value.
        if (key == "Exec" && !exec)
            exec = value;
        else if (key == "Hidden")
            hidden = value == "true";
    }
    // A hidden entry, one without Exec, an Exec that cannot be split or gives no tokens, and a
    // program that cannot be resolved all give no command.
    if (hidden || !exec)
        return std::nullopt;
    std::optional<std::vector<std::string>> tokens = splitDesktopExec(*exec);
    if (!tokens || tokens->empty())
        return std::nullopt;
    std::string program = resolveProgram(tokens->front());
    if (program.empty())
        return std::nullopt;
    return DesktopEntryCommand{program, std::vector<std::string>(tokens->begin() + 1, tokens->end())};
}

}  // namespace

bool isExecutableFile(const std::string& path)
{
    struct stat info { };
    // stat follows links, so a link to a regular executable file passes; access checks execute
    // permission for the real user.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<std::string>> splitDesktopExec(const std::string& exec)
{
    const std::string text = unescapeStringValue(exec);
    std::vector<std::string> tokens;
    std::string current;
    bool inToken = false;
    bool hasLiteral = false;  // a token made only of field codes is dropped whole
    bool quoted = false;
    auto finishToken = [&] {
        if (inToken && hasLiteral)
            tokens.push_back(current);
        current.clear();
        inToken = hasLiteral = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < text.size() &&
                       std::string("\"`$\\").find(text[i + 1]) != std::string::npos) {
                current += text[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            finishToken();
            continue;
        }
        inToken = true;
        // A quote marks the token as literal even when it stays empty, so "" yields one empty
        // argument.
        if (c == '"') {
            quoted = true;
            hasLiteral = true;
        } else if (c == '%') {
            // A lone trailing % or an unknown code rejects the whole line; %% gives one %, and a
            // known code adds nothing, so "app %U" gives app alone while "--x=%f" keeps "--x=".
            if (i + 1 >= text.size())
                return std::nullopt;
            char code = text[++i];
            if (code == '%') {
                current += '%';
                hasLiteral = true;
            } else if (!isFieldCode(code)) {
                return std::nullopt;
            }
        } else {
            current += c;
            hasLiteral = true;
        }
    }
    // An unclosed quote rejects the whole line.
    if (quoted)
        return std::nullopt;
    finishToken();
    return tokens;
}

std::optional<DesktopEntryCommand> findDesktopEntry(const std::string& bundleId)
{
    // An empty identifier or one with a slash is refused, so the file name cannot leave the
    // applications folder.
    if (bundleId.empty() || bundleId.find('/') != std::string::npos)
        return std::nullopt;
    for (const std::string& folder : applicationFolders()) {
        std::string file = folder + "/" + bundleId + ".desktop";
        struct stat info { };
        if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return readDesktopEntry(file);  // the first entry found decides, hidden or not
    }
    return std::nullopt;
}

}  // namespace Tarvoline::Zelk
