// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu: runs an unmodified panel program on the emulated panel, shows
// the panel live in the terminal, and keeps the run as a trace, a picture
// or an animation; or plays such a trace again.
#include "display.h"
#include "font.h"
#include "input_file.h"
#include "launch.h"
#include "leftovers.h"
#include "outputs.h"
#include "session.h"
#include "trace.h"
#include "view.h"
#include "window.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// How long the run loop waits for events before it looks at the view again.
constexpr std::chrono::milliseconds slice(30);

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t ending_signal = 0;  // the first that came

void on_signal(int signal)
{
    if (!ending_signal)
        ending_signal = signal;
    interrupted = 1;
}

// The signals that end a run: Ctrl-C, Ctrl-\, SIGTERM, a terminal that
// hangs up, and every other that would end panel-emu unless it is caught
// (SIGUSR1, SIGALRM, a real-time signal, ...), so that the run ends in
// order and leaves nothing behind.
const sigset_t &ending_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                        SIGPWR, SIGSTKFLT, SIGXCPU})
            sigaddset(&s, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
            sigaddset(&s, sig);
        return s;
    }();
    return set;
}

// Ctrl-C, Ctrl-\, SIGTERM and a hang-up end the run with status 130; any
// other ending signal ends panel-emu by the same signal once the run is
// over and cleaned up, as a caller that sent it expects.
bool interrupts(int signal)
{
    return signal == SIGINT || signal == SIGQUIT || signal == SIGTERM || signal == SIGHUP;
}

