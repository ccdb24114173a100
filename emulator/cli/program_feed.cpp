// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "program_feed.h"

#include "fake_clock.h"
#include "input_file.h"
#include "launch.h"
#include "names.h"
#include "signals.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace emu::cli {

namespace {

// The bytes of a file as the program reads them, a read at a time: only
// a regular file, which has an end and never blocks. A read error ends
// the bytes, as their end does.
std::function<std::size_t(std::span<std::uint8_t>)> file_bytes(const std::filesystem::path &path)
{
    auto file = std::make_shared<InputFile>(path, "--random", InputFile::Kind::regular);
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

int exit_code(const ExitStatus &status) { return status.code >= 0 ? status.code : 128 + status.signal; }

// A fault of the command line, made one of the session's.
void add_fault(const FaultOption &f, Faults &faults, std::optional<RandomScript> &random)
{
    const std::size_t nth = static_cast<std::size_t>(f.n.value_or(1) - 1);
    const long accepted = f.kind->cut_short ? WriteFault::half_of_it : 0;
    const int error = f.kind->cut_short ? 0 : EIO;
    switch (f.kind->fails) {
    case Fails::node:
        faults.node_absent = true;
        break;
    case Fails::random_open:
        faults.random_unopenable = true;
        break;
    case Fails::clear:
        faults.clear_error = EIO;
        break;
    case Fails::mode:
        faults.mode_error = EIO;
        break;
    case Fails::frame_write:
        faults.writes.push_back({nth, accepted, error, WriteKind::frame});
        break;
    case Fails::text_write:
        faults.writes.push_back({nth, accepted, error, WriteKind::text});
        break;
    case Fails::random_read:
        // After N bytes: the file's, or the system's own random bytes;
        // without N, at the end of the file, or at once.
        if (!random)
            random = RandomScript{{}, false, real_random_bytes, 0};
        random->fail_at_end = true;
        if (f.n)
            random->limit = *f.n;
        break;
    }
}

}  // namespace

void prepare_program(Settings &s)
{
    std::optional<RandomScript> &random = s.options.random;
    random.reset();
    if (s.random_file)
        random.emplace().more = file_bytes(*s.random_file);
    for (const FaultOption &f : s.faults)
        add_fault(f, s.options.faults, random);
    std::optional<std::string> clock;
    if (s.time)
        clock = faketime_at_local(*s.time);
    if (s.speed) {
        // With a decimal point, as libfaketime reads it, whatever our locale.
        char rate[32];
        const auto written = std::to_chars(rate, rate + sizeof rate, *s.speed);
        clock = clock.value_or("+0") + " x" + std::string(rate, written.ptr);
    }
    s.options.fake_time = clock;
}

std::optional<std::string> find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    return on_path(name);
}

std::string how_it_ended(const ExitStatus &status)
{
    if (status.code >= 0)
        return "ended with status " + std::to_string(status.code);
    return "was killed by " + signal_described(status.signal);
}

ProgramFeed::ProgramFeed(Options options, std::optional<double> seconds, std::string name)
    : session_(std::move(options)), name_(std::move(name))
{
    session_.start();
    // --seconds counts from the session's beginning, the zero of the
    // record's times.
    if (seconds)
        end_at_ = std::chrono::steady_clock::now() - session_.elapsed() +
                  std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*seconds));
}

bool ProgramFeed::next(std::vector<Event> &events)
{
    const std::optional<ExitStatus> exited = session_.wait(std::chrono::milliseconds(0));
    events = session_.take_events();
    // The run's record ends at the program's exit, as a trace does: what
    // the processes it left running do in the moment before they are ended
    // with it is not the program's.
    const auto exit =
        std::find_if(events.begin(), events.end(), [](const Event &e) { return e.kind == EventKind::exit; });
    if (exit != events.end()) {
        ended_ = exit->status;
        ended_at_ = exit->at;
        events.erase(exit + 1, events.end());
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
    if (end_at_ && std::chrono::steady_clock::now() >= *end_at_) {
        status_ = 124;
        stopped_ = Stop::seconds;
        session_.stop();
    }
    return true;
}

void ProgramFeed::stop()
{
    status_ = 130;
    stopped_ = Stop::interrupt;
    session_.stop();
}

void ProgramFeed::stop_complete()
{
    status_ = 0;
    stopped_ = Stop::complete;
    session_.stop();
}

// What of the program's held-back output was not kept, and why: the bound,
// or a TMPDIR that had no room (the kept part may end in mid-line).
void ProgramFeed::tell_dropped(int stream, std::uint64_t more) const
{
    const char *which = stream == 1 ? "standard output" : "standard error";
    const auto kept = static_cast<unsigned long long>(session_.output_kept(stream));
    if (const int error = session_.output_error(stream))
        std::fprintf(stderr,
                     "panel-emu: %s wrote %llu bytes more to its %s while the view had the terminal, which the "
                     "run's folder in TMPDIR could not keep (%s): only its first %llu bytes are kept\n",
                     shown_name(name_).c_str(), static_cast<unsigned long long>(more), which, std::strerror(error),
                     kept);
    else
        std::fprintf(stderr,
                     "panel-emu: %s wrote %llu bytes more to its %s while the view had the terminal: "
                     "only its first %llu bytes are kept\n",
                     shown_name(name_).c_str(), static_cast<unsigned long long>(more), which, kept);
}

void ProgramFeed::pass_on_output() const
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
            std::fprintf(stderr, "panel-emu: the rest of %s's %s is dropped on interrupt\n",
                         shown_name(name_).c_str(), which);
        else if (const std::uint64_t more = session_.output_dropped(stream))
            tell_dropped(stream, more);
    }
    if (ended_on_interrupt)
        interrupted = 1;
}

}  // namespace emu::cli
