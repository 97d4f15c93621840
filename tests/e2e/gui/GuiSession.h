#pragma once

// What the desktop application's end-to-end tests and benchmark share: a program run with its
// standard streams kept in files, the install step, the X server's window list and the
// application's log files. They run under tools/gui-session (an X display, a D-Bus session and
// a keyring of their own).

#include "foundation/PlatformServices.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Tarvoline::Zelk::GuiSession {

inline constexpr char kWindowTitle[] = "Tarvoline Rirovivoza Vadedar";
inline constexpr char kMainLog[] = "Tarvoline Rirovivoza Vadedar";
inline constexpr char kCallbackLog[] = "Tarvoline Rirovivoza Vadedar callback";
inline constexpr char kUrlHandlerEntry[] = "com.tarvoline.TarvolineActivationManager.UrlHandler.desktop";
inline constexpr char kMenuEntry[] = "com.tarvoline.TarvolineActivationManager.desktop";

// A program started with posix_spawn (PATH searched), its stdout and stderr written to files.
class Program {
public:
    Program(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputBase)
        : stdoutPath_(outputBase + ".out"), stderrPath_(outputBase + ".err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> texts = {program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        kill(SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid() const { return pid_; }
    bool running()
    {
        poll();
        return pid_ > 0 && !exited_;
    }
    void kill(int signal)
    {
        if (running())
            ::kill(pid_, signal);
    }
    // The exit code (128 + signal when killed), or -1 while it still runs after the timeout.
    int waitExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!exited_)
            return -1;
        if (WIFEXITED(status_))
            return WEXITSTATUS(status_);
        return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
    }
    std::string stdoutText() const { return TestSupport::readFileText(stdoutPath_); }
    std::string stderrText() const { return TestSupport::readFileText(stderrPath_); }

private:
    void poll()
    {
        if (pid_ <= 0 || exited_)
            return;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
    }

    std::string stdoutPath_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a command to its end (at most the timeout); its exit code and output.
inline CommandResult runCommand(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& outputBase, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    Program run(program, arguments, outputBase);
    CommandResult result;
    result.exitCode = run.waitExit(timeout);
    result.out = run.stdoutText();
    result.err = run.stderrText();
    return result;
}

// "<shared>/Tarvoline/bin/tarvoline-rirovivoza-vadedar", where scripts/install puts it.
inline std::string installedApplication(const TestSupport::TestEnvironment& env)
{
    return env.sharedDataDir() + "/Tarvoline/bin/tarvoline-rirovivoza-vadedar";
}

// scripts/install --link --bin <the built programs> into the test's HOME.
inline CommandResult installPrograms(const TestSupport::TestEnvironment& env, const std::string& sourceDir,
                                     const std::string& binDir)
{
    return runCommand(sourceDir + "/scripts/install", {"--link", "--bin", binDir}, env.home() + "/install");
}

// The window list of the display (xwininfo -root -tree).
inline std::string windowTree(const std::string& outputBase)
{
    return runCommand("xwininfo", {"-root", "-tree"}, outputBase, std::chrono::seconds(20)).out;
}

// The id of the first window with exactly this title, or "".
inline std::string windowId(const std::string& tree, const std::string& title)
{
    const std::string quoted = " \"" + title + "\":";
    const size_t at = tree.find(quoted);
    if (at == std::string::npos)
        return {};
    const size_t start = tree.rfind("0x", at);
    return start == std::string::npos ? std::string() : tree.substr(start, at - start);
}

// The text of a log of the application's Logs folder with its rotated predecessors, oldest
// first: "<name>.txt", "<name>.1.txt", ...
inline std::string logText(const std::string& logFolder, const std::string& name)
{
    std::vector<std::pair<int, std::string>> files;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(logFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (file == name + ".txt") {
            files.emplace_back(0, it->path().string());
        } else if (file.rfind(name + ".", 0) == 0 && file.size() > name.size() + 5 &&
                   file.compare(file.size() - 4, 4, ".txt") == 0) {
            const std::string number = file.substr(name.size() + 1, file.size() - name.size() - 5);
            if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit))
                files.emplace_back(std::stoi(number), it->path().string());
        }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (const auto& file : files)
        text += TestSupport::readFileText(file.second);
    return text;
}

// A picture of the window (ImageMagick's import) as a PNG file; whether it was written.
inline bool screenshot(const std::string& windowId, const std::string& path)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    return runCommand("import", {"-window", windowId, path}, path).exitCode == 0 && boost::filesystem::exists(path);
}

