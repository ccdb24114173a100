// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "launch.h"

#include "fake_clock.h"
#include "machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

// Works out the command line and environment that start a program with the front end inside it.
// launch_line() reads the program's ELF header and chooses: host_line() for this machine's
// programs and for what is not ELF, box_line() for another machine's under qemu, or an exception
// when neither can work. Both take their environment from settings_for(), laid over the inherited
// one by environment_with(), and find the preload through front_end_library(). Nothing is started
// here.
extern char **environ;

namespace emu {

namespace {

const char preload_name[] = "libpanel-emu-preload.so";

std::filesystem::path our_folder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// The environment: ours, with `set` on top.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>> &set)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited entry that `set` also names is left out, so that the old value does not
        // stand beside the new one.
        if (std::none_of(set.begin(), set.end(), [&](const auto &kv) { return kv.first == name; }))
            env.push_back(entry);
    }
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

std::string joined(const std::vector<std::string> &parts, const std::string &between)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : between) + p;
    return out;
}

}  // namespace

std::optional<std::string> on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // `<=` lets an empty last part count, and an empty part means the current folder: "/bin:"
    // tries "/bin/name" and then "./name".
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        struct stat st {};
        // Folders can have the execute bit too, hence the test for a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Whether the program is this machine's own: as panel-emu itself is built.
bool ours(const ElfIdentity &program)
{
    // Read once and kept. If our own file cannot be read, no program counts as this machine's.
    static const std::optional<ElfIdentity> self = read_elf("/proc/self/exe");
    return self && program.machine == self->machine && program.word_bits == self->word_bits &&
           program.big_endian == self->big_endian;
}

const BuiltTarget *built(const std::string &triplet)
{
    for (const BuiltTarget &t : built_targets())
        if (t.triplet == triplet)
            return &t;
    return nullptr;
}

std::string built_names()
{
    std::vector<std::string> names;
    for (const BuiltTarget &t : built_targets())
        names.push_back(t.triplet);
    return names.empty() ? "none" : joined(names, ", ");
}

// The settings that the program (or, for a box program, qemu) runs with:
// the preload and the faked clock.
std::vector<std::pair<std::string, std::string>> settings_for(const LaunchSettings &settings,
                                                              const std::string &preload_first)
{
    std::vector<std::pair<std::string, std::string>> set = settings.environment;
    std::string preload = preload_first;
    if (settings.fake_time) {
        preload += (preload.empty() ? "" : ":") + faketime_library();
        const auto clock = faked_clock_settings(*settings.fake_time);
        set.insert(set.end(), clock.begin(), clock.end());
    }
    if (const char *outer = std::getenv("LD_PRELOAD"); outer && *outer)
        preload += (preload.empty() ? "" : ":") + std::string(outer);
    if (!preload.empty())
        set.emplace_back("LD_PRELOAD", preload);
    // A sanitized program must accept a preload that comes before its runtime.
    set.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return set;
}

Launch host_line(const std::vector<std::string> &command, const LaunchSettings &settings, bool preloaded)
{
    std::vector<std::string> preloads;
    // False for a static program that has the front end linked in.
    if (preloaded)
        preloads.push_back(front_end_library());
    preloads.insert(preloads.end(), settings.preload.begin(), settings.preload.end());
    Launch launch;
    launch.argv = command;
    launch.env = environment_with(settings_for(settings, joined(preloads, ":")));
    return launch;
}

// A word of a command as a shell takes it: quoted when it holds anything
// but letters, digits and the few marks that no shell reads.
std::string shell_word(const std::string &word)
{
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain))
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char wrap_object_name[] = "panel-emu-wrap.o";
const char wrap_options_name[] = "panel-emu-wrap.options";

// The folder of a box target's --wrap form: installed with panel-emu
// (lib/vesk-panel/TRIPLET), or in its build; none where the host build had
// no C compiler for the target.
std::optional<std::filesystem::path> wrap_form_folder(const std::string &triplet)
{
    const std::filesystem::path candidates[] = {our_folder().parent_path() / "lib/vesk-panel" / triplet,
                                                std::filesystem::path(PANEL_EMU_PRELOAD_BUILT_DIR) / triplet};
    for (const std::filesystem::path &folder : candidates)
        if (access((folder / wrap_object_name).c_str(), R_OK) == 0 &&
            access((folder / wrap_options_name).c_str(), R_OK) == 0)
            return folder;
    return std::nullopt;
}

// The test's relink of a static program with the --wrap form, as a command
// to paste, under another name than the program's: the one that is shipped
// stays unwrapped.
std::string wrap_form_relink(const std::string &program, const std::string &triplet)
{
    const std::optional<std::filesystem::path> folder = wrap_form_folder(triplet);
    if (!folder)
        return "the preload's --wrap form, which this panel-emu lacks for " + triplet +
               " (a build of panel-emu makes it when " + triplet + "-gcc, Debian package gcc-" + triplet +
               ", is installed before the build is configured)";
    return "the preload's --wrap form: " + triplet + "-g++ -static -o " + shell_word(program + "-wrapped") +
           " OBJECTS... " + shell_word((*folder / wrap_object_name).string()) + " " +
           shell_word("@" + (*folder / wrap_options_name).string());
}

// No preload reaches a statically linked box program, and qemu-user keeps
// a guest's requests to itself: they would never reach the panel. What to
// do instead, on one line, with the exact command of the relink for a test.
std::runtime_error statically_linked_guest(const std::string &program, const std::string &triplet)
{
    return std::runtime_error(program +
                              " is linked statically, and qemu-user answers its requests on the panel itself, "
                              "which panel-emu's preload would carry: run it linked with the shared C library "
                              "(without -static); or, for a test, relink its objects with " +
                              wrap_form_relink(program, triplet) +
                              "; or run it on a booted box with panel-emu --boot (man panel-emu, \"Statically "
                              "linked programs\")");
}