// SIGUSR1 and the like by name, a real-time signal by its number.
std::string signal_named(int signal)
{
    const char *name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// The signals of a fault in panel-emu itself, or of an abort: the run
// cannot go on, so what it has on disk is removed at once, and the signal
// then does what it did before (a sanitizer reports it, say).
constexpr int crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
struct sigaction before_crash[NSIG];

void on_crash(int signal)
{
    emu::leftovers::remove_all();
    sigaction(signal, &before_crash[signal], nullptr);
    raise(signal);
}

const char synopsis[] =
    "usage: panel-emu [options] -- PROGRAM [ARGS...]\n"
    "       panel-emu [options] --replay TRACE\n";
const char help[] =
    "Runs PROGRAM on an emulated 120 x 64 front-panel LCD (/dev/vesk/lcd0)\n"
    "and shows the panel live in the terminal; or plays a trace again.\n"
    "\n"
    "  --trace          print each request to the panel as a line, instead of\n"
    "                   the live view\n"
    "  --trace FILE     write each request to FILE as a line, frames with their\n"
    "                   bytes (docs/TRACE.md describes the lines)\n"
    "  --replay TRACE   play a trace written with --trace FILE: in the live\n"
    "                   view at its own pace, or into --png, --gif and --trace\n"
    "  --png FILE       write the panel's picture when the run ends to FILE\n"
    "  --png-at T       the picture T seconds into the run instead; a negative T\n"
    "                   counts back from the end\n"
    "  --gif FILE       write the run to FILE as an animated GIF\n"
    "  --window         show the panel in a desktop window instead of the\n"
    "                   terminal, the status in its title; closing it ends the run\n"
    "  --scale N        each panel pixel N x N pixels of the images and the\n"
    "                   window (1 to 64; 4)\n"
    "  --font FILE      draw text mode with this fixed bitmap font (PCF or BDF);\n"
    "                   its cell sets the text grid\n"
    "  --seconds N      end the program (or the replay) after N seconds\n"
    "  --time T         start the program's clock at local time T, given as\n"
    "                   \"YYYY-MM-DD HH:MM[:SS]\" in the zone that TZ names\n"
    "  --speed N        the program's clock runs N times as fast (a replay plays\n"
    "                   N times as fast)\n"
    "  --boot           boot a box for PROGRAM's CPU under qemu-system and run\n"
    "                   PROGRAM in it, the panel a device of the box's kernel\n"
    "  --sysroot DIR    run a box target's PROGRAM with the C library in DIR\n"
    "                   (Debian's cross libc, /usr/TRIPLET, by default)\n"
    "  --random FILE    the program's /dev/urandom gives the bytes of FILE, then\n"
    "                   end of data (a walk can be replayed this way)\n"
    "  --fault F        make the panel fail (may be given more than once):\n"
    "                   no-node, clear, mode, short-write[:N], failed-write[:N]\n"
    "                   (the N-th frame write, the first by default),\n"
    "                   short-text[:N], failed-text[:N] (the N-th text write),\n"
    "                   no-random, random-error[:N] (after N bytes)\n"
    "  -h, --help       show this text\n"
    "  --version        show the version of vesk-panel that panel-emu is of\n"
    "\n"
    "Exit status: the program's own; 124 when --seconds ended it, 130 when\n"
    "it was interrupted, 128 + N when signal N ended it otherwise; 127 when\n"
    "it cannot be run, 125 when panel-emu cannot do its part, 2 for a wrong\n"
    "command line.\n";

// A command line that cannot be run: said with the usage, status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fault as the command line names it.
struct FaultOption {
    std::string name;                     // no-node, short-write, ...
    std::optional<unsigned long long> n;  // the N of name:N
    std::string text() const { return name + (n ? ":" + std::to_string(*n) : ""); }
};

struct Settings {
    emu::Options options;
    emu::OutputSettings outputs;
    bool window = false;  // the live panel in a desktop window
    std::filesystem::path font = emu::Font::default_file();
    std::optional<double> seconds;
    std::optional<std::string> time;
    std::optional<double> speed;
    std::optional<std::filesystem::path> random_file, replay;
    std::vector<FaultOption> faults;
};

// Numbers are read whole, in their range, and a value that is not is named.
// from_chars reads a decimal point whatever the locale says.
double number(const std::string &option, const std::string &text, double low, double high, const char *what)
{
    static const std::regex decimal(R"([+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?)");
    double n = NAN;
    if (std::regex_match(text, decimal)) {
        const char *first = text.c_str() + (text[0] == '+');
        const auto [end, error] = std::from_chars(first, text.c_str() + text.size(), n);
        if (error != std::errc{} || end != text.c_str() + text.size())
            n = NAN;
    }
    if (!(n >= low && n <= high)) {
        char range[96];
        std::snprintf(range, sizeof range, "%s from %.10g to %.10g", what, low, high);
        throw UsageError(option + ": \"" + text + "\" is not " + range);
    }
    return n;
}

unsigned long long whole_number(const std::string &option, const std::string &text, unsigned long long low,
                                unsigned long long high)
{
    static const std::regex digits(R"(\d{1,18})");
    const unsigned long long n = std::regex_match(text, digits) ? std::stoull(text) : 0;
    if (!std::regex_match(text, digits) || n < low || n > high)
        throw UsageError(option + ": \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return n;
}

// A run is at most about thirty years: times fit the record's clock.
constexpr double longest_run = 1e9;

FaultOption parse_fault(const std::string &text)
{
    static const std::set<std::string> counted = {"short-write", "failed-write", "short-text", "failed-text",
                                                  "random-error"};
    static const std::set<std::string> plain = {"no-node", "clear", "mode", "no-random"};
    const auto colon = text.find(':');
    FaultOption f{text.substr(0, colon), std::nullopt};
    if (!counted.count(f.name) && !plain.count(f.name))
        throw UsageError("unknown fault: " + text);
    if (colon != std::string::npos) {
        if (plain.count(f.name))
            throw UsageError("--fault " + f.name + " takes no count");
        const bool bytes = f.name == "random-error";
        f.n = whole_number("--fault " + f.name, text.substr(colon + 1), bytes ? 0 : 1,
                           bytes ? 1'000'000'000'000ULL : 1'000'000'000ULL);
    }
    return f;
}

// The write a write fault names, as a person would say it.
std::optional<std::string> write_named(const FaultOption &f)
{
    const std::string nth = std::to_string(f.n.value_or(1));
    if (f.name == "short-write" || f.name == "failed-write")
        return "frame write " + nth;
    if (f.name == "short-text" || f.name == "failed-text")
        return "text write " + nth;
    return std::nullopt;
}

// Two faults that cannot both hold are refused rather than merged.
void check_faults(const Settings &s)
{
    for (std::size_t i = 0; i < s.faults.size(); i++)
        for (std::size_t j = 0; j < i; j++) {
            const FaultOption &a = s.faults[j], &b = s.faults[i];
            const std::optional<std::string> write = write_named(a);
            if (a.name == b.name && (!write || a.n == b.n) && a.n != b.n)
                throw UsageError("--fault " + a.text() + " and " + b.text() +
                                 " contradict each other: the random source fails only once");
            if (a.name == b.name && (!write || a.n == b.n))
                throw UsageError("--fault " + b.text() + " is given twice");
            if (write && write == write_named(b))
                throw UsageError("--fault " + a.text() + " and " + b.text() + " both name " + *write);
        }
    for (const FaultOption &f : s.faults) {
        const bool panel_fault = f.name != "no-node" && f.name != "no-random" && f.name != "random-error";
        for (const FaultOption &g : s.faults) {
            if (g.name == "no-node" && panel_fault)
                throw UsageError("--fault no-node leaves no panel for " + f.text() + " to fail");
            if (g.name == "no-random" && f.name == "random-error")
                throw UsageError("--fault no-random leaves no random source for " + f.text() + " to fail");
        }
        if (f.name == "no-random" && s.random_file)
            throw UsageError("--fault no-random leaves nothing for --random to give");
    }
}

// A file that the command line names, said as it names it, and the file
// it is: an output must be none of the inputs, nor another output, or the
// run would overwrite what it reads, or keep only one of two outputs.
// Files are compared, not names: a link, "..", a second hard link.
struct NamedFile {
    std::string said;
    std::optional<emu::FileIdentity> file;
};

void check_files(const Settings &s)
{
    std::vector<NamedFile> inputs, outputs;
    const auto input = [&](const std::string &option, const std::optional<std::filesystem::path> &path) {
        if (path)
            inputs.push_back({option + " " + path->string(), emu::input_identity(*path)});
    };
    const auto output = [&](const std::string &option, const std::optional<std::filesystem::path> &path) {
        if (path)
            outputs.push_back({option + " " + path->string(), emu::output_identity(*path)});
    };
    input("--replay", s.replay);
    input("--random", s.random_file);
    input(s.font == emu::Font::default_file() ? "the default font" : "--font", s.font);
    output("--trace", s.outputs.trace_file);
    output("--png", s.outputs.png);
    output("--gif", s.outputs.gif);
    for (std::size_t i = 0; i < outputs.size(); i++) {
        std::vector<NamedFile> before = inputs;
        before.insert(before.end(), outputs.begin(), outputs.begin() + static_cast<std::ptrdiff_t>(i));
        for (const NamedFile &other : before)
            if (other.file && other.file == outputs[i].file)
                throw UsageError(other.said + " and " + outputs[i].said + " name the same file");
    }
}

// The options that take a value, the next word.
bool valued(const std::string &option)
{
    for (const char *o : {"--trace", "--replay", "--png", "--png-at", "--gif", "--scale", "--font", "--seconds",
                          "--time", "--sysroot", "--speed", "--random", "--fault"})
        if (option == o)
            return true;
    return false;
}

Settings parse(int argc, char **argv)
{
    Settings s;
    std::set<std::string> seen;
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            i++;
            break;
        }
        // Each option once, but --fault; --trace once to standard output
        // and once to a file.
        const bool trace_to_file = arg == "--trace" && i + 1 < argc && argv[i + 1][0] != '-';
        if (arg != "--fault" && arg.starts_with("-") && !seen.insert(trace_to_file ? "--trace FILE" : arg).second)
            throw UsageError(arg + (trace_to_file ? " FILE" : "") + " is given twice");
        if (arg == "-h" || arg == "--help") {
            std::cout << synopsis << help;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "panel-emu (vesk-panel) " PANEL_VERSION "\n";
            std::exit(0);
        } else if (arg == "--trace") {
            // A file name may follow; an option or "--" may not be one.
            if (trace_to_file)
                s.outputs.trace_file = argv[++i];
            else
                s.outputs.trace = true;
        } else if (arg == "--replay") {
            s.replay = value();
        } else if (arg == "--png") {
            s.outputs.png = value();
        } else if (arg == "--png-at") {
            const double t = number(arg, value(), -longest_run, longest_run, "a number of seconds");
            s.outputs.png_at =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(t));
        } else if (arg == "--gif") {
            s.outputs.gif = value();
        } else if (arg == "--boot") {
            s.options.boot = true;
        } else if (arg == "--window") {
            s.window = true;
        } else if (arg == "--scale") {
            s.outputs.scale = static_cast<int>(whole_number(arg, value(), 1, 64));
        } else if (arg == "--font") {
            s.font = value();
        } else if (arg == "--seconds") {
            s.seconds = number(arg, value(), 0, longest_run, "a number of seconds");
            if (*s.seconds <= 0)
                throw UsageError("--seconds: the run needs more than 0 seconds");
        } else if (arg == "--time") {
            s.time = value();
            const int occurrences = emu::local_time_occurrences(*s.time);
            if (occurrences < 0)
                throw UsageError("--time: \"" + *s.time +
                                 "\" is not a time \"YYYY-MM-DD HH:MM[:SS]\" of a real day from 1970 on");
            if (occurrences == 0) {
                const char *zone = std::getenv("TZ");
                throw UsageError("--time: " + *s.time + " does not exist in " +
                                 (zone && *zone ? std::string(zone) : std::string("the local time zone")) +
                                 ", whose clocks go forward over it");
            }
        } else if (arg == "--sysroot") {
            s.options.sysroot = value();
        } else if (arg == "--speed") {
            s.speed = number(arg, value(), 0.001, 10000, "a speed");
        } else if (arg == "--random") {
            s.random_file = value();
        } else if (arg == "--fault") {
            s.faults.push_back(parse_fault(value()));
        } else if (!arg.starts_with("-")) {
            throw UsageError(arg + ": the program goes after --, as in panel-emu [options] -- " + arg);
        } else if (const std::size_t equals = arg.find('=');
                   equals != std::string::npos && valued(arg.substr(0, equals))) {
            throw UsageError(arg + ": the value is a word of its own, as in " + arg.substr(0, equals) + " " +
                             arg.substr(equals + 1));
        } else {
            throw UsageError("unknown option: " + arg);
        }
    }
    for (; i < argc; i++)
        s.options.command.emplace_back(argv[i]);
    if (s.replay) {
        if (!s.options.command.empty())
            throw UsageError("--replay runs no program");
        for (const char *option : {"--time", "--random", "--fault", "--sysroot", "--boot"})
            if (seen.count(option) || (option == std::string("--fault") && !s.faults.empty()))
                throw UsageError(std::string(option) + " is for a program, and --replay runs none");
    } else if (s.options.command.empty()) {
        // "--trace bartime" would write the trace to the file bartime.
        if (s.outputs.trace_file)
            throw UsageError("no program given (--trace took " + s.outputs.trace_file->string() +
                             " for the file to write the trace to); the program goes after --, as in "
                             "panel-emu [options] -- PROGRAM");
        throw UsageError("no program given; the program goes after --, as in panel-emu [options] -- PROGRAM");
    }
    if (s.outputs.png_at && !s.outputs.png)
        throw UsageError("--png-at needs --png");
    // A booted box's clock is its kernel's, which runs at its own pace.
    if (s.options.boot && s.speed)
        throw UsageError("--speed cannot make a booted box's clock run faster: its kernel keeps its own time");
    check_faults(s);
    check_files(s);
    return s;
}

