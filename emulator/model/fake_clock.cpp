// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "fake_clock.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace emu {

std::string faketime_library()
{
    if (const char *lib = std::getenv("PANEL_EMU_FAKETIME"); lib && *lib)
        return lib;
    const std::string lib = PANEL_EMU_FAKETIME_LIB;
    if (lib.empty() || access(lib.c_str(), R_OK) != 0)
        throw std::runtime_error(
            "libfaketime not found: install the faketime package "
            "or set PANEL_EMU_FAKETIME");
    return lib;
}

std::vector<std::pair<std::string, std::string>> faked_clock_settings(const std::string &fake_time)
{
    // Only the wall clock is faked: the monotonic clock, which timeouts
    // use, keeps the real pace.
    return {{"FAKETIME", fake_time}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
}

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

namespace {

// The text, checked against its form, with its seconds.
std::optional<std::string> local_time_text(const std::string &text)
{
    // Digits where the form has them, its separators everywhere else.
    const std::string form = "dddd-dd-dd dd:dd:dd";
    const std::string full = text.size() == 16 ? text + ":00" : text;
    if (full.size() != form.size())
        return std::nullopt;
    for (std::size_t i = 0; i < form.size(); i++) {
        const bool digit = full[i] >= '0' && full[i] <= '9';
        if (form[i] == 'd' ? !digit : full[i] != form[i])
            return std::nullopt;
    }
    auto field = [&](std::size_t at, std::size_t width) { return std::stoi(full.substr(at, width)); };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2),
              minute = field(14, 2), second = field(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return full;
}

// The instants at which the zone's clocks show that local time, earliest
// first: one for each reading, summer time or not, that gives it back.
std::vector<std::time_t> instants_of(const std::string &full)
{
    std::tm asked{};
    asked.tm_year = std::stoi(full.substr(0, 4)) - 1900;
    asked.tm_mon = std::stoi(full.substr(5, 2)) - 1;
    asked.tm_mday = std::stoi(full.substr(8, 2));
    asked.tm_hour = std::stoi(full.substr(11, 2));
    asked.tm_min = std::stoi(full.substr(14, 2));
    asked.tm_sec = std::stoi(full.substr(17, 2));
    std::vector<std::time_t> found;
    for (int dst : {1, 0}) {
        std::tm t = asked;
        t.tm_isdst = dst;
        const std::time_t at = std::mktime(&t);
        std::tm back{};
        if (at == -1 || !localtime_r(&at, &back))
            continue;
        const bool same = back.tm_year == asked.tm_year && back.tm_mon == asked.tm_mon &&
                          back.tm_mday == asked.tm_mday && back.tm_hour == asked.tm_hour &&
                          back.tm_min == asked.tm_min && back.tm_sec == asked.tm_sec;
        if (same && std::find(found.begin(), found.end(), at) == found.end())
            found.push_back(at);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

int local_time_occurrences(const std::string &text)
{
    const std::optional<std::string> full = local_time_text(text);
    return full ? static_cast<int>(instants_of(*full).size()) : -1;
}

std::optional<std::string> faketime_at_local(const std::string &text)
{
    const std::optional<std::string> full = local_time_text(text);
    if (!full)
        return std::nullopt;
    const std::vector<std::time_t> instants = instants_of(*full);
    if (instants.empty())
        return std::nullopt;
    // libfaketime reads a local time as mktime does, which takes the second
    // of two; the first is given as the instant.
    if (instants.size() > 1)
        return faketime_at_instant(instants.front());
    return "@" + *full;
}

std::string faketime_at_instant(long long seconds)
{
    const long long offset = seconds - static_cast<long long>(std::time(nullptr));
    return (offset >= 0 ? "+" : "") + std::to_string(offset);
}

double speed_of(const std::string &fake_time)
{
    const auto x = fake_time.find(" x");
    if (x == std::string::npos)
        return 1;
    // With a decimal point, as libfaketime reads it, whatever our locale.
    double speed = 0;
    const char *first = fake_time.c_str() + x + 2;
    const auto [end, error] = std::from_chars(first, fake_time.c_str() + fake_time.size(), speed);
    return error == std::errc{} && end != first && speed > 0 ? speed : 1;
}

// libfaketime keeps a shared memory object and a semaphore in /dev/shm for
// each process that runs under it, named after its process id, and removes
// them only when the process exits by itself. A program that a run ends
// with a signal leaves them behind, and a later process that gets the same
// id then fails to start under libfaketime: the object is made with
// O_EXCL ("shm_open failed: File exists"). A semaphore found left over is
// no such failure (the process goes on without shared memory), so the
// object goes first.
namespace {

const char shm_prefix[] = "faketime_shm_";
const char sem_prefix[] = "sem.faketime_sem_";

}  // namespace

// Ours are removed, once their process is gone, before and after each run
// with a faked clock; what a live process holds is left alone.
void remove_stale_faketime_files()
{
    std::map<std::string, std::vector<std::filesystem::path>> gone;  // id: its files, the object first
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", failed)) {
        const std::string name = entry.path().filename().string();
        std::string id;
        bool object = false;
        for (const char *prefix : {shm_prefix, sem_prefix})
            if (name.rfind(prefix, 0) == 0) {
                id = name.substr(std::strlen(prefix));
                object = prefix == shm_prefix;
            }
        if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || st.st_uid != geteuid())
            continue;
        std::vector<std::filesystem::path> &files = gone[id];
        files.insert(object ? files.begin() : files.end(), entry.path());
    }
    for (const auto &[id, files] : gone)
        if (kill(static_cast<pid_t>(std::stol(id)), 0) != 0 && errno == ESRCH)
            for (const std::filesystem::path &file : files)
                unlink(file.c_str());
}

// A file of libfaketime's named after this process's id can only be a
// process's gone before: none other has the id while this one lives. Only
// calls that are safe after a fork of a process with threads.
void remove_own_faketime_files() noexcept
{
    char id[16];
    std::size_t digits = 0;
    for (unsigned long pid = static_cast<unsigned long>(getpid()); pid > 0 || digits == 0; pid /= 10)
        id[digits++] = static_cast<char>('0' + pid % 10);
    for (const char *prefix : {shm_prefix, sem_prefix}) {
        char path[64] = "/dev/shm/";
        std::size_t at = std::strlen(path);
        for (const char *c = prefix; *c; c++)
            path[at++] = *c;
        for (std::size_t i = digits; i > 0; i--)
            path[at++] = id[i - 1];
        path[at] = '\0';
        unlink(path);
    }
}

}  // namespace emu
