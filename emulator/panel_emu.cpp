// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu: runs an unmodified panel program on the emulated panel, shows
// the panel live in the terminal, and keeps the run as a trace, a picture
// or an animation.
#include "display.h"
#include "font.h"
#include "images.h"
#include "recording.h"
#include "session.h"
#include "trace.h"
#include "view.h"
#include "window.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

volatile sig_atomic_t interrupted = 0;

void on_signal(int) { interrupted = 1; }

const char usage[] =
    "usage: panel-emu [options] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM on an emulated 120 x 64 front-panel LCD (/dev/vesk/lcd0)\n"
    "and shows the panel live in the terminal.\n"
    "\n"
    "  --trace          print each request to the panel as a line, instead of\n"
    "                   the live view\n"
    "  --trace FILE     write each request to FILE as a line, frames with their\n"
    "                   bytes (docs/TRACE.md describes the lines)\n"
    "  --png FILE       write the panel's picture when the run ends to FILE\n"
    "  --png-at T       the picture T seconds into the run instead; a negative T\n"
    "                   counts back from the end\n"
    "  --gif FILE       write the run to FILE as an animated GIF\n"
    "  --window         show the panel in a desktop window instead of the\n"
    "                   terminal, the status in its title; closing it ends the run\n"
    "  --scale N        each panel pixel N x N pixels of the images and the\n"
    "                   window (4)\n"
    "  --font FILE      draw text mode with this fixed bitmap font (PCF or BDF);\n"
    "                   its cell sets the text grid\n"
    "  --seconds N      end the program after N seconds\n"
    "  --time T         start the program's clock at local time T, given as\n"
    "                   \"YYYY-MM-DD HH:MM[:SS]\" in the zone that TZ names\n"
    "  --random FILE    the program's /dev/urandom gives the bytes of FILE, then\n"
    "                   end of data (a walk can be replayed this way)\n"
    "  --fault F        make the panel fail: no-node, clear, mode, short-write\n"
    "                   or failed-write (may be given more than once)\n"
    "  -h, --help       show this text\n"
    "\n"
    "Exit status: the program's own; 124 when --seconds ended it, 130 when\n"
    "it was interrupted, 128 + N when signal N ended it otherwise.\n";

struct Settings {
    emu::Options options;
    bool trace = false;                     // to standard output
    std::optional<std::string> trace_file;  // or to a file, with the frames
    std::optional<std::string> png, gif;
    std::optional<double> png_at;
    int scale = 4;
    bool window = false;  // the live panel in a desktop window
    std::filesystem::path font = emu::Font::default_file();
    std::optional<double> seconds;
};

// Changes closer together than this make one picture of a GIF.
constexpr std::chrono::milliseconds gif_shortest_still{20};

[[noreturn]] void bad_usage(const std::string &message)
{
    std::cerr << "panel-emu: " << message << "\n" << usage;
    std::exit(2);
}

void add_fault(emu::Faults &faults, const std::string &name)
{
    if (name == "no-node")
        faults.node_absent = true;
    else if (name == "clear")
        faults.clear_error = EIO;
    else if (name == "mode")
        faults.mode_error = EIO;
    else if (name == "short-write")
        faults.writes.push_back({0, PANEL_FRAME_BYTES / 2, 0});
    else if (name == "failed-write")
        faults.writes.push_back({0, 0, EIO});
    else
        bad_usage("unknown fault: " + name);
}

emu::RandomScript read_random_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        bad_usage("cannot read " + path + ": " + std::strerror(errno));
    emu::RandomScript script;
    script.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return script;
}

double number(const std::string &option, const std::string &text)
{
    char *end = nullptr;
    const double n = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end)
        bad_usage(option + " needs a number");
    return n;
}

Settings parse(int argc, char **argv)
{
    Settings s;
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                bad_usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            i++;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            std::exit(0);
        } else if (arg == "--trace") {
            // A file name may follow; an option or "--" may not be one.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                s.trace_file = argv[++i];
            else
                s.trace = true;
        } else if (arg == "--png") {
            s.png = value();
        } else if (arg == "--png-at") {
            s.png_at = number(arg, value());
        } else if (arg == "--gif") {
            s.gif = value();
        } else if (arg == "--window") {
            s.window = true;
        } else if (arg == "--scale") {
            const double n = number(arg, value());
            if (n != static_cast<int>(n) || n < 1 || n > 64)
                bad_usage("--scale needs a whole number from 1 to 64");
            s.scale = static_cast<int>(n);
        } else if (arg == "--font") {
            s.font = value();
        } else if (arg == "--seconds") {
            std::string v = value();
            char *end = nullptr;
            double n = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end || !(n > 0))
                bad_usage("--seconds needs a positive number");
            s.seconds = n;
        } else if (arg == "--time") {
            s.options.fake_time = emu::faketime_at_local(value());
            if (!s.options.fake_time)
                bad_usage("--time needs \"YYYY-MM-DD HH:MM[:SS]\"");
        } else if (arg == "--random") {
            s.options.random = read_random_file(value());
        } else if (arg == "--fault") {
            add_fault(s.options.faults, value());
        } else {
            bad_usage("unknown option: " + arg);
        }
    }
    if (i >= argc)
        bad_usage("no program given");
    if (s.png_at && !s.png)
        bad_usage("--png-at needs --png");
    for (; i < argc; i++)
        s.options.command.emplace_back(argv[i]);
    return s;
}