// The bytes of a file as the program reads them, a read at a time: only
// a regular file, which has an end and never blocks. A read error ends
// the bytes, as their end does.
std::function<std::size_t(std::span<std::uint8_t>)> file_bytes(const std::filesystem::path &path)
{
    auto file = std::make_shared<emu::InputFile>(path, "--random", emu::InputFile::Kind::regular);
    return [file](std::span<std::uint8_t> out) -> std::size_t {
        try {
            return file->read(out);
        } catch (const std::runtime_error &) {
            return 0;
        }
    };
}

std::size_t real_random_bytes(std::span<std::uint8_t> out)
{
    const ssize_t n = getrandom(out.data(), out.size(), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The session's options from the command line's: the faults, the random
// source and the program's clock.
void prepare_program(Settings &s)
{
    emu::Faults &faults = s.options.faults;
    std::optional<emu::RandomScript> random;
    if (s.random_file)
        random = emu::RandomScript{{}, false, file_bytes(*s.random_file), std::nullopt};
    for (const FaultOption &f : s.faults) {
        const std::size_t nth = static_cast<std::size_t>(f.n.value_or(1) - 1);
        if (f.name == "no-node")
            faults.node_absent = true;
        else if (f.name == "no-random")
            faults.random_unopenable = true;
        else if (f.name == "clear")
            faults.clear_error = EIO;
        else if (f.name == "mode")
            faults.mode_error = EIO;
        else if (f.name == "short-write")
            faults.writes.push_back({nth, emu::WriteFault::half_of_it, 0, emu::WriteKind::frame});
        else if (f.name == "failed-write")
            faults.writes.push_back({nth, 0, EIO, emu::WriteKind::frame});
        else if (f.name == "short-text")
            faults.writes.push_back({nth, emu::WriteFault::half_of_it, 0, emu::WriteKind::text});
        else if (f.name == "failed-text")
            faults.writes.push_back({nth, 0, EIO, emu::WriteKind::text});
        else if (f.name == "random-error") {
            // After N bytes: the file's, or the system's own random bytes;
            // without N, at the end of the file, or at once.
            if (!random)
                random = emu::RandomScript{{}, false, real_random_bytes, 0};
            random->fail_at_end = true;
            if (f.n)
                random->limit = *f.n;
        }
    }
    s.options.random = random;
    std::optional<std::string> clock;
    if (s.time)
        clock = emu::faketime_at_local(*s.time);
    if (s.speed) {
        // With a decimal point, as libfaketime reads it, whatever our locale.
        char rate[32];
        const auto written = std::to_chars(rate, rate + sizeof rate, *s.speed);
        clock = clock.value_or("+0") + " x" + std::string(rate, written.ptr);
    }
    s.options.fake_time = clock;
}

// A program named without a slash is looked up on PATH, as a shell would:
// the first regular file there that may be run.
std::optional<std::string> find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    return emu::on_path(name);
}

int exit_code(const emu::ExitStatus &status) { return status.code >= 0 ? status.code : 128 + status.signal; }

// "ended with status 1", "was killed by SIGSEGV (Segmentation fault)".
std::string how_it_ended(const emu::ExitStatus &status)
{
    if (status.code >= 0)
        return "ended with status " + std::to_string(status.code);
    const char *said = sigdescr_np(status.signal);
    return "was killed by " + signal_named(status.signal) + (said ? std::string(" (") + said + ")" : "");
}

// A time of the run as the status line gives it: "12.3 s".
std::string seconds_text(std::chrono::nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(t).count());
    return text;
}