// The colour of one pixel as "RRGGBB", or "" when unreadable.
inline std::string pixelColour(const std::string& png, int x, int y)
{
    const std::string format = "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
    std::string out = runCommand("convert", {png, "-format", format, "info:-"}, png + ".pixel").out;
    return out.substr(0, 6);
}

// The pages' background.
inline constexpr char kPageColour[] = "#31323E";
// The fill of the interface's highlighted button ("Sign In...", "Quit & Install Update").
inline constexpr char kHighlightedButton[] = "#0B5CA3";
// The fill of a plain button ("Cancel Update Process", "Create Diagnostic Report").
inline constexpr char kPlainButton[] = "#656575";
// The user menu's background.
inline constexpr char kUserMenu[] = "#2D2F3B";

// How many pixels have exactly this colour ("#RRGGBB").
inline long colourCount(const std::string& png, const std::string& colour)
{
    const std::string histogram = runCommand("convert", {png, "-format", "%c", "histogram:info:-"}, png + ".hist").out;
    const size_t at = histogram.find(" " + colour + " ");
    if (at == std::string::npos)
        return 0;
    const size_t lineStart = histogram.rfind('\n', at);
    return std::atol(histogram.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
}

// A box of pixels in a picture; empty when there is none.
struct PixelBox {
    int width = 0, height = 0, x = 0, y = 0;
    bool empty() const { return width == 0 || height == 0; }
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// ImageMagick's arguments that turn a picture into a mask: white where a pixel is exactly the
// colour ("#RRGGBB"), black elsewhere; or, for ink, the other way round.
inline std::vector<std::string> maskOf(const std::string& png, const std::string& colour, bool ink)
{
    const std::string colourFill = ink ? "black" : "white", otherFill = ink ? "white" : "black";
    return {png, "-alpha", "off", "-fill", otherFill, "+opaque", colour, "-fill", colourFill, "-opaque", colour};
}

// The box around the white of a mask (ImageMagick's trim, which takes the colour of the
// picture's corner for the background).
inline PixelBox maskBox(std::vector<std::string> mask, const std::string& outputBase)
{
    mask.insert(mask.end(), {"-format", "%@", "info:"});
    const std::string out = runCommand("convert", mask, outputBase).out;
    PixelBox box;
    if (std::sscanf(out.c_str(), "%dx%d+%d+%d", &box.width, &box.height, &box.x, &box.y) != 4)
        return {};
    return box;
}

// The box around every pixel of exactly one colour ("#RRGGBB").
inline PixelBox colourBox(const std::string& png, const std::string& colour)
{
    return maskBox(maskOf(png, colour, false), png + ".box");
}

// The box around every pixel that is not exactly the background ("#RRGGBB").
inline PixelBox inkBox(const std::string& png, const std::string& background)
{
    return maskBox(maskOf(png, background, true), png + ".ink");
}

// "WxH+X+Y" for ImageMagick's crop.
inline std::string geometry(int width, int height, int x, int y)
{
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

// A part of a picture ("WxH+X+Y") as a picture of its own beside it, named by suffix.
inline std::string cropped(const std::string& png, const std::string& area, const std::string& suffix)
{
    const std::string path = png + "." + suffix + ".png";
    runCommand("convert", {png, "-crop", area, "+repage", path}, path);
    return path;
}

// The lines of text of a plain area: the bands of rows that hold anything but the background
// ("#RRGGBB"), top to bottom, each as the box of its ink.
inline std::vector<PixelBox> textRows(const std::string& png, const std::string& background)
{
    const std::string height = runCommand("convert", {png, "-format", "%h", "info:"}, png + ".height").out;
    // Every row averaged to one pixel, deep enough that a single pixel of ink shows.
    std::vector<std::string> rowMeans = maskOf(png, background, true);
    rowMeans.insert(rowMeans.end(), {"-scale", "1x" + height + "!", "-depth", "16", "txt:-"});
    const std::string rows = runCommand("convert", rowMeans, png + ".rows").out;
    std::vector<std::pair<int, int>> bands;
    size_t start = 0;
    for (size_t end = rows.find('\n'); end != std::string::npos; start = end + 1, end = rows.find('\n', start)) {
        int x = 0, y = 0, value = 0;
        if (std::sscanf(rows.c_str() + start, "%d,%d: (%d", &x, &y, &value) != 3 || value == 0)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    std::vector<PixelBox> lines;
    for (const auto& [top, bottom] : bands) {
        const std::string band = cropped(png,
                                         "100000x" + std::to_string(bottom - top + 1) + "+0+" + std::to_string(top),
                                         "band" + std::to_string(top));
        PixelBox box = inkBox(band, background);
        box.y += top;
        lines.push_back(box);
    }
    return lines;
}

// A press of the left mouse button at a point of the window, as the user's (xdotool, through
// the X server's test extension); the pointer then goes to the corner of the screen, away from
// the controls (the window may have gone with the click).
inline bool clickInWindow(const std::string& windowId, int x, int y, const std::string& outputBase)
{
    const bool clicked =
        runCommand("xdotool", {"mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1"},
                   outputBase)
            .exitCode == 0;
    runCommand("xdotool", {"mousemove", "0", "0"}, outputBase + "-away");
    return clicked;
}

// Keys pressed on the window as the user presses them (xdotool key names: "Tab", "Return",
// "KP_Enter", "shift+Tab"; through the X server's test extension), once the window holds the
// keyboard focus.
inline bool pressKeys(const std::string& windowId, const std::vector<std::string>& keys, const std::string& outputBase)
{
    if (runCommand("xdotool", {"windowfocus", "--sync", windowId}, outputBase + "-focus").exitCode != 0)
        return false;
    std::vector<std::string> arguments = {"key", "--delay", "100"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return runCommand("xdotool", arguments, outputBase).exitCode == 0;
}

// Text typed on the window as the user types it, once the window holds the keyboard focus.
inline bool typeText(const std::string& windowId, const std::string& text, const std::string& outputBase)
{
    return runCommand("xdotool", {"windowfocus", "--sync", windowId}, outputBase + "-focus").exitCode == 0 &&
           runCommand("xdotool", {"type", "--delay", "100", text}, outputBase).exitCode == 0;
}

// A digest of a picture's pixels (ImageMagick's signature): alike for alike pictures.
inline std::string pixelSignature(const std::string& png)
{
    return runCommand("identify", {"-format", "%#", png}, png + ".signature").out;
}

// Asks the window to close as a window manager does for the user's close button.
inline bool closeWindow(const std::string& windowId, const std::string& binDir, const std::string& outputBase)
{
    return runCommand(binDir + "/window-close", {windowId}, outputBase).exitCode == 0;
}

// The last "Current stack: ..." line of a log, without its prefix; "" when there is none.
inline std::string lastStackLine(const std::string& log)
{
    const std::string marker = "Current stack: ";
    const size_t at = log.rfind(marker);
    if (at == std::string::npos)
        return {};
    const size_t end = log.find('\n', at);
    return log.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
}

// Whether the window's page stack is at rest, so that its top page takes input: a "Page shown: "
// line follows the log's last "Current stack: " line. While a page slides in, the stack ignores
// presses, and on a loaded machine that lasts well beyond what a picture of the window shows.
inline bool stackAtRest(const std::string& log)
{
    const size_t shown = log.rfind("Page shown: ");
    const size_t changed = log.rfind("Current stack: ");
    return shown != std::string::npos && (changed == std::string::npos || shown > changed);
}

// Whether the user menu is neither fading in nor out (by the application's log).
inline bool userMenuAtRest(const std::string& log)
{
    const auto last = [&](const char* a, const char* b) {
        const size_t x = log.rfind(a), y = log.rfind(b);
        return x == std::string::npos ? y : y == std::string::npos ? x : std::max(x, y);
    };
    const size_t moving = last("User menu opening", "User menu closing");
    const size_t still = last("User menu shown", "User menu hidden");
    return moving == std::string::npos || (still != std::string::npos && still > moving);
}

// Whether nothing of the window moves: its page stack and the user menu are at rest.
inline bool windowAtRest(const std::string& log) { return stackAtRest(log) && userMenuAtRest(log); }

// The pid holding a program's instance lock, or 0.
inline int lockHolder(const char* bundleId) { return findInstanceLockHolder(bundleId); }

// Kills whatever holds the lock (detached programs that nobody else ends) until it is free.
inline void killLockHolders(const char* bundleId)
{
    for (int round = 0; round < 100; ++round) {
        const int pid = lockHolder(bundleId);
        if (pid == 0)
            return;
        ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace Tarvoline::Zelk::GuiSession
