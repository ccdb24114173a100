// panel-emu: runs an unmodified panel program on the emulated panel and
// shows the panel live in the terminal.
#include "session.h"
#include "trace.h"
#include "view.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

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
    bool trace = false;
    std::optional<double> seconds;
};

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
            s.trace = true;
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

// The live view: the alternate screen, redrawn in place from its top-left
// corner, so that nothing scrolls or flickers.
class LiveView {
public:
    explicit LiveView(std::string program) : program_(std::move(program))
    {
        std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", stdout);
        std::fflush(stdout);
    }
    ~LiveView()
    {
        std::fputs("\x1b[?25h\x1b[?1049l", stdout);
        std::fflush(stdout);
    }
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    void draw(const emu::PanelState &panel, std::size_t requests, std::size_t frames, double elapsed)
    {
        winsize ws{};
        int columns = 80, lines = 24;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
            columns = ws.ws_col;
            lines = ws.ws_row;
        }
        if (columns != columns_ || lines != lines_)
            std::fputs("\x1b[2J", stdout);
        columns_ = columns;
        lines_ = lines;
        std::string out = "\x1b[H";
        for (const std::string &row : emu::panel_view(panel, columns, lines - 1))
            out += row + "\x1b[K\r\n";
        char status[160];
        std::snprintf(status, sizeof status, "%s  %s  %.1f s  %zu frames  %zu requests  (Ctrl-C ends)",
                      program_.c_str(), panel.mode == emu::Mode::text ? "text" : "graphics", elapsed, frames,
                      requests);
        // One line, never wrapped: a wrapped line would scroll the view.
        out += std::string(status).substr(0, static_cast<std::size_t>(columns)) + "\x1b[K";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::string program_;
    int columns_ = 0, lines_ = 0;
};

void print_trace(const std::vector<emu::Event> &events, std::size_t &printed)
{
    for (; printed < events.size(); printed++)
        std::printf("%s\n", emu::format_event(events[printed]).c_str());
    std::fflush(stdout);
}

int exit_code(const emu::ExitStatus &status) { return status.code >= 0 ? status.code : 128 + status.signal; }

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    const std::string shown_name = settings.options.command[0];
    settings.options.command[0] = find_program(shown_name);
    const bool live = !settings.trace && isatty(STDOUT_FILENO);
    // The live view owns the terminal: the program's own output waits
    // until the view is gone.
    settings.options.capture_output = live;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    try {
        emu::Session session(settings.options);
        const auto begin = std::chrono::steady_clock::now();
        std::optional<emu::ExitStatus> ended;
        int status = 0;
        {
            std::optional<LiveView> view;
            if (live)
                view.emplace(shown_name);
            session.start();
            std::size_t printed = 0, drawn = static_cast<std::size_t>(-1);
            for (;;) {
                auto exited = session.wait(std::chrono::milliseconds(30));
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                auto events = session.events();
                if (settings.trace)
                    print_trace(events, printed);
                if (view && (events.size() != drawn || !exited)) {
                    view->draw(session.panel(), events.size(), emu::count_writes(events), elapsed);
                    drawn = events.size();
                }
                if (exited) {
                    status = exit_code(*exited);
                    break;
                }
                if (interrupted || (settings.seconds && elapsed >= *settings.seconds)) {
                    ended = session.stop();
                    status = interrupted ? 130 : 124;
                    if (settings.trace)
                        print_trace(session.events(), printed);
                    break;
                }
            }
        }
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