// Where the events of a run come from: a program on the emulated panel, or
// a trace read back.
class Feed {
public:
    virtual ~Feed() = default;
    // What came since the last call, after waiting up to 30 ms; false once
    // the run is over and everything has been given.
    virtual bool next(std::vector<emu::Event> &events) = 0;
    // Ends the run early, on an interrupt.
    virtual void stop() = 0;
    // The time of the run now, since it began.
    virtual std::chrono::nanoseconds now() const = 0;
    // The end of the run, when it is not the record's own.
    virtual std::optional<std::chrono::nanoseconds> end() const { return std::nullopt; }
    virtual int status() const = 0;
    virtual std::string name() const = 0;
};

class ProgramFeed : public Feed {
public:
    ProgramFeed(emu::Options options, std::optional<double> seconds, std::string name)
        : session_(std::move(options)), seconds_(seconds), name_(std::move(name))
    {
        session_.start();
    }
    bool next(std::vector<emu::Event> &events) override
    {
        const std::optional<emu::ExitStatus> exited = session_.wait(slice);
        events = session_.take_events();
        for (const emu::Event &e : events)
            if (e.kind == emu::EventKind::exit) {
                ended_ = e.status;
                ended_at_ = e.at;
            }
        // The run could not be what was asked (a program that never reached
        // the front end, or one that sent it garbage): no output is made.
        if (const std::optional<std::string> failure = session_.failure())
            throw std::runtime_error(*failure);
        if (exited) {
            if (!status_)
                status_ = exit_code(*exited);
            return false;
        }
        if (seconds_ && std::chrono::duration<double>(session_.elapsed()).count() >= *seconds_) {
            status_ = 124;
            session_.stop();
        }
        return true;
    }
    void stop() override
    {
        status_ = 130;
        session_.stop();
    }
    std::chrono::nanoseconds now() const override { return session_.elapsed(); }
    int status() const override { return status_.value_or(0); }
    // How the program ended, and when, as its record tells it.
    std::optional<emu::ExitStatus> ended() const { return ended_; }
    std::chrono::nanoseconds ended_at() const { return ended_ ? ended_at_ : session_.elapsed(); }
    std::string name() const override { return name_; }
    // The program's own output, held back while the view had the terminal,
    // a chunk at a time: a Ctrl-C (another one, after the one that may
    // have ended the run) drops the rest.
    void pass_on_output() const
    {
        const bool ended_on_interrupt = interrupted;
        interrupted = 0;
        for (int stream : {1, 2}) {
            FILE *to = stream == 1 ? stdout : stderr;
            std::ifstream held(session_.held_output(stream), std::ios::binary);
            char chunk[65536];
            while (!interrupted && (held.read(chunk, sizeof chunk) || held.gcount() > 0))
                std::fwrite(chunk, 1, static_cast<std::size_t>(held.gcount()), to);
            std::fflush(to);
            const char *which = stream == 1 ? "standard output" : "standard error";
            if (interrupted)
                std::fprintf(stderr, "panel-emu: the rest of %s's %s is dropped on interrupt\n", name_.c_str(),
                             which);
            else if (const std::uint64_t more = session_.output_dropped(stream))
                std::fprintf(stderr,
                             "panel-emu: %s wrote %llu bytes more to its %s while the view had the terminal: "
                             "only its first %llu bytes are kept\n",
                             name_.c_str(), static_cast<unsigned long long>(more), which,
                             static_cast<unsigned long long>(emu::HeldOutput::bound));
        }
        if (ended_on_interrupt)
            interrupted = 1;
    }

private:
    emu::Session session_;
    std::optional<double> seconds_;
    std::string name_;
    std::optional<int> status_;
    std::optional<emu::ExitStatus> ended_;
    std::chrono::nanoseconds ended_at_{};
};

