// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's live view as a person sees it: run in tmux at a given size
// and read back with capture-pane.
#include "clock_frame.h"
#include "command.h"
#include "font.h"
#include "programs.h"
#include "run.h"
#include "view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>

namespace {

// A tmux server of the test's own, ended with the test; UTF-8 whatever
// the locale of the test's environment.
class Tmux {
public:
    Tmux() : socket_("panel-emu-test-" + std::to_string(getpid()) + "-" + std::to_string(next_++)) {}
    ~Tmux() { tmux({"kill-server"}); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    CommandResult tmux(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "LC_ALL=C.UTF-8", TMUX_PROGRAM, "-u",
                                         "-f",           "/dev/null",      "-L",         socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, 10);
    }
    void start(int columns, int lines, const std::vector<std::string> &command) const
    {
        std::vector<std::string> args = {"new-session",         "-d", "-x", std::to_string(columns), "-y",
                                         std::to_string(lines), "--"};
        args.insert(args.end(), command.begin(), command.end());
        auto r = tmux(args);
        ASSERT_EQ(r.status, 0) << TMUX_PROGRAM << ": " << r.err;
    }
    std::vector<std::string> screen() const { return lines_of(tmux({"capture-pane", "-p"}).out); }

private:
    static inline int next_ = 0;
    std::string socket_;
};

emu::Frame homeward_text()
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    emu::Driver d({}, emu::Driver::Clock::now(), font.grid());
    const std::string text = "\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n";
    d.write(std::vector<std::uint8_t>(text.begin(), text.end()));
    return emu::draw_text(d.state().text, font);
}

// The lines of a screen or a view, for failure messages.
std::string shown(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

bool ascii_only(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        for (char c : line)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
    return true;
}

// Waits until the whole screen is the live view of `picture` at the
// pane's size: the panel from the top, blank lines, and a status line
// that starts with `status`; empty then, else what the screen showed.
// The screen that showed it goes to `seen`, if given: a later look may
// find the program gone on.
std::string wait_for_view(const Tmux &tmux, const emu::Frame &picture, int columns, int lines,
                          const std::string &status, emu::Charset charset = emu::Charset::utf8,
                          std::vector<std::string> *seen = nullptr)
{
    const std::vector<std::string> panel = emu::panel_view(picture, columns, lines - 1, charset);
    std::vector<std::string> screen;
    auto shows_view = [&] {
        screen = tmux.screen();
        if (screen.size() != static_cast<std::size_t>(lines) ||
            !std::equal(panel.begin(), panel.end(), screen.begin()))
            return false;
        for (std::size_t i = panel.size(); i + 1 < screen.size(); i++)
            if (!screen[i].empty())
                return false;
        return screen.back().rfind(status, 0) == 0;
    };
    if (eventually(shows_view)) {
        if (seen)
            *seen = screen;
        return "";
    }
    return "expected the status \"" + status + "\" under\n" + shown(panel) + "got\n" + shown(screen);
}

std::vector<std::string> clock_run(const std::vector<std::string> &environment = {})
{
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"TZ=UTC", PANEL_EMU, "--time", "2026-12-18 12:34", "--", BARTIME});
    return command;
}

struct ViewCase {
    const char *name;
    int columns, lines;
    std::vector<std::string> command;  // after panel-emu's "--"
    emu::Frame shown;
    std::string status;  // how the status line starts
    // What env sets or unsets for panel-emu: the locale, which the tmux
    // server's environment gives as C.UTF-8 unless it is changed here.
    std::vector<std::string> locale = {};
    emu::Charset charset = emu::Charset::utf8;
};

class TerminalView : public testing::TestWithParam<ViewCase> {};

