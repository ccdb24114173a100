// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu: runs an unmodified panel program on the emulated panel, shows
// the panel live in the terminal, and keeps the run as a trace, a picture
// or an animation; or plays such a trace again. Its parts are in cli/: the
// command line, the signals, the two feeds (the program's and the
// replay's), the fault watch and the run loop.
#include "display.h"
#include "fault_watch.h"
#include "font.h"
#include "leftovers.h"
#include "names.h"
#include "options.h"
#include "outputs.h"
#include "program_feed.h"
#include "replay_feed.h"
#include "run_loop.h"
#include "signals.h"
#include "window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace emu::cli;

// A time of the run as the status line gives it: "12.3 s".
std::string seconds_text(std::chrono::nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(t).count());
    return text;
}

// Opening the outputs may wait (a pipe waits for its reader), and an ending
// signal ends the wait: the signals are let in meanwhile, while no thread of
// the emulator runs yet to take them instead.
emu::Outputs open_outputs(const emu::OutputSettings &settings, const emu::Font &font)
{
    struct KeepOutAgain {
        ~KeepOutAgain() { keep_out(); }
    } keep_out_again;
    let_in();
    return emu::Outputs(settings, font);
}

// Where the run is watched: a window, the terminal, or nowhere.
std::unique_ptr<emu::Display> display(const Settings &settings, const std::string &name, bool live)
{
    if (settings.window)
        return emu::window_display(name, settings.outputs.scale);
    if (live)
        return emu::terminal_display(stdout);
    return nullptr;
}

// Says that a program was not found, and where one of that name is.
int not_found(const std::string &named)
{
    // As in a shell, a program of this folder is named ./NAME; say so
    // to whoever expected panel-emu to find it here.
    struct stat here {};
    const bool in_this_folder =
        stat(named.c_str(), &here) == 0 && S_ISREG(here.st_mode) && access(named.c_str(), X_OK) == 0;
    std::fprintf(stderr, "panel-emu: %s: not found on PATH%s\n", emu::shown_name(named).c_str(),
                 in_this_folder ? ("; the one in this folder is " + emu::shown_name("./" + named)).c_str() : "");
    return 127;
}

// How a watched run ended, and when: the live view that showed it is gone.
// A run that panel-emu ended says so whether it was watched or not.
void say_how_it_ended(const std::string &named, const ProgramFeed &feed, bool watched)
{
    const std::string program = emu::shown_name(named);
    const std::string at = seconds_text(feed.ended_at());
    const std::string when = watched ? " after " + at : "";
    const int signal = ending_signal();
    if (feed.ended_at_seconds())
        std::fprintf(stderr, "panel-emu: %s ended after --seconds%s\n", program.c_str(),
                     watched ? (" (" + at + ")").c_str() : "");
    else if (feed.ended_on_interrupt() && (!signal || interrupts(signal)))
        std::fprintf(stderr, "panel-emu: %s ended on interrupt%s\n", program.c_str(), when.c_str());
    else if (feed.ended_on_interrupt())
        std::fprintf(stderr, "panel-emu: %s ended on %s%s\n", program.c_str(), emu::signal_named(signal).c_str(),
                     when.c_str());
    else if (watched && feed.ended())
        std::fprintf(stderr, "panel-emu: %s %s%s\n", program.c_str(), how_it_ended(*feed.ended()).c_str(),
                     when.c_str());
}

// The pictures' outputs as a message names them.
std::string pictures_named(const emu::OutputSettings &o)
{
    if (o.png && o.text)
        return "--png and --text are";
    return o.png ? "--png is" : "--text is";
}

// What the pictures' moment met, once the run is over: a --png-at past
// the run's end or before its start is said (the panel then is that at
// the end, or at the start); a --frame that never came leaves the pictures
// unwritten rather than of another moment, and fails the run.
bool pictures_taken(const emu::OutputSettings &o, const emu::Outputs &outputs)
{
    if (!o.png && !o.text)
        return true;
    const double end = std::chrono::duration<double>(outputs.end()).count();
    if (o.picture_at) {
        const double at = std::chrono::duration<double>(*o.picture_at).count();
        if (at > end)
            std::fprintf(stderr,
                         "panel-emu: --png-at %g is past the end of the run, which lasted %.1f s: the "
                         "picture is the panel at its end\n",
                         at, end);
        else if (end + at < 0)
            std::fprintf(stderr,
                         "panel-emu: --png-at %g is before the start of the run, which lasted %.1f s: the "
                         "picture is the panel at its start\n",
                         at, end);
    }
    if (!outputs.pictures_missing())
        return true;
    const std::size_t made = outputs.frame_writes();
    std::fprintf(stderr,
                 "panel-emu: --frame %lld never came: the run made %zu frame write%s in %.1f s, and %s not "
                 "written\n",
                 *o.picture_frame, made, made == 1 ? "" : "s", end, pictures_named(o).c_str());
    return false;
}

