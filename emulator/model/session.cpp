// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "session.h"

#include "launch.h"
#include "leftovers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace emu {

namespace {

// Where the run's own files go: TMPDIR, or /tmp when it is not set or empty.
std::filesystem::path temporary_folder()
{
    const char *named = std::getenv("TMPDIR");
    if (!named || !*named)
        return "/tmp";
    struct stat st {};
    if (stat(named, &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(std::string("TMPDIR names ") + named + ", which is not a folder" +
                                 (errno == ENOENT ? " (it does not exist)" : ""));
    return named;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Session::TempFolder::TempFolder()
{
    std::string pattern = (temporary_folder() / "panel-emu.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in " + temporary_folder().string() + ": " +
                                 std::strerror(errno));
    path = pattern;
    leftovers::add(path);
}

Session::TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    leftovers::drop(path);
}

Session::Session(Options options)
    : options_(std::move(options)),
      driver_(options_.faults, began_, options_.text, [this](Event &&e) { taken(std::move(e)); }),
      random_(options_.random && !options_.faults.random_unopenable ? std::optional<RandomSource>(*options_.random)
                                                                    : std::nullopt),
      nodes_(driver_, options_.faults, random_ ? &*random_ : nullptr)
{
    if (options_.command.empty())
        throw std::invalid_argument("no program to run");
    FrontEnd::Settings settings;
    settings.speed = options_.fake_time ? speed_of(*options_.fake_time) : 1;
    settings.random = options_.random || options_.faults.random_unopenable;
    if (options_.capture_output)
        held_.emplace(workdir_.path);
    FrontEnd::Handler &handler = *this;
    front_end_ = std::make_unique<FrontEnd>(handler, settings);
    if (options_.boot)
        booted_ = std::make_unique<BootedBox>(handler, boot_settings(), workdir_.path);
}

BootSettings Session::boot_settings()
{
    BootSettings boot;
    boot.command = options_.command;
    boot.environment = options_.environment;
    boot.sysroot = options_.sysroot;
    boot.files = options_.box_files;
    if (options_.fake_time)
        boot.clock = box_clock_of(*options_.fake_time);
    boot.random = options_.random || options_.faults.random_unopenable;
    boot.stdout_fd = dup(held_ ? held_->program_end(1) : STDOUT_FILENO);
    boot.stderr_fd = dup(held_ ? held_->program_end(2) : STDERR_FILENO);
    // The run's time begins with the program, after the box's boot.
    boot.started = [this] {
        std::lock_guard lock(mutex_);
        began_ = Driver::Clock::now();
        driver_.begin_at(began_);
    };
    return boot;
}

Session::~Session()
{
    if (started() && !exit_)
        stop();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    room_.notify_all();
    // What the program left running outside its group (a daemon in a
    // session of its own) may go on drawing while the session lasts, and
    // ends with it. Looking for them reads every process's descriptors in
    // /proc: only done when one of them still holds the door.
    if (process_.started() && front_end_->program_door_held())
        Process::end_holders(front_end_->program_door_inode());
    // Nothing of the front end's may call into a session that has ended.
    front_end_.reset();
    if (options_.fake_time)
        remove_stale_faketime_files();
}

void Session::start()
{
    if (options_.fake_time)
        remove_stale_faketime_files();
    LaunchSettings settings;
    settings.environment = options_.environment;
    settings.preload = options_.preload;
    settings.fake_time = options_.fake_time;
    settings.sysroot = options_.sysroot;
    settings.door = FrontEnd::door_number();
    if (booted_)
        return start_booted();
    Launch launch = launch_line(options_.command, settings);
    launch.descriptors = {{front_end_->program_door(), settings.door}};
    if (held_)
        launch.descriptors.insert(launch.descriptors.begin(), {{held_->program_end(1), STDOUT_FILENO},
                                                               {held_->program_end(2), STDERR_FILENO}});
    try {
        process_.start(launch);
    } catch (const ExecError &) {
        exit_ = ExitStatus{127, 0};
        throw;
    }
    front_end_->serve();
    if (held_)
        held_->keep();
}

void Session::start_booted()
{
    try {
        booted_->start();
    } catch (const ExecError &) {
        exit_ = ExitStatus{127, 0};
        throw;
    }
    if (held_)
        held_->keep();
}

std::optional<ExitStatus> Session::reap(bool block)
{
    if (exit_ || !started())
        return exit_;
    const std::optional<ExitStatus> status = booted_ ? booted_->reap(block) : process_.reap(block);
    if (!status)
        return exit_;
    // What the program sent before it ended, and what its end let go of,
    // come before its exit; a request held up by a full stream is let in.
    {
        std::lock_guard lock(mutex_);
        settling_ = true;
    }
    room_.notify_all();
    front_end_->settle();
    if (held_)
        held_->finish();
    const bool greeted = booted_ || front_end_->greeted();
    {
        std::lock_guard lock(mutex_);
        settling_ = false;
        exit_ = status;
        if (booted_ && !failure_)
            failure_ = booted_->failure();
        if (!greeted && !failure_)
            failure_ = options_.command[0] +
                       " never reached panel-emu's front end: its preload did not load (the loader says why, "
                       "above), or the program does not use the C library's calls";
        driver_.ended(*exit_);
    }
    changed_.notify_all();
    if (process_.started())
        process_.end_group();
    return exit_;
}

bool Session::running() { return started() && !reap(false); }

std::optional<ExitStatus> Session::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exit_;
}

ExitStatus Session::stop()
{
    if (!started())
        return exit_.value_or(ExitStatus{});
    if (booted_) {
        if (!reap(false)) {
            booted_->stop();
            reap(true);
        }
        return exit_.value_or(ExitStatus{});
    }
    {
        // A program held up by a full stream is let go, to die.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    room_.notify_all();
    if (!reap(false)) {
        kill(-process_.pid(), SIGTERM);
        if (!wait(std::chrono::milliseconds(2000))) {
            kill(-process_.pid(), SIGKILL);
            reap(true);
        }
    }
    return exit_.value_or(ExitStatus{});
}

std::optional<std::string> Session::failure() const
{
    std::lock_guard lock(mutex_);
    return exit_ ? failure_ : std::nullopt;
}

// How much of a streamed record may wait to be taken before the program
// waits: far more than a run makes between two looks of panel-emu's
// (every 30 ms), and little memory.
constexpr std::size_t stream_events = 16384;
constexpr std::size_t stream_bytes = 8 << 20;

void Session::taken(Event &&e)
{
    if (options_.observer)
        options_.observer(e, driver_.state());
    queued_bytes_ += sizeof e + e.data.size();
    record_.push_back(std::move(e));
}

// A request of the program's: taken under the lock, once a streamed record
// has room for it.
template <class F> auto Session::request(F f)
{
    std::unique_lock lock(mutex_);
    if (!options_.keep_record)
        room_.wait(lock, [this] {
            return closing_ || settling_ || (record_.size() < stream_events && queued_bytes_ < stream_bytes);
        });
    auto r = f();
    lock.unlock();
    changed_.notify_all();
    return r;
}

Reply Session::open(Node node, std::uint32_t flags)
{
    return request([&] { return nodes_.open(node, flags); });
}

Answer Session::call(const NodeCall &call)
{
    return request([&] { return nodes_.handle(call); });
}

void Session::let_go(Node node, bool closed)
{
    request([&] {
        if (closed)
            driver_.closed(node);
        else
            driver_.released(node);
        return 0;
    });
}

void Session::slept(SleepCall call, std::uint64_t duration, int clock)
{
    request([&] {
        driver_.slept(call, duration, clock);
        return 0;
    });
}

// The run cannot go on: the program and what it started are ended.
void Session::garbled(const std::string &what)
{
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = options_.command[0] + " sent what panel-emu's front end never sends: " + what;
    }
    if (process_.started())
        kill(-process_.pid(), SIGKILL);
}

bool Session::wait_for(const std::function<bool(const std::vector<Event> &)> &done,
                       std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(record_); });
}

std::vector<Event> Session::events() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

std::vector<Event> Session::events_from(std::size_t first) const
{
    std::lock_guard lock(mutex_);
    return {record_.begin() + static_cast<std::ptrdiff_t>(std::min(first, record_.size())), record_.end()};
}

std::vector<Event> Session::take_events()
{
    std::vector<Event> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(record_);
        queued_bytes_ = 0;
    }
    room_.notify_all();
    return taken;
}

std::chrono::nanoseconds Session::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Driver::Clock::now() - began_);
}

std::size_t Session::event_count() const
{
    std::lock_guard lock(mutex_);
    return record_.size();
}

PanelState Session::panel() const
{
    std::lock_guard lock(mutex_);
    return driver_.state();
}

std::string Session::program_stdout() const { return held_ ? read_file(held_->file(1)) : ""; }

std::string Session::program_stderr() const { return held_ ? read_file(held_->file(2)) : ""; }

std::size_t count_writes(const std::vector<Event> &events)
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const Event &e) { return e.kind == EventKind::write; }));
}

}  // namespace emu