TEST_P(TerminalView, ShowsThePanelAndItsStatusInTheTerminal)
{
    const ViewCase &c = GetParam();
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), c.locale.begin(), c.locale.end());
    command.insert(command.end(), {"TZ=UTC", PANEL_EMU, "--time", "2026-12-18 12:34", "--"});
    command.insert(command.end(), c.command.begin(), c.command.end());
    Tmux tmux;
    tmux.start(c.columns, c.lines, command);

    std::vector<std::string> screen;
    ASSERT_EQ(wait_for_view(tmux, c.shown, c.columns, c.lines, c.status, c.charset, &screen), "");
    const std::string &status = screen.back();
    EXPECT_NE(status.find(" requests"), std::string::npos) << status;
    // bartime draws once in ten seconds, homeward's text stays five: the
    // status says how long ago, not a rate of none.
    const std::string alive = c.command[0] == std::string(HOMEWARD) ? "request" : "frame";
    EXPECT_TRUE(std::regex_search(status, std::regex("  " + alive + R"( \d+\.\d s ago  )"))) << status;
    if (c.charset == emu::Charset::ascii) {
        EXPECT_TRUE(ascii_only(screen)) << shown(screen);
        EXPECT_NE(status.find("  ASCII, locale not UTF-8"), std::string::npos) << status;
    } else {
        EXPECT_EQ(status.find("ASCII"), std::string::npos) << status;
    }
}

// The locales a terminal may have: C.UTF-8 is in every glibc, C is plain
// ASCII; LC_ALL outranks LC_CTYPE, which outranks LANG.
const std::vector<std::string> c_locale = {"LC_ALL=C"};
const std::vector<std::string> lang_only_c = {"-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C"};
const std::vector<std::string> lang_only_utf8 = {"-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C.UTF-8"};
const std::vector<std::string> ctype_c_over_utf8_lang = {"-u", "LC_ALL", "LC_CTYPE=C", "LANG=C.UTF-8"};

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalView,
    testing::Values(
        ViewCase{"wide_clock_in_half_blocks", 130, 40, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"exactly_wide_enough", 122, 35, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"narrow_clock_in_braille", 80, 24, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"text_mode_as_pixels", 100, 30, {HOMEWARD}, homeward_text(), "homeward  text  "},
        ViewCase{"ascii_in_the_c_locale",
                 130,
                 40,
                 {BARTIME},
                 clock_frame(12, 34),
                 "bartime  graphics  ",
                 c_locale,
                 emu::Charset::ascii},
        ViewCase{"narrow_ascii_when_lang_is_c",
                 80,
                 24,
                 {BARTIME},
                 clock_frame(12, 34),
                 "bartime  graphics  ",
                 lang_only_c,
                 emu::Charset::ascii},
        ViewCase{"ascii_text_mode",
                 100,
                 30,
                 {HOMEWARD},
                 homeward_text(),
                 "homeward  text  ",
                 c_locale,
                 emu::Charset::ascii},
        ViewCase{"utf8_when_lang_says_so",
                 130,
                 40,
                 {BARTIME},
                 clock_frame(12, 34),
                 "bartime  graphics  ",
                 lang_only_utf8,
                 emu::Charset::utf8},
        ViewCase{"lc_ctype_outranks_lang",
                 130,
                 40,
                 {BARTIME},
                 clock_frame(12, 34),
                 "bartime  graphics  ",
                 ctype_c_over_utf8_lang,
                 emu::Charset::ascii}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(TerminalResize, RedrawsTheWholeViewAtTheNewSize)
{
    Tmux tmux;
    tmux.start(130, 40, clock_run());
    ASSERT_EQ(wait_for_view(tmux, clock_frame(12, 34), 130, 40, "bartime  graphics  "), "");
    // Narrower: braille, and nothing left of the half blocks; wider again:
    // half blocks, and nothing left of the braille.
    for (auto [columns, lines] : {std::pair{80, 24}, std::pair{130, 40}, std::pair{122, 35}}) {
        ASSERT_EQ(tmux.tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(lines)}).status,
                  0);
        EXPECT_EQ(wait_for_view(tmux, clock_frame(12, 34), columns, lines, "bartime  graphics  "), "")
            << columns << " x " << lines;
    }
}

// A terminal too small for even the braille view shows what fits, and the
// status line says first that it is cut, and what it needs.
TEST(TerminalTooSmall, SaysTheViewIsCut)
{
    Tmux tmux;
    tmux.start(50, 15, clock_run());
    std::vector<std::string> screen;
    EXPECT_TRUE(eventually([&] {
        screen = tmux.screen();
        return screen.size() == 15 && screen.back().rfind("view cut, needs 62 x 19  bartime  graphics", 0) == 0;
    })) << shown(screen);
}

