// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's live view as a person sees it: run in tmux at a given size
// and read back with capture-pane.
#include "bars.h"
#include "clock.h"
#include "command.h"
#include "font.h"
#include "run.h"
#include "view.h"

#include <unistd.h>

#include <cstring>
#include <thread>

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

emu::Frame clock_frame(int h, int m)
{
    emu::Frame f;
    f.fill(0xFF);
    clear_clock(f.data());
    myclock(h, m, f.data());
    return f;
}

emu::Frame homeward_text()
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    emu::Driver d({}, emu::Driver::Clock::now(), font.grid());
    const std::string text = "\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n";
    d.write(std::vector<std::uint8_t>(text.begin(), text.end()));
    return emu::draw_text(d.state().text, font);
}

struct ViewCase {
    const char *name;
    int columns, lines;
    std::vector<std::string> command;  // after panel-emu's "--"
    emu::Frame shown;
    std::string status;  // how the status line starts
};

class TerminalView : public testing::TestWithParam<ViewCase> {};

TEST_P(TerminalView, ShowsThePanelAndItsStatusInTheTerminal)
{
    const ViewCase &c = GetParam();
    std::vector<std::string> command = {"/usr/bin/env", "TZ=UTC", PANEL_EMU, "--time", "2026-12-18 12:34", "--"};
    command.insert(command.end(), c.command.begin(), c.command.end());
    Tmux tmux;
    tmux.start(c.columns, c.lines, command);

    // The panel from the top, the status on the last line.
    const std::vector<std::string> panel = emu::panel_view(c.shown, c.columns, c.lines - 1);
    std::vector<std::string> screen;
    auto shows_panel = [&] {
        screen = tmux.screen();
        return screen.size() == static_cast<std::size_t>(c.lines) &&
               std::equal(panel.begin(), panel.end(), screen.begin()) && screen.back().rfind(c.status, 0) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!shows_panel() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    std::string shown;
    for (const std::string &line : screen)
        shown += line + "\n";
    ASSERT_TRUE(shows_panel()) << "expected the status \"" << c.status << "\" under\n"
                               <<
        [&] {
            std::string p;
            for (const std::string &line : panel)
                p += line + "\n";
            return p;
        }() << "got\n" << shown;
    for (std::size_t i = panel.size(); i + 1 < screen.size(); i++)
        EXPECT_EQ(screen[i], "") << "line " << i << " is blank";
    EXPECT_NE(screen.back().find(" requests"), std::string::npos) << screen.back();
    EXPECT_NE(screen.back().find(" fps"), std::string::npos) << screen.back();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalView,
    testing::Values(
        ViewCase{"wide_clock_in_half_blocks", 130, 40, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"exactly_wide_enough", 122, 35, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"narrow_clock_in_braille", 80, 24, {BARTIME}, clock_frame(12, 34), "bartime  graphics  "},
        ViewCase{"text_mode_as_pixels", 100, 30, {HOMEWARD}, homeward_text(), "homeward  text  "}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
