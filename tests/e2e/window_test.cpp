// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu --window as a person sees it: on an X server of the test's own
// (Xvfb), found, resized and closed with xdotool, and looked at through
// screenshots (ImageMagick's import) read back with libpng.
#include "clock_frame.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "programs.h"
#include "run.h"
#include "xserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>

namespace {

namespace fs = std::filesystem;

constexpr Colour ink{emu::lcd_ink.red, emu::lcd_ink.green, emu::lcd_ink.blue};
constexpr Colour background{emu::lcd_background.red, emu::lcd_background.green, emu::lcd_background.blue};

// A command started in the background, its output kept in files; killed
// if it still runs when the test is done.
class Started {
public:
    Started(const std::vector<std::string> &argv, const fs::path &dir) : out_(dir / "out"), err_(dir / "err")
    {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, STDIN_FILENO);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Started()
    {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    pid_t pid() const { return pid_; }
    // Its exit status (128 + N for signal N) once it has ended by itself.
    std::optional<int> wait(std::chrono::seconds timeout = 20s)
    {
        eventually(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_.has_value();
            },
            timeout);
        return status_;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A folder of the test's own: the runs' TMPDIR, their pictures and the
// screenshots.
struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "window-test.XXXXXX").string();
        path = mkdtemp(pattern.data());
        fs::create_directory(path / "tmp");
    }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    // What the runs left in their TMPDIR.
    std::vector<std::string> left_behind() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

class Window : public testing::Test {
protected:
    void SetUp() override { ASSERT_GE(x_.number(), 0); }

    // bartime at 12:34, UTC, in a window on the test's display, whatever
    // video driver or Wayland desktop the test's environment names.
    std::unique_ptr<Started> clock_in_window(std::vector<std::string> options = {})
    {
        std::vector<std::string> argv = {"/usr/bin/env",    "-u",
                                         "SDL_VIDEODRIVER", "-u",
                                         "WAYLAND_DISPLAY", "DISPLAY=" + x_.display(),
                                         "TZ=UTC",          "TMPDIR=" + (folder_.path / "tmp").string(),
                                         PANEL_EMU,         "--window",
                                         "--time",          "2026-12-18 12:34"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--", BARTIME});
        return std::make_unique<Started>(argv, folder_.path);
    }

    CommandResult x_tool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x_.display()});
        return run_command(args, 30);
    }

    // The window that the process shows, once it is on the screen.
    unsigned long window_of(pid_t pid) const
    {
        const CommandResult r =
            x_tool({XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)});
        const std::vector<std::string> ids = lines_of(r.out);
        EXPECT_EQ(ids.size(), 1u) << "windows of panel-emu: " << r.out << r.err;
        return ids.empty() ? 0 : std::stoul(ids[0]);
    }

    // What the window shows, as a screenshot of it; empty when none could
    // be taken.
    std::optional<Image> screenshot(unsigned long window) const
    {
        const std::string file = (folder_.path / "shot.png").string();
        const CommandResult r =
            x_tool({IMPORT_PROGRAM, "-silent", "-window", std::to_string(window), "png:" + file});
        if (r.status != 0)
            return std::nullopt;
        return decode_png(file);
    }

    XServer x_;
    Folder folder_;
};

// The rectangle of an image, as an image of its own.
Image cut(const Image &image, int left, int top, int width, int height)
{
    Image part{width, height, {}};
    for (int y = top; y < top + height; y++)
        for (int x = left; x < left + width; x++)
            part.pixels.push_back(image.at(x, y));
    return part;
}

long count(const Image &image, Colour colour)
{
    return std::count(image.pixels.begin(), image.pixels.end(), colour);
}