// An interactive shell in a tmux of the test's own, of that many columns.
void start_shell(const Tmux &tmux, int columns)
{
    tmux.start(columns, 40,
               {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "TERM=screen", "HOME=/", "HISTFILE=/dev/null",
                "PS1=$ ", "LC_ALL=C.UTF-8", "/bin/bash", "--norc", "--noprofile", "-i"});
}

// A folder of the test's own in the system's temporary folder, its name
// starting with `stem`; the test removes it.
std::filesystem::path made_folder(const std::string &stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + ".XXXXXX")).string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    return pattern;
}

// An interactive shell in tmux that runs panel-emu as a job, with a
// TMPDIR of its own to see what a run leaves behind.
class ShellJob : public testing::Test {
protected:
    void SetUp() override
    {
        tmpdir_ = made_folder("terminal-test");
        start_shell(tmux_, columns);
        type("TZ=UTC TMPDIR=" + tmpdir_.string() + " " + PANEL_EMU + " --time '2026-12-18 12:34' -- " + BARTIME);
        ASSERT_EQ(wait_for_view(tmux_, clock_frame(12, 34), columns, lines, "bartime  graphics  "), "");
        EXPECT_EQ(terminal_state(), "alternate screen, cursor hidden");
    }
    void TearDown() override { std::filesystem::remove_all(tmpdir_); }

    void type(const std::string &line) const
    {
        tmux_.tmux({"send-keys", "-l", line});
        tmux_.tmux({"send-keys", "Enter"});
    }
    void press(const std::string &key) const { tmux_.tmux({"send-keys", key}); }
    std::string terminal_state() const
    {
        const std::string flags = tmux_.tmux({"display-message", "-p", "#{alternate_on}#{cursor_flag}"}).out;
        const bool alternate = flags.size() > 1 && flags[0] == '1', cursor = flags.size() > 1 && flags[1] == '1';
        return std::string(alternate ? "alternate screen" : "main screen") + ", cursor " +
               (cursor ? "shown" : "hidden");
    }
    bool screen_has(const std::string &line) const
    {
        const std::vector<std::string> screen = tmux_.screen();
        return std::find(screen.begin(), screen.end(), line) != screen.end();
    }
    // A line that starts with `start` and goes on as `rest` says.
    bool screen_has(const std::string &start, const std::regex &rest) const
    {
        const std::vector<std::string> screen = tmux_.screen();
        return std::any_of(screen.begin(), screen.end(), [&](const std::string &l) {
            return l.rfind(start, 0) == 0 && std::regex_match(l.substr(start.size()), rest);
        });
    }
    // After panel-emu has ended: the terminal is the shell's again, and
    // the run's temporary folders are gone.
    void expect_ended_with(int status) const
    {
        EXPECT_TRUE(eventually([&] { return terminal_state() == "main screen, cursor shown"; }))
            << terminal_state() << "\n"
            << shown(tmux_.screen());
        type("echo status $?");
        EXPECT_TRUE(eventually([&] { return screen_has("status " + std::to_string(status)); }))
            << shown(tmux_.screen());
        EXPECT_TRUE(screen_has(std::string("panel-emu: ") + BARTIME + " ended on interrupt after ",
                               std::regex(R"(\d+\.\d s)")))
            << shown(tmux_.screen());
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(tmpdir_))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
    }

    static constexpr int columns = 130, lines = 40;
    Tmux tmux_;
    std::filesystem::path tmpdir_;
};

TEST_F(ShellJob, CtrlZGivesTheTerminalBackAndFgTakesItAgainWhole)
{
    press("C-z");
    ASSERT_TRUE(eventually([&] { return terminal_state() == "main screen, cursor shown"; })) << terminal_state();
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> screen = tmux_.screen();
        return std::any_of(screen.begin(), screen.end(),
                           [](const std::string &line) { return line.find("Stopped") != std::string::npos; });
    })) << shown(tmux_.screen());

    // Whole again: the shell's lines that were on the screen are gone.
    type("fg");
    EXPECT_EQ(wait_for_view(tmux_, clock_frame(12, 34), columns, lines, "bartime  graphics  "), "");
    EXPECT_EQ(terminal_state(), "alternate screen, cursor hidden");

    press("C-c");
    expect_ended_with(130);
}