// A trace read back, at its own pace (or `speed` times as fast) when it is
// shown live, and at once when it only feeds files. The trace may be a
// pipe, read as its lines come; an interrupt ends the wait for them.
class ReplayFeed : public Feed {
public:
    ReplayFeed(const std::filesystem::path &file, bool paced, double speed, std::optional<double> seconds)
        : file_(file, "--replay", emu::InputFile::Kind::regular_or_pipe), in_(&file_), reader_(in_), paced_(paced),
          speed_(speed)
    {
        if (seconds)
            cut_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
    }
    bool next(std::vector<emu::Event> &events) override
    {
        events.clear();
        const auto slice_end = std::chrono::steady_clock::now() + slice;
        while (!over_) {
            if (!pending_)
                pending_ = read();
            if (!pending_) {
                over_ = true;
                break;
            }
            if (cut_ && pending_->at > *cut_) {
                // Shown live, the replay lasts until the cut, as a run
                // lasts until --seconds.
                if (paced_ && !wait_until(*cut_, slice_end))
                    break;
                over_ = true;
                end_ = cut_;
                break;
            }
            if (paced_ && !wait_until(pending_->at, slice_end))
                break;
            shown_ = pending_->at;
            // A write that went through has its bytes in a trace file.
            if (pending_->kind == emu::EventKind::write && pending_->length == PANEL_FRAME_BYTES &&
                pending_->reply.result > 0 && pending_->data.empty())
                frames_without_bytes_++;
            events.push_back(std::move(*pending_));
            pending_.reset();
            if (!paced_ && events.size() >= 4096)
                break;
        }
        return !over_;
    }
    void stop() override
    {
        over_ = true;
        interrupted_ = true;
    }
    std::chrono::nanoseconds now() const override
    {
        if (!paced_)
            return shown_;
        return std::chrono::duration_cast<std::chrono::nanoseconds>((std::chrono::steady_clock::now() - started_) *
                                                                    speed_);
    }
    std::optional<std::chrono::nanoseconds> end() const override { return end_; }
    int status() const override { return interrupted_ ? 130 : 0; }
    std::string name() const override { return file_.path().filename().string(); }
    // Frame writes whose lines have no frame= (a trace that --trace
    // printed): the pictures have nothing to show for them.
    std::size_t frames_without_bytes() const { return frames_without_bytes_; }
    const std::filesystem::path &path() const { return file_.path(); }

private:
    std::optional<emu::Event> read()
    {
        try {
            return reader_.next();
        } catch (const emu::TraceError &e) {
            throw std::runtime_error(file_.path().string() + ": " + e.what());
        } catch (const std::runtime_error &) {
            // A pipe's writer waited for until an interrupt came: the replay
            // ends there, as an interrupted run does.
            if (!file_.gave_up())
                throw;
            interrupted_ = true;
            return std::nullopt;
        }
    }
    // Waits until the replay has come to `at`, but not past the slice's
    // end; whether it has come.
    bool wait_until(std::chrono::nanoseconds at, std::chrono::steady_clock::time_point slice_end) const
    {
        if (at <= now())
            return true;
        const auto due = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(at / speed_);
        std::this_thread::sleep_until(std::min(due, slice_end));
        return at <= now();
    }