// A file's identity: its inode and when it was made, which tell it from a
// file made later on the same inode; empty when there is none.
std::string identity(const std::string &file)
{
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

TEST(XServerFixture, TakesAFreeDisplayAndLeavesNothingBehind)
{
    XServer first, second;
    ASSERT_GE(first.number(), 0);
    ASSERT_GE(second.number(), 0);
    EXPECT_NE(first.number(), second.number());
    for (const XServer *x : {&first, &second}) {
        EXPECT_TRUE(display_answers(x->display())) << x->display();
        EXPECT_NE(identity(x->socket_file()), "") << x->socket_file();
    }
    const pid_t pid = first.pid();
    const std::string socket = identity(first.socket_file());
    first.stop();
    EXPECT_EQ(kill(pid, 0), -1) << "the server was waited for";
    EXPECT_EQ(errno, ESRCH);
    // Tests side by side may start a server of their own on the display
    // number as soon as it is free: its socket is another file.
    EXPECT_NE(identity(first.socket_file()), socket) << first.socket_file() << " is left";
    EXPECT_TRUE(display_answers(second.display())) << "the other server still runs";
}

TEST_F(Window, ShowsTheClockAsThePngDoesPixelForPixel)
{
    const std::string png = (folder_.path / "run.png").string();
    auto run = clock_in_window({"--png", png, "--trace"});
    const unsigned long window = window_of(run->pid());
    ASSERT_NE(window, 0u);

    // The model picture: 1,840 lit pixels, each a 4 x 4 block (the default
    // scale) in the ink colour, inside a background margin of two.
    std::optional<Image> shot;
    std::string why;
    auto shows_clock = [&] {
        shot = screenshot(window);
        if (!shot)
            return false;
        const auto shown = panel_in(*shot, 4, emu::image_margin, ink, background, why);
        return shown && *shown == clock_frame(12, 34);
    };
    ASSERT_TRUE(eventually(shows_clock)) << why;
    EXPECT_EQ(shot->width, emu::image_width(4));
    EXPECT_EQ(shot->height, emu::image_height(4));
    EXPECT_EQ(count(*shot, ink), 1840 * 4 * 4);
    EXPECT_EQ(count(*shot, ink) + count(*shot, background), static_cast<long>(shot->pixels.size()));

    // The status line is the window's title.
    const CommandResult title = x_tool({XDOTOOL_PROGRAM, "getwindowname", std::to_string(window)});
    EXPECT_EQ(title.out.rfind("bartime  graphics  ", 0), 0u) << title.out;
    EXPECT_NE(title.out.find(" requests"), std::string::npos) << title.out;

    ASSERT_TRUE(ask_window_to_close(x_.display(), window));
    ASSERT_EQ(run->wait(), 130) << run->err();
    // The trace went to standard output as it does without a window.
    EXPECT_NE(run->out().find(" write 960 pixels=1840 = 960\n"), std::string::npos) << run->out();
    const Image written = decode_png(png);
    EXPECT_EQ(written.width, shot->width);
    EXPECT_EQ(written.height, shot->height);
    EXPECT_TRUE(written.pixels == shot->pixels) << "the screenshot differs from the PNG";
}

// Where the window's image of the panel must lie: at the largest whole
// scale at which it and its margin fit, in the middle (the two sides may
// differ by one pixel), the rest of the window in the background colour.
// Empty when the shot shows that, else what it shows instead.
std::string placed_wrong(const Image &shot, const FrameBytes &expected)
{
    const int scale = std::min(shot.width / emu::image_width(1), shot.height / emu::image_height(1));
    const int width = emu::image_width(scale), height = emu::image_height(scale);
    std::string why = "no picture of the panel at scale " + std::to_string(scale) + " in the middle";
    for (int left : {(shot.width - width) / 2, (shot.width - width + 1) / 2})
        for (int top : {(shot.height - height) / 2, (shot.height - height + 1) / 2}) {
            std::string here;
            const auto shown =
                panel_in(cut(shot, left, top, width, height), scale, emu::image_margin, ink, background, here);
            if (!shown || *shown != expected)
                continue;
            const long outside = static_cast<long>(shot.pixels.size()) - width * height;
            const long panel_background = width * height - count(cut(shot, left, top, width, height), ink);
            if (count(shot, background) - panel_background != outside)
                return "something besides the panel at scale " + std::to_string(scale);
            return "";
        }
    return why;
}

TEST_F(Window, AResizedWindowKeepsThePanelWholeAndSharp)
{
    auto run = clock_in_window();
    const unsigned long window = window_of(run->pid());
    ASSERT_NE(window, 0u);
    // In the screen's corner, so that the screenshots hold all of it.
    ASSERT_EQ(x_tool({XDOTOOL_PROGRAM, "windowmove", std::to_string(window), "0", "0"}).status, 0);
    struct Size {
        int width, height;
    };
    // Room on both sides, wide, tall, an exact fit, one pixel short of it,
    // and back to the size the window opened with.
    for (Size size : {Size{700, 400}, Size{1000, 300}, Size{301, 500}, Size{372, 204}, Size{371, 204},
                      Size{emu::image_width(4), emu::image_height(4)}}) {
        ASSERT_EQ(x_tool({XDOTOOL_PROGRAM, "windowsize", std::to_string(window), std::to_string(size.width),
                          std::to_string(size.height)})
                      .status,
                  0);
        std::string why = "no screenshot";
        auto placed = [&] {
            const std::optional<Image> shot = screenshot(window);
            if (!shot)
                return false;
            if (shot->width != size.width || shot->height != size.height) {
                why = "a window of " + std::to_string(shot->width) + " x " + std::to_string(shot->height);
                return false;
            }
            why = placed_wrong(*shot, clock_frame(12, 34));
            return why.empty();
        };
        EXPECT_TRUE(eventually(placed)) << size.width << " x " << size.height << ": " << why;
    }
    ASSERT_TRUE(ask_window_to_close(x_.display(), window));
    EXPECT_EQ(run->wait(), 130) << run->err();
}

// The ways a window goes: closed as a window manager closes it, destroyed
// by another client, or its connection killed (xkill).
enum class Closing { asked, destroyed, killed };

struct ClosingCase {
    const char *name;
    Closing how;
};

class WindowClosing : public Window, public testing::WithParamInterface<ClosingCase> {};

TEST_P(WindowClosing, EndsTheRunAsCtrlCDoesAndCleansUp)
{
    const std::string png = (folder_.path / "run.png").string();
    auto run = clock_in_window({"--png", png});
    const unsigned long window = window_of(run->pid());
    ASSERT_NE(window, 0u);
    // The run is under way once the window shows the clock.
    ASSERT_TRUE(eventually([&] {
        const std::optional<Image> shot = screenshot(window);
        return shot && count(*shot, ink) == 1840 * 4 * 4;
    }));
    const std::string id = std::to_string(window);
    switch (GetParam().how) {
    case Closing::asked:
        ASSERT_TRUE(ask_window_to_close(x_.display(), window));
        break;
    case Closing::destroyed:
        ASSERT_EQ(x_tool({XDOTOOL_PROGRAM, "windowclose", id}).status, 0);
        break;
    case Closing::killed:
        ASSERT_EQ(x_tool({XDOTOOL_PROGRAM, "windowkill", id}).status, 0);
        break;
    }
    ASSERT_EQ(run->wait(), 130) << run->err();
    // The window is gone with the run: the terminal says how it ended,
    // and when.
    const std::string told = std::string("panel-emu: ") + BARTIME + " ended on interrupt after ";
    const std::size_t at = run->err().find(told);
    ASSERT_NE(at, std::string::npos) << run->err();
    EXPECT_TRUE(std::regex_search(run->err().substr(at + told.size()), std::regex(R"(^\d+\.\d s\n)")))
        << run->err();
    EXPECT_EQ(folder_.left_behind(), std::vector<std::string>{}) << "temporary folders left";
    std::string why;
    const auto written = panel_in(decode_png(png), 4, emu::image_margin, ink, background, why);
    EXPECT_TRUE(written && *written == clock_frame(12, 34)) << "the PNG is written as after Ctrl-C: " << why;
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowClosing,
                         testing::Values(ClosingCase{"asked_to_close", Closing::asked},
                                         ClosingCase{"destroyed", Closing::destroyed},
                                         ClosingCase{"connection_killed", Closing::killed}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A --scale at which the window would not fit the screen (1280 x 1024 on
// the test's server) gives the largest that fits, and the title says so.
TEST_F(Window, AScaleTooLargeForTheScreenGivesTheLargestThatFits)
{
    auto run = clock_in_window({"--scale", "64"});
    const unsigned long window = window_of(run->pid());
    ASSERT_NE(window, 0u);
    // 1280 / 124 and 1024 / 68: scale 10 is the largest that fits.
    std::optional<Image> shot;
    std::string why;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(window);
        const auto shown = shot ? panel_in(*shot, 10, emu::image_margin, ink, background, why) : std::nullopt;
        return shown && *shown == clock_frame(12, 34);
    })) << why;
    EXPECT_EQ(shot->width, emu::image_width(10));
    EXPECT_EQ(shot->height, emu::image_height(10));
    const CommandResult title = x_tool({XDOTOOL_PROGRAM, "getwindowname", std::to_string(window)});
    EXPECT_EQ(title.out.rfind("scale 10, as 64 does not fit the screen  bartime  graphics  ", 0), 0u) << title.out;
    ASSERT_TRUE(ask_window_to_close(x_.display(), window));
    EXPECT_EQ(run->wait(), 130) << run->err();
}

// With no desktop to open the window on, or none that answers where the
// environment says, panel-emu says which, before the program runs.
TEST(WindowWithoutDisplay, SaysSoBeforeTheProgramRuns)
{
    Folder folder;
    // A display that no server answers at, far above those that Xvfb takes
    // (the lowest free one): a stopped server's number was soon another
    // test's.
    std::string gone;
    for (int n = 9000; gone.empty() || display_answers(gone); n++)
        gone = ":" + std::to_string(n);
    const struct {
        std::vector<std::string> environment;
        std::string says;
    } cases[] = {
        {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
         "no desktop to open it on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {{"-u", "WAYLAND_DISPLAY", "DISPLAY=" + gone}, "no X display answers at DISPLAY=" + gone},
        {{"-u", "DISPLAY", "WAYLAND_DISPLAY=no-compositor", "XDG_RUNTIME_DIR=" + folder.path.string()},
         "no Wayland compositor answers at WAYLAND_DISPLAY=no-compositor"},
    };
    const std::string marker = (folder.path / "ran").string();
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "SDL_VIDEODRIVER"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.insert(argv.end(), {"TMPDIR=" + (folder.path / "tmp").string(), PANEL_EMU, "--window", "--",
                                 "/usr/bin/touch", marker});
        const CommandResult r = run_command(argv);
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, "panel-emu: cannot open a window: " + c.says + "\n");
        EXPECT_FALSE(fs::exists(marker)) << "the program ran";
        EXPECT_EQ(folder.left_behind(), std::vector<std::string>{});
    }
}

}  // namespace