// A run that nothing shows (no terminal to draw on, no window, no output
// file) still gives its status, as a test harness wants; a person who
// meant to watch it is told why nothing comes, and how to see it.
void say_if_nothing_is_shown(const Settings &settings, bool live)
{
    const emu::OutputSettings &o = settings.outputs;
    if (live || settings.window || o.trace || o.trace_file || o.png || o.text || o.gif)
        return;
    std::fprintf(stderr,
                 "panel-emu: standard output is no terminal and no --trace, --png, --text, --gif or "
                 "--window is given: nothing of the panel is shown (run it in a terminal to watch it)\n");
}

int run_program(Settings &settings, const emu::Font &font, bool live)
{
    // A booted root of one's own runs its own init, named by the root.
    const bool root = settings.options.rootfs.has_value();
    const std::string named = root ? settings.options.rootfs->string() : settings.options.command[0];
    if (!root) {
        const std::optional<std::string> program = find_program(named);
        if (!program)
            return not_found(named);
        settings.options.command[0] = *program;
    }
    settings.options.text = font.grid();
    settings.options.keep_record = false;
    // The live view owns the terminal: the program's own output waits
    // until the view is gone.
    settings.options.capture_output = live;
    prepare_program(settings);
    emu::Outputs outputs = open_outputs(settings.outputs, font);
    say_if_nothing_is_shown(settings, live);
    std::filesystem::path shown = std::filesystem::path(named).lexically_normal();
    if (shown.filename().empty())
        shown = shown.parent_path();  // a root folder named with a slash at its end
    const std::string name = shown.filename().string();
    std::unique_ptr<emu::Display> view = display(settings, name, live);
    ProgramFeed feed(settings.options, settings.seconds, name);
    FaultWatch faults(settings.faults);
    int status = 0;
    try {
        status = run(feed, outputs, view.get(), &faults);
    } catch (const std::exception &) {
        view.reset();
        feed.pass_on_output();
        throw;
    }
    // The live view is gone with the run, and with it what the panel and
    // the status line showed: a watched run says how it ended, and when.
    const bool watched = view != nullptr;
    view.reset();
    feed.pass_on_output();
    say_how_it_ended(named, feed, watched);
    faults.report(name);
    return pictures_taken(settings.outputs, outputs) ? status : 125;
}

int replay(const Settings &settings, const emu::Font &font, bool live)
{
    ReplayFeed feed(*settings.replay, live || settings.window, settings.speed.value_or(1), settings.seconds);
    emu::Outputs outputs = open_outputs(settings.outputs, font);
    say_if_nothing_is_shown(settings, live);
    std::unique_ptr<emu::Display> view = display(settings, feed.name(), live);
    const int status = run(feed, outputs, view.get());
    view.reset();
    if (const std::size_t missing = feed.frames_without_bytes())
        std::fprintf(stderr,
                     "panel-emu: %s: %zu frame write%s without the frame's bytes, as --trace prints them: the "
                     "pictures show none of %s (--trace FILE writes a trace that can be played again)\n",
                     emu::shown_name(feed.path().string()).c_str(), missing, missing == 1 ? "" : "s",
                     missing == 1 ? "it" : "them");
    return pictures_taken(settings.outputs, outputs) ? status : 125;
}

// The run, the program's or the replay's; everything it made is gone or
// in place when it returns.
int run_as_settings_say(Settings &settings)
{
    // A window leaves the terminal to messages (and --trace).
    const bool live = !settings.outputs.trace && !settings.window && isatty(STDOUT_FILENO);
    try {
        const emu::Font font = emu::Font::load(
            settings.font, settings.font == emu::Font::default_file() ? "the default font" : "--font");
        return settings.replay ? replay(settings, font, live) : run_program(settings, font, live);
    } catch (const emu::ExecError &e) {
        std::fprintf(stderr, "panel-emu: %s\n", emu::printable(e.what()).c_str());
        return 127;
    } catch (const emu::BootInterrupted &e) {
        // The signal, held back during the boot, is taken now, as it
        // would have been in the run.
        let_in();
        std::fprintf(stderr, "panel-emu: %s\n", emu::printable(e.what()).c_str());
        return 130;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "panel-emu: %s\n", emu::printable(e.what()).c_str());
        return interrupted ? 130 : 125;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings;
    try {
        settings = parse(argc, argv);
    } catch (const UsageError &e) {
        // What is wrong stays in sight: the synopsis follows it, not the
        // whole of the help.
        std::cerr << "panel-emu: " << emu::printable(e.what()) << "\n"
                  << synopsis << "Try panel-emu --help for the options.\n";
        return 2;
    }
    try {
        catch_signals();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "panel-emu: %s\n", e.what());
        return 125;
    }
    const int status = run_as_settings_say(settings);
    // Whatever is left of the run is removed, however it ended.
    emu::leftovers::remove_all();
    if (ending_signal() && !interrupts(ending_signal()))
        die_of(ending_signal());
    return status;
}