    emu::InputFile file_;
    std::istream in_;
    emu::TraceReader reader_;
    bool paced_;
    double speed_;
    std::optional<std::chrono::nanoseconds> cut_, end_;
    std::optional<emu::Event> pending_;
    std::chrono::nanoseconds shown_{};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool over_ = false, interrupted_ = false;
    std::size_t frames_without_bytes_ = 0;
};

// Which of the command line's faults the run met, told by its events as
// they come: a fault that hit nothing (a text fault for warpfield, which
// writes no text; the 100th frame of a short run) is named at the end, so
// that a run that went well is not taken for one that withstood the fault.
// The faults of a node's open (no-node, no-random) leave no event.
class FaultWatch {
public:
    explicit FaultWatch(std::vector<FaultOption> faults) : faults_(std::move(faults)) {}

    // The next event, and the mode the panel was in before it: a write is
    // a text write in text mode and a frame write of 960 bytes in graphics.
    void take(const emu::Event &e, emu::Mode before)
    {
        if (e.kind == emu::EventKind::ioctl) {
            clears_ += e.request == LCD_REQ_CLEAR;
            modes_ += e.request == LCD_REQ_MODE;
        } else if (e.kind == emu::EventKind::write) {
            text_writes_ += before == emu::Mode::text;
            frame_writes_ += before == emu::Mode::graphics && e.length == PANEL_FRAME_BYTES;
        } else if (e.kind == emu::EventKind::random_read) {
            random_reads_++;
            random_failed_ = random_failed_ || e.reply.result < 0;
        }
    }
    // Tells of each fault that hit nothing.
    void report(const std::string &program) const
    {
        for (const FaultOption &f : faults_)
            if (const std::optional<std::string> why = missed(f))
                std::fprintf(stderr, "panel-emu: --fault %s hit nothing: %s %s\n", f.text().c_str(),
                             program.c_str(), why->c_str());
    }

private:
    // What the program did instead, if the fault hit nothing.
    std::optional<std::string> missed(const FaultOption &f) const
    {
        const auto fewer = [&](std::size_t made, const char *what) -> std::optional<std::string> {
            if (made >= f.n.value_or(1))
                return std::nullopt;
            return made == 0 ? std::string("made no ") + what : "made " + std::to_string(made) + " " + what + "s";
        };
        if (f.name == "clear")
            return fewer(clears_, "clear request");
        if (f.name == "mode")
            return fewer(modes_, "mode request");
        if (f.name == "short-write" || f.name == "failed-write")
            return fewer(frame_writes_, "frame write");
        if (f.name == "short-text" || f.name == "failed-text")
            return fewer(text_writes_, "text write");
        if (f.name == "random-error" && !random_failed_)
            return random_reads_ == 0 ? std::string("never read /dev/urandom")
                                      : "read /dev/urandom " + std::to_string(random_reads_) +
                                            " times and never came to the error";
        return std::nullopt;
    }