// A program named without a slash is looked up on PATH, as a shell would.
std::string find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

void write_trace(std::FILE *out, const std::vector<emu::Event> &events, bool frames)
{
    for (const emu::Event &e : events)
        std::fprintf(out, "%s\n", emu::format_event(e, frames).c_str());
    std::fflush(out);
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_for_writing(const std::string &path)
{
    File f(std::fopen(path.c_str(), "w"));
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return f;
}

// The moment of the run that --png shows: its end, a time into it, or a
// time before its end.
std::chrono::nanoseconds png_moment(const Settings &s, std::chrono::nanoseconds end)
{
    if (!s.png_at)
        return end;
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*s.png_at));
    return *s.png_at < 0 ? std::max(end + at, std::chrono::nanoseconds::zero()) : at;
}

void write_images(const Settings &s, const std::vector<emu::Event> &events, std::chrono::nanoseconds end,
                  const emu::Font &font)
{
    if (s.png)
        emu::write_png(*s.png, emu::picture_at(events, png_moment(s, end), font), s.scale);
    if (s.gif)
        emu::write_gif(*s.gif, emu::film(events, font, gif_shortest_still), end, s.scale);
}

// Shows the panel now on the display; a closed window ends the run as
// Ctrl-C does.
void draw(emu::Display &display, const emu::Session &session, const std::vector<emu::Event> &events,
          const emu::Font &font, const std::string &program)
{
    const emu::PanelState panel = session.panel();
    emu::Status status;
    status.program = std::filesystem::path(program).filename().string();
    status.mode = panel.mode;
    status.elapsed = session.elapsed();
    status.frames_per_second = emu::frame_rate(events, status.elapsed);
    status.requests = events.size();
    display.show(emu::shown(panel, font), status);
    if (display.closed())
        interrupted = 1;
}

int exit_code(const emu::ExitStatus &status) { return status.code >= 0 ? status.code : 128 + status.signal; }

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    const std::string shown_name = settings.options.command[0];
    settings.options.command[0] = find_program(shown_name);
    // A window leaves the terminal to messages (and --trace).
    const bool live = !settings.trace && !settings.window && isatty(STDOUT_FILENO);
    // The live view owns the terminal: the program's own output waits
    // until the view is gone.
    settings.options.capture_output = live;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);  // Ctrl-\ too gives the terminal back and cleans up

    try {
        const emu::Font font = emu::Font::load(settings.font);
        settings.options.text = font.grid();
        File trace_file = settings.trace_file ? open_for_writing(*settings.trace_file) : nullptr;
        emu::Session session(settings.options);
        std::vector<emu::Event> events;
        // Takes what came since the last look, tracing it as asked.
        auto collect = [&] {
            std::vector<emu::Event> fresh = session.events_from(events.size());
            if (settings.trace)
                write_trace(stdout, fresh, false);
            if (trace_file)
                write_trace(trace_file.get(), fresh, true);
            events.insert(events.end(), fresh.begin(), fresh.end());
        };
        std::optional<emu::ExitStatus> ended;
        int status = 0;
        {
            std::unique_ptr<emu::Display> view;
            if (settings.window)
                view = emu::window_display(std::filesystem::path(shown_name).filename().string(), settings.scale);
            else if (live)
                view = emu::terminal_display(stdout);
            session.start();
            for (;;) {
                auto exited = session.wait(std::chrono::milliseconds(30));
                const double elapsed = std::chrono::duration<double>(session.elapsed()).count();
                collect();
                if (view)
                    draw(*view, session, events, font, shown_name);
                if (exited) {
                    status = exit_code(*exited);
                    break;
                }
                if (interrupted || (settings.seconds && elapsed >= *settings.seconds)) {
                    ended = session.stop();
                    status = interrupted ? 130 : 124;
                    collect();
                    break;
                }
            }
        }
        write_images(settings, events, session.elapsed(), font);
        std::fputs(session.program_stdout().c_str(), stdout);
        std::fputs(session.program_stderr().c_str(), stderr);
        if (ended)
            std::fprintf(stderr, "panel-emu: %s ended %s\n", shown_name.c_str(),
                         interrupted ? "on interrupt" : "after --seconds");
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "panel-emu: %s\n", e.what());
        return 125;
    }
}
