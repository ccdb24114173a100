// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "run_loop.h"

#include "descriptor.h"
#include "names.h"
#include "signals.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu::cli {

namespace {

using Clock = std::chrono::steady_clock;

// While a live view is up, its status line's clock moves on once a second
// though nothing else happens; without one, nothing is timed but what the
// feed asks for.
constexpr std::chrono::seconds status_tick(1);

// The live view (terminal or window), drawn from this one place in the run
// loop with what it shows: the panel's picture and the status line's
// facts. A closed window ends the run as Ctrl-C does.
void draw(Display &display, const Feed &feed, const Outputs &outputs)
{
    Status status;
    status.program = shown_name(feed.name());
    status.mode = outputs.panel().mode;
    status.elapsed = feed.now();
    status.frames_per_second = outputs.frame_rate(status.elapsed);
    status.requests = outputs.requests();
    status.requests_per_second = outputs.request_rate(status.elapsed);
    status.last_frame = outputs.last_frame_at();
    status.last_request = outputs.last_request_at();
    display.show(outputs.picture(), status);
    if (display.closed())
        interrupted = 1;
}

// A timerfd on the monotonic clock, which steady_clock reads, set to one
// moment at a time.
class Timer {
public:
    static constexpr Clock::time_point never = Clock::time_point::max();

    Timer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
    {
        if (!fd_)
            throw std::runtime_error("timerfd: " + std::string(std::strerror(errno)));
    }
    int fd() const { return fd_.get(); }
    // Rings at `at`; never rings for `never`.
    void set(Clock::time_point at)
    {
        if (at == set_)
            return;
        itimerspec when{};
        if (at != never) {
            const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
            // 0 would disarm it: a moment that has passed is as good as 1 ns.
            const long long ns = std::max<long long>(since_boot.count(), 1);
            when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
        set_ = at;
    }
    // After it rang: until it is set again, it rings no more.
    void rang()
    {
        std::uint64_t times = 0;
        ssize_t got = read(fd_.get(), &times, sizeof times);
        (void)got;
        set_ = never;
    }

private:
    Descriptor fd_;
    Clock::time_point set_ = never;
};

// What the loop sleeps on between batches.
class Waits {
public:
    Waits(const Feed &feed, const Display *view)
        : feed_(feed), view_fd_(view ? view->wake_fd() : -1),
          tick_(view_fd_ >= 0 ? Clock::duration(status_tick) : Clock::duration(look_without_wake)),
          next_tick_(view ? Clock::now() + tick_ : Timer::never)
    {
    }

    // Until something of the run's has changed, or its moment has come.
    void wait()
    {
        const Clock::time_point due = std::min(feed_.due().value_or(Timer::never), next_tick_);
        if (due <= Clock::now()) {
            pass_the_tick();
            return;  // nothing to wait for
        }
        timer_.set(due);
        std::vector<pollfd> fds = {{signal_fd(), POLLIN, 0}, {timer_.fd(), POLLIN, 0}};
        if (view_fd_ >= 0)
            fds.push_back({view_fd_, POLLIN, 0});
        for (int fd : feed_.descriptors())
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
        if (fds[0].revents)
            drain_signals();
        if (fds[1].revents)
            timer_.rang();
        pass_the_tick();
    }

private:
    // The next tick of the status clock, once this one has come.
    void pass_the_tick()
    {
        const Clock::time_point now = Clock::now();
        while (next_tick_ <= now)
            next_tick_ += tick_;
    }

    const Feed &feed_;
    int view_fd_;
    Clock::duration tick_;
    Clock::time_point next_tick_;  // Timer::never without a live view
    Timer timer_;
};

}  // namespace

int run(Feed &feed, Outputs &outputs, Display *view, FaultWatch *faults)
{
    // The emulator's threads are under way, with our signals blocked; the
    // signals come to this thread, and interrupt what it waits for.
    let_in();
    Waits waits(feed, view);
    std::vector<Event> batch;
    bool stopped = false;
    for (;;) {
        const bool more = feed.next(batch);
        for (const Event &e : batch) {
            if (faults)
                faults->take(e, outputs.panel().mode);
            outputs.take(e);
        }
        outputs.flush();
        if (view)
            draw(*view, feed, outputs);
        if (!more)
            break;
        if (interrupted && !stopped) {
            stopped = true;
            feed.stop();
            continue;
        }
        // Unwatched, a run whose pictures are taken and that nothing else
        // needs goes no further.
        if (!view && outputs.complete() && !stopped) {
            stopped = true;
            feed.stop_complete();
            continue;
        }
        waits.wait();
    }
    outputs.finish(feed.end());
    return feed.status();
}

}  // namespace emu::cli