TEST_F(ShellJob, CtrlBackslashEndsTheRunAsCtrlCDoes)
{
    press("C-\\");
    expect_ended_with(130);
}

// What the program wrote while the view had the terminal is held back in
// the run's folder; when TMPDIR takes no more (here, a file as large as
// the process may write), the rest is dropped and a line says how much.
TEST(TerminalView, SaysHowMuchOfTheHeldBackOutputWasDroppedWhenTmpdirTookNoMore)
{
    Tmux tmux;
    start_shell(tmux, 200);
    // seq 1 2000 writes 9 x 2 + 90 x 3 + 900 x 4 + 1001 x 5 = 8893 bytes.
    tmux.tmux({"send-keys", "-l",
               std::string("prlimit --fsize=1000 ") + PANEL_EMU +
                   " -- /bin/sh -c 'seq 1 2000; sleep 0.3'; echo status $?"});
    tmux.tmux({"send-keys", "Enter"});
    std::vector<std::string> screen;
    const bool ended = eventually([&] {
        screen = tmux.screen();
        return std::find(screen.begin(), screen.end(), "status 0") != screen.end();
    });
    ASSERT_TRUE(ended) << shown(screen);
    const std::string told =
        "panel-emu: sh wrote 7893 bytes more to its standard output while the view had "
        "the terminal, which the run's folder in TMPDIR could not keep (File too large): only "
        "its first 1000 bytes are kept";
    EXPECT_NE(std::find(screen.begin(), screen.end(), told), screen.end()) << shown(screen);
}

// The live view goes with the run, and the panel and the status line with
// it: the terminal is left a line that says how the program ended and
// when, each time no sooner than the program's own pause before it ended.
TEST(TerminalView, SaysHowAndWhenTheProgramEnded)
{
    const struct {
        const char *name;
        std::vector<std::string> options;  // before "--"
        std::string script;                // the program's, for /bin/sh -c
        int status;                        // panel-emu's
        std::string says;                  // a regular expression, up to the time
        double at_least;                   // seconds
    } cases[] = {
        {"exit_status", {}, "sleep 0.4; exit 3", 3, "/bin/sh ended with status 3 after ", 0.4},
        {"exit_zero", {}, "sleep 0.2", 0, "/bin/sh ended with status 0 after ", 0.2},
        {"signal",
         {},
         "sleep 0.3; kill -SEGV $$",
         128 + SIGSEGV,
         R"(/bin/sh was killed by SIGSEGV \(Segmentation fault\) after )",
         0.3},
        {"seconds", {"--seconds", "0.6"}, "sleep 30", 124, R"(/bin/sh ended after --seconds \()", 0.6},
        // The statuses that panel-emu gives a run it ends, from a program
        // that ended by itself: said as its own.
        {"exit_124", {"--seconds", "60"}, "sleep 0.2; exit 124", 124, "/bin/sh ended with status 124 after ", 0.2},
        {"exit_130", {}, "sleep 0.2; exit 130", 130, "/bin/sh ended with status 130 after ", 0.2},
    };
    for (const auto &c : cases) {
        Tmux tmux;
        start_shell(tmux, 120);
        std::string line = PANEL_EMU;
        for (const std::string &option : c.options)
            line += " " + option;
        line += " -- /bin/sh -c '" + c.script + "'; echo status $?";
        tmux.tmux({"send-keys", "-l", line});
        tmux.tmux({"send-keys", "Enter"});
        const std::regex told("panel-emu: " + c.says + R"((\d+\.\d) s\)?)");
        std::vector<std::string> screen;
        std::smatch found;
        const bool ended = eventually([&] {
            screen = tmux.screen();
            return std::find(screen.begin(), screen.end(), "status " + std::to_string(c.status)) != screen.end();
        });
        ASSERT_TRUE(ended) << c.name << ":\n" << shown(screen);
        const auto said = std::find_if(screen.begin(), screen.end(),
                                       [&](const std::string &l) { return std::regex_match(l, found, told); });
        ASSERT_NE(said, screen.end()) << c.name << ":\n" << shown(screen);
        EXPECT_GE(std::stod(found[1]), c.at_least) << c.name << ": " << *said;
    }
}