    std::vector<FaultOption> faults_;
    std::size_t clears_ = 0, modes_ = 0, text_writes_ = 0, frame_writes_ = 0, random_reads_ = 0;
    bool random_failed_ = false;
};

// The live view (terminal or window), drawn from this one place in the run
// loop with what it shows: the panel's picture and the status line's
// facts. A closed window ends the run as Ctrl-C does.
void draw(emu::Display &display, const emu::Frame &picture, const emu::Status &status)
{
    display.show(picture, status);
    if (display.closed())
        interrupted = 1;
}

// The run loop: events from the feed into the outputs, the view redrawn
// after each batch, until the run is over.
int run(Feed &feed, emu::Outputs &outputs, emu::Display *view, FaultWatch *faults = nullptr)
{
    // The emulator's threads are under way, with our signals blocked; the
    // signals come to this thread, and interrupt what it waits for.
    pthread_sigmask(SIG_UNBLOCK, &ending_signals(), nullptr);
    std::vector<emu::Event> batch;
    bool stopped = false;
    for (bool more = true; more;) {
        more = feed.next(batch);
        for (const emu::Event &e : batch) {
            if (faults)
                faults->take(e, outputs.panel().mode);
            outputs.take(e);
        }
        outputs.flush();
        if (view) {
            emu::Status status;
            status.program = feed.name();
            status.mode = outputs.panel().mode;
            status.elapsed = feed.now();
            status.frames_per_second = outputs.frame_rate(status.elapsed);
            status.requests = outputs.requests();
            draw(*view, outputs.picture(), status);
        }
        // The flag stays set: a write that then waits for a reader that
        // takes nothing gives up at once.
        if (interrupted && more && !stopped) {
            stopped = true;
            feed.stop();
        }
    }
    outputs.finish(feed.end());
    return feed.status();
}

void catch_signals()
{
    emu::OutputFile::give_up_when(&interrupted);
    emu::InputFile::give_up_when(&interrupted);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&ending_signals(), sig) == 1)
            sigaction(sig, &sa, nullptr);
    struct sigaction crash {};
    crash.sa_handler = on_crash;
    for (int sig : crash_signals)
        sigaction(sig, &crash, &before_crash[sig]);
    // Blocked until the run loop starts, so that the threads the emulator
    // starts meanwhile keep them blocked and never take them.
    pthread_sigmask(SIG_BLOCK, &ending_signals(), nullptr);
    // A write to a reader that is gone, or past the largest file allowed,
    // fails, and says so.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // What the program leaves running comes to us, to be ended with it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Opening the outputs may wait (a pipe waits for its reader), and an ending