// A statically linked program of this machine reaches the panel, but no
// preload reaches it: nor does libfaketime.
std::runtime_error faked_clock_unreachable(const std::string &program)
{
    return std::runtime_error(program +
                              " is linked statically, and libfaketime, a preload, cannot reach it: --time and "
                              "--speed work with programs linked with the shared C library (without -static)");
}

// A box target's program under qemu-user: qemu takes the C library from the
// sysroot, and the front end built for the target is the guest's preload.
// qemu's own environment has libfaketime, which fakes the clock that the
// guest reads; qemu passes its environment on to the guest, LD_PRELOAD but
// the guest's own taken out (-U before -E).
Launch box_line(const std::vector<std::string> &command, const LaunchSettings &settings, const ElfIdentity &elf,
                const BuiltTarget &target)
{
    std::optional<std::string> qemu;
    for (const std::string &name : target.qemu)
        if (!qemu)
            qemu = on_path(name);
    if (!qemu)
        throw ExecError(command[0] + " is a program for " + target.triplet + ", and " +
                        (target.qemu.empty() ? "qemu-user" : target.qemu.front()) +
                        " is not installed to run it (Debian package qemu-user)");
    const std::filesystem::path sysroot = settings.sysroot.value_or("/usr/" + target.triplet);
    const bool dynamic = !elf.interpreter.empty();
    if (dynamic && access((sysroot.string() + elf.interpreter).c_str(), R_OK) != 0)
        throw ExecError(command[0] + " is a program for " + target.triplet + ", and " + sysroot.string() +
                        " has no C library for it (no " + elf.interpreter + "): install libc6-" +
                        target.architecture + "-cross, or name its C library with --sysroot");
    if (!dynamic && !carries_front_end(command[0]))
        throw statically_linked_guest(command[0], target.triplet);
    Launch launch;
    launch.argv = {*qemu, "-L", sysroot.string()};
    launch.argv.insert(launch.argv.end(), target.qemu_options.begin(), target.qemu_options.end());
    launch.argv.insert(launch.argv.end(), {"-U", "LD_PRELOAD"});
    if (dynamic) {
        std::vector<std::string> guest = {front_end_library(target.triplet)};
        guest.insert(guest.end(), settings.preload.begin(), settings.preload.end());
        launch.argv.insert(launch.argv.end(), {"-E", "LD_PRELOAD=" + joined(guest, ":")});
    }
    launch.argv.insert(launch.argv.end(), command.begin(), command.end());
    launch.env = environment_with(settings_for(settings, ""));
    return launch;
}

}  // namespace

std::string front_end_library(const std::string &triplet)
{
    const std::filesystem::path below =
        triplet.empty() ? std::filesystem::path(preload_name) : std::filesystem::path(triplet) / preload_name;
    std::vector<std::filesystem::path> candidates;
    // LD_PRELOAD takes a relative path from the program's working folder,
    // which need not be ours.
    if (const char *dir = std::getenv("PANEL_EMU_PRELOAD_DIR"); dir && *dir)
        candidates.push_back(std::filesystem::absolute(std::filesystem::path(dir) / below));
    candidates.push_back(our_folder().parent_path() / "lib/vesk-panel" / below);
    candidates.push_back(std::filesystem::path(PANEL_EMU_PRELOAD_BUILT_DIR) / below);
    // A target's own build, shared or static, makes one for its tests.
    if (!triplet.empty())
        for (const std::string &build : {triplet, triplet + "-static"})
            candidates.push_back(std::filesystem::path(PANEL_EMU_SOURCE_DIR) / "build" / build /
                                 "emulator/preload/front-ends" / below);
    for (const std::filesystem::path &candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    std::vector<std::string> looked;
    for (const std::filesystem::path &candidate : candidates)
        looked.push_back(candidate.string());
    throw std::runtime_error("panel-emu's front end " + (triplet.empty() ? "" : "for " + triplet + " ") +
                             "is not built: none of " + joined(looked, ", ") +
                             (triplet.empty() ? "" : " (scripts/cross " + triplet + " builds one)") +
                             "; PANEL_EMU_PRELOAD_DIR names its folder");
}

ProgramLaunch launch_line(const std::vector<std::string> &command, const LaunchSettings &settings)
{
    const std::optional<ElfIdentity> elf = read_elf(command[0]);
    // A script's interpreter, or what the kernel would refuse to run, is
    // run as it is.
    if (!elf)
        return {host_line(command, settings, true), std::nullopt};
    if (ours(*elf)) {
        // Its calls reach the panel whether it is linked statically or not;
        // its sleeps are told by the preload, or seen as system calls.
        if (elf->interpreter.empty() && settings.fake_time)
            throw faked_clock_unreachable(command[0]);
        return {host_line(command, settings, !elf->interpreter.empty()), std::nullopt};
    }
    const BoxTarget *target = box_target_of(*elf);
    const BuiltTarget *known = target ? built(target->triplet) : nullptr;
    if (!known)
        throw ExecError(command[0] + " is a program for " + machine_name(*elf) +
                        ", which panel-emu has no box target for (it runs programs for this PC and for " +
                        built_names() + ")");
    return {box_line(command, settings, *elf, *known), elf->big_endian};
}

}  // namespace emu
