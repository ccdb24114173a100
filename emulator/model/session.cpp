// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "session.h"

#include "launch.h"
#include "leftovers.h"
#include "names.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
        throw std::runtime_error("TMPDIR names " + shown_name(named) + ", which is not a folder" +
                                 (errno == ENOENT ? " (it does not exist)" : ""));
    return named;
}

// Why a program never reached its front end. One that a signal ended
// (qemu-user killed by SIGBUS, say) left the loader no time to say why.
std::string never_reached(const std::string &program, const ExitStatus &status)
{
    if (status.code < 0) {
        const char *name = sigabbrev_np(status.signal);
        const char *said = sigdescr_np(status.signal);
        return shown_name(program) + " was killed by " +
               (name ? std::string("SIG") + name : "signal " + std::to_string(status.signal)) +
               (said ? std::string(" (") + said + ")" : "") + " before it reached panel-emu's front end";
    }
    return shown_name(program) +
           " never reached panel-emu's front end: its preload did not load (the loader says why, above)";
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
        throw std::runtime_error("cannot make a folder in " + shown_name(temporary_folder().string()) + ": " +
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
    if (options_.command.empty() && !(options_.boot && options_.rootfs))
        throw std::invalid_argument("no program to run");
    ready_ = Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!ready_)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    if (options_.capture_output)
        held_.emplace(workdir_.path);
    if (options_.boot) {
        FrontEnd::Handler &handler = *this;
        booted_ = std::make_unique<BootedBox>(handler, boot_settings(), workdir_.path);
    }
}

BootSettings Session::boot_settings()
{
    BootSettings boot;
    boot.command = options_.command;
    boot.environment = options_.environment;
    boot.sysroot = options_.sysroot;
    boot.files = options_.box_files;
    boot.rootfs = options_.rootfs;
    boot.kernel = options_.kernel;
    boot.initrd = options_.initrd;
    boot.append = options_.kernel_append;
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
    // ends with it: it has come to us, a subreaper, once its parent ended.
    if (process_.started() && front_end_)
        Process::end_children([this](pid_t pid) { return front_end_->of_the_run(pid); });
    // Nothing of the front end's may call into a session that has ended.
    front_end_.reset();
    if (options_.fake_time)
        remove_stale_faketime_files();
}

void Session::start()
{
    if (options_.fake_time)
        remove_stale_faketime_files();
    if (booted_)
        return start_booted();
    LaunchSettings settings;
    settings.environment = options_.environment;
    settings.preload = options_.preload;
    settings.fake_time = options_.fake_time;
    settings.sysroot = options_.sysroot;
    ProgramLaunch program = launch_line(options_.command, settings);
    guest_ = program.guest_big_endian.has_value();
    Supervisor::Settings front;
    front.speed = options_.fake_time ? speed_of(*options_.fake_time) : 1;
    front.random = options_.random || options_.faults.random_unopenable;
    front.guest_big_endian = program.guest_big_endian;
    front.listener_taken = [this](int listener) { process_.lend_to_watchdog(listener); };
    FrontEnd::Handler &handler = *this;
    front_end_ = std::make_unique<Supervisor>(handler, front);
    Launch &launch = program.launch;
    launch.faked_clock = settings.fake_time.has_value();
    if (held_)
        launch.descriptors = {{held_->program_end(1), STDOUT_FILENO}, {held_->program_end(2), STDERR_FILENO}};
    launch.before_exec = front_end_->program_side();
    // Serving before the program starts: its process's first calls after
    // the filter wait for the supervisor.
    front_end_->serve();
    try {
        process_.start(launch);
    } catch (const ExecError &) {
        front_end_->started(-1);
        exit_ = ExitStatus{127, 0};
        throw;
    } catch (...) {
        front_end_->started(-1);
        throw;
    }
    front_end_->started(process_.pid());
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
    if (front_end_)
        front_end_->settle();
    if (held_)
        held_->finish();
    // A box program's requests come through its preload, which says hello.
    const bool unreached = guest_ && !front_end_->greeted();
    {
        std::lock_guard lock(mutex_);
        settling_ = false;
        exit_ = status;
        if (booted_ && !failure_)
            failure_ = booted_->failure();
        if (unreached && !failure_)
            failure_ = never_reached(options_.command[0], *status);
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
    if (exit_ || !started())
        return exit_;
    // Once the program has ended, reaping it waits for nothing.
    return reap(booted_ ? booted_->ended_within(timeout) : process_.ended_within(timeout));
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
        process_.terminate();
        reap(true);
    }
    return exit_.value_or(ExitStatus{});
}

std::optional<std::string> Session::failure() const
{
    std::lock_guard lock(mutex_);
    return exit_ ? failure_ : std::nullopt;
}

// How much of a streamed record may wait to be taken before the program
// waits: far more than a run makes before panel-emu, woken by the first
// of them, comes to take them, and little memory.
constexpr std::size_t stream_events = 16384;
constexpr std::size_t stream_bytes = 8 << 20;

void Session::taken(Event &&e)
{
    if (options_.observer)
        options_.observer(e, driver_.state());
    queued_bytes_ += sizeof e + e.data.size();
    record_.push_back(std::move(e));
    if (!ready_told_) {
        const std::uint64_t one = 1;
        ready_told_ = ::write(ready_.get(), &one, sizeof one) == sizeof one;
    }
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

void Session::slept(SleepCall call, SleepTime duration, int clock)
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
            failure_ = shown_name(options_.command[0]) + " cannot go on on the emulated panel: " + what;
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
        std::uint64_t told = 0;
        if (ready_told_ && ::read(ready_.get(), &told, sizeof told) == sizeof told)
            ready_told_ = false;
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