// signal ends the wait: the signals are let in meanwhile, while no thread of
// the emulator runs yet to take them instead.
emu::Outputs open_outputs(const emu::OutputSettings &settings, const emu::Font &font)
{
    struct BlockAgain {
        ~BlockAgain() { pthread_sigmask(SIG_BLOCK, &ending_signals(), nullptr); }
    } block_again;
    pthread_sigmask(SIG_UNBLOCK, &ending_signals(), nullptr);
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

int run_program(Settings &settings, const emu::Font &font, bool live)
{
    const std::string shown_name = settings.options.command[0];
    const std::optional<std::string> program = find_program(shown_name);
    if (!program) {
        // As in a shell, a program of this folder is named ./NAME; say so
        // to whoever expected panel-emu to find it here.
        struct stat here {};
        const bool in_this_folder =
            stat(shown_name.c_str(), &here) == 0 && S_ISREG(here.st_mode) && access(shown_name.c_str(), X_OK) == 0;
        std::fprintf(stderr, "panel-emu: %s: not found on PATH%s%s\n", shown_name.c_str(),
                     in_this_folder ? "; the one in this folder is ./" : "",
                     in_this_folder ? shown_name.c_str() : "");
        return 127;
    }
    settings.options.command[0] = *program;
    settings.options.text = font.grid();
    settings.options.keep_record = false;
    // The live view owns the terminal: the program's own output waits
    // until the view is gone.
    settings.options.capture_output = live;
    prepare_program(settings);
    emu::Outputs outputs = open_outputs(settings.outputs, font);
    const std::string name = std::filesystem::path(shown_name).filename().string();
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
    const std::string at = seconds_text(feed.ended_at());
    const std::string when = watched ? " after " + at : "";
    if (status == 124)
        std::fprintf(stderr, "panel-emu: %s ended after --seconds%s\n", shown_name.c_str(),
                     watched ? (" (" + at + ")").c_str() : "");
    else if (status == 130 && (!ending_signal || interrupts(ending_signal)))
        std::fprintf(stderr, "panel-emu: %s ended on interrupt%s\n", shown_name.c_str(), when.c_str());
    else if (status == 130)
        std::fprintf(stderr, "panel-emu: %s ended on %s%s\n", shown_name.c_str(),
                     signal_named(ending_signal).c_str(), when.c_str());
    else if (watched && feed.ended())
        std::fprintf(stderr, "panel-emu: %s %s%s\n", shown_name.c_str(), how_it_ended(*feed.ended()).c_str(),
                     when.c_str());
    faults.report(name);
    return status;
}

int replay(const Settings &settings, const emu::Font &font, bool live)
{
    ReplayFeed feed(*settings.replay, live || settings.window, settings.speed.value_or(1), settings.seconds);
    emu::Outputs outputs = open_outputs(settings.outputs, font);
    std::unique_ptr<emu::Display> view = display(settings, feed.name(), live);
    const int status = run(feed, outputs, view.get());
    view.reset();
    if (const std::size_t missing = feed.frames_without_bytes())
        std::fprintf(stderr,
                     "panel-emu: %s: %zu frame write%s without the frame's bytes, as --trace prints them: the "
                     "pictures show none of %s (--trace FILE writes a trace that can be played again)\n",
                     feed.path().c_str(), missing, missing == 1 ? "" : "s", missing == 1 ? "it" : "them");
    return status;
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
        std::fprintf(stderr, "panel-emu: %s\n", e.what());
        return 127;
    } catch (const emu::BootInterrupted &e) {
        // The signal, held back during the boot, is taken now, as it
        // would have been in the run.
        pthread_sigmask(SIG_UNBLOCK, &ending_signals(), nullptr);
        std::fprintf(stderr, "panel-emu: %s\n", e.what());
        return 130;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "panel-emu: %s\n", e.what());
        return interrupted ? 130 : 125;
    }
}

// Ends panel-emu by the signal, as it would have without our handler.
void die_of(int signal)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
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
        std::cerr << "panel-emu: " << e.what() << "\n" << synopsis << "Try panel-emu --help for the options.\n";
        return 2;
    }
    catch_signals();
    const int status = run_as_settings_say(settings);
    // Whatever is left of the run is removed, however it ended.
    emu::leftovers::remove_all();
    if (ending_signal && !interrupts(ending_signal))
        die_of(ending_signal);
    return status;
}