// A trace replayed in the live view, from a file or a pipe, with a folder
// of the test's own for it, for what panel-emu says and for its status.
class LiveReplay : public testing::Test {
protected:
    void SetUp() override { dir_ = made_folder("live-replay"); }
    void TearDown() override
    {
        if (writer_ >= 0)
            close(writer_);
        tmux_.tmux({"kill-server"});
        std::filesystem::remove_all(dir_);
    }

    // In a shell, as a person would, so that Ctrl-C reaches panel-emu
    // and the shell is left to tell its status.
    void replay(const std::filesystem::path &trace) const
    {
        start_shell(tmux_, 130);
        tmux_.tmux({"send-keys", "-l",
                    std::string(PANEL_EMU) + " --replay '" + trace.string() + "' 2>'" + (dir_ / "said").string() +
                        "'; echo status $?"});
        tmux_.tmux({"send-keys", "Enter"});
    }
    // Waits until the status line has come to `seconds` with that many
    // requests; empty then, else the status line it showed last.
    std::string wait_for_status(double seconds, int requests) const
    {
        const std::regex status(R"(\S+  text  (\d+\.\d) s  .*  (\d+) requests  \(Ctrl-C ends\))");
        std::vector<std::string> screen;
        const bool came = eventually([&] {
            screen = tmux_.screen();
            std::smatch m;
            return !screen.empty() && std::regex_match(screen.back(), m, status) && std::stod(m[1]) >= seconds &&
                   std::stoi(m[2]) == requests;
        });
        if (came)
            return "";
        return screen.empty() ? "no screen" : screen.back();
    }
    // panel-emu's status, once it has ended.
    std::string ended() const
    {
        const std::regex told(R"(status (\d+))");
        std::string status;
        eventually([&] {
            for (const std::string &line : tmux_.screen())
                if (std::smatch m; std::regex_match(line, m, told))
                    status = m[1];
            return !status.empty();
        });
        return status;
    }
    std::string said() const
    {
        std::ifstream in(dir_ / "said");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Tmux tmux_;
    std::filesystem::path dir_;
    int writer_ = -1;
};

// A trace that is still being written reaches the view a line at a time,
// each as soon as it has come: the view shows it, and its clock goes on,
// while the next one has not come yet. The writer's end ends the replay.
TEST_F(LiveReplay, APipesLinesAreShownAsTheyComeAndTheClockGoesOnBetween)
{
    const std::filesystem::path fifo = dir_ / "run.trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    replay(fifo);
    ASSERT_TRUE(
        eventually([&] { return (writer_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    const std::string lines = "0.000001 open /dev/vesk/lcd0 O_RDWR\n0.100000 ioctl LCD_REQ_CLEAR = 0\n";
    ASSERT_EQ(write(writer_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    EXPECT_EQ(wait_for_status(2.0, 1), "");
    close(std::exchange(writer_, -1));
    EXPECT_EQ(ended(), "0") << said();
}

// A line far ahead, past any time the clock can be set to, is waited for
// as a line that never comes: the clock goes on, and Ctrl-C ends it.
TEST_F(LiveReplay, ALineFarAheadIsWaitedForUntilAnInterrupt)
{
    const std::filesystem::path trace = dir_ / "run.trace";
    std::ofstream(trace) << "0.000001 open /dev/vesk/lcd0 O_RDWR\n"
                            "0.100000 ioctl LCD_REQ_CLEAR = 0\n"
                            "9223372000.000000 ioctl LCD_REQ_CLEAR = 0\n";
    replay(trace);
    EXPECT_EQ(wait_for_status(1.0, 1), "");
    tmux_.tmux({"send-keys", "C-c"});
    EXPECT_EQ(ended(), "130") << said();
}

}  // namespace
