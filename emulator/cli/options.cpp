// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "options.h"

#include "fake_clock.h"
#include "launch.h"
#include "machine.h"
#include "names.h"
#include "output_file.h"
#include "program_feed.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>

namespace emu::cli {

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
    "                   bytes (panel-emu-trace(5) describes the lines)\n"
    "  --replay TRACE   play a trace written with --trace FILE: in the live\n"
    "                   view at its own pace, or into --png, --gif and --trace\n"
    "  --png FILE       write the panel's picture when the run ends to FILE\n"
    "  --text FILE      write that picture to FILE as text: a line a row, '#' for\n"
    "                   a drawn pixel, '.' for a blank one\n"
    "  --png-at T       the pictures T seconds into the run instead; a negative T\n"
    "                   counts back from the end\n"
    "  --frame N        the pictures right after the N-th frame write instead (1\n"
    "                   the first, -1 the last); the run ends there if nothing\n"
    "                   else needs the rest of it\n"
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
    "  --rootfs ROOT    with --boot and no PROGRAM: boot a root of one's own (a\n"
    "                   folder, an ext2/ext4 or cpio image, or a folder of one\n"
    "                   image) and hand the box over to its /sbin/init\n"
    "  --kernel FILE    with --boot: the box's kernel, with CUSE, FUSE and the\n"
    "                   virtio console built in, in place of Debian's\n"
    "  --initrd FILE    with --rootfs IMAGE: an initramfs of one's own, which\n"
    "                   mounts IMAGE as root=/dev/vda\n"
    "  --append TEXT    with --boot: more of the kernel's command line\n"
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
    "command line.\n"
    "The whole reference: man panel-emu; the trace: man 5 panel-emu-trace.\n";

namespace {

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

// A frame write by its number: 1 the first, -1 the last, -2 the one
// before. The pictures of the last ones are kept as the run goes, so that
// many at most.
constexpr long long most_frames_back = 10000;

long long frame_number(const std::string &option, const std::string &text)
{
    static const std::regex digits(R"(-?[1-9]\d{0,11})");
    if (!std::regex_match(text, digits) || std::stoll(text) < -most_frames_back)
        throw UsageError(option + ": \"" + text + "\" is not a frame write's number: 1 to 999999999999 counts " +
                         "from the first, -1 to -" + std::to_string(most_frames_back) + " back from the last");
    return std::stoll(text);
}

// A run is at most about thirty years: times fit the record's clock.
constexpr double longest_run = 1e9;

std::string known_faults_named()
{
    std::string list;
    for (const FaultKind &f : fault_kinds)
        list += std::string(list.empty() ? "" : ", ") + f.name + (f.counted ? "[:N]" : "");
    return list;
}

FaultOption parse_fault(const std::string &text)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const auto known = std::find_if(std::begin(fault_kinds), std::end(fault_kinds),
                                    [&](const FaultKind &k) { return name == k.name; });
    if (known == std::end(fault_kinds))
        throw UsageError("unknown fault: " + text + " (the faults are " + known_faults_named() + ")");
    FaultOption f{known, std::nullopt};
    if (colon != std::string::npos) {
        if (!known->counted)
            throw UsageError("--fault " + name + " takes no count");
        const bool bytes = known->fails == Fails::random_read;
        f.n = whole_number("--fault " + name, text.substr(colon + 1), bytes ? 0 : 1,
                           bytes ? 1'000'000'000'000ULL : 1'000'000'000ULL);
    }
    return f;
}

// The write a write fault names, as a person would say it.
std::optional<std::string> write_named(const FaultOption &f)
{
    const std::string nth = std::to_string(f.n.value_or(1));
    if (f.kind->fails == Fails::frame_write)
        return "frame write " + nth;
    if (f.kind->fails == Fails::text_write)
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
            if (a.kind == b.kind && (!write || a.n == b.n) && a.n != b.n)
                throw UsageError("--fault " + a.text() + " and " + b.text() +
                                 " contradict each other: the random source fails only once");
            if (a.kind == b.kind && (!write || a.n == b.n))
                throw UsageError("--fault " + b.text() + " is given twice");
            if (write && write == write_named(b))
                throw UsageError("--fault " + a.text() + " and " + b.text() + " both name " + *write);
        }
    const auto of_random = [](const FaultOption &f) {
        return f.kind->fails == Fails::random_open || f.kind->fails == Fails::random_read;
    };
    for (const FaultOption &f : s.faults) {
        const bool panel_fault = f.kind->fails != Fails::node && !of_random(f);
        for (const FaultOption &g : s.faults) {
            if (g.kind->fails == Fails::node && panel_fault)
                throw UsageError("--fault no-node leaves no panel for " + f.text() + " to fail");
            if (g.kind->fails == Fails::random_open && f.kind->fails == Fails::random_read)
                throw UsageError("--fault no-random leaves no random source for " + f.text() + " to fail");
        }
        if (f.kind->fails == Fails::random_open && s.random_file)
            throw UsageError("--fault no-random leaves nothing for --random to give");
    }
}

// A file that the command line names, said as it names it, and the file
// it is: an output must be none of the inputs, nor another output, or the
// run would overwrite what it reads, or keep only one of two outputs.
// Files are compared, not names: a link, "..", a second hard link.
struct NamedFile {
    std::string said;
    std::optional<FileIdentity> file;
};

// What the program runs with is read as the inputs are: the program
// itself, panel-emu's front end that is preloaded into it, and a box
// program's sysroot (--sysroot, or Debian's cross libc), every file below
// it. A program that cannot be found or read is left to its run to report.
struct ProgramInputs {
    std::vector<NamedFile> files;
    std::optional<NamedFile> sysroot;
};

ProgramInputs program_inputs(const Settings &s)
{
    ProgramInputs inputs;
    const std::optional<std::string> program =
        s.options.command.empty() ? std::nullopt : find_program(s.options.command[0]);
    if (!program)
        return inputs;
    inputs.files.push_back({"the program " + shown_name(s.options.command[0]), input_identity(*program)});
    std::string triplet;
    try {
        if (const std::optional<ElfIdentity> elf = read_elf(*program))
            if (const BoxTarget *target = box_target_of(*elf))
                triplet = target->triplet;
        const std::string front_end = front_end_library(triplet);
        inputs.files.push_back({"panel-emu's front end " + shown_name(front_end), input_identity(front_end)});
    } catch (const std::runtime_error &) {
        // No front end, or no ELF to read: the run says so.
    }
    if (s.options.sysroot)
        inputs.sysroot = {"--sysroot " + shown_name(s.options.sysroot->string()),
                          input_identity(*s.options.sysroot)};
    else if (!triplet.empty())
        inputs.sysroot = {"the sysroot /usr/" + triplet, input_identity("/usr/" + triplet)};
    return inputs;
}

// An output made in the sysroot, or that is it, would change what the
// program runs with.
void check_sysroot(const std::optional<NamedFile> &sysroot, const NamedFile &output,
                   const std::filesystem::path &path)
{
    if (!sysroot || !sysroot->file)
        return;
    const std::vector<FileIdentity> folders = output_folders(path);
    if (output.file == sysroot->file || std::find(folders.begin(), folders.end(), *sysroot->file) != folders.end())
        throw UsageError(output.said + " lies in " + sysroot->said + ", whose files the program runs with");
}

void check_files(const Settings &s)
{
    std::vector<NamedFile> inputs, outputs;
    std::vector<std::filesystem::path> output_paths;
    const auto input = [&](const std::string &option, const std::optional<std::filesystem::path> &path) {
        if (path)
            inputs.push_back({option + " " + shown_name(path->string()), input_identity(*path)});
    };
    const auto output = [&](const std::string &option, const std::optional<std::filesystem::path> &path) {
        if (!path)
            return;
        outputs.push_back({option + " " + shown_name(path->string()), output_identity(*path)});
        output_paths.push_back(*path);
    };
    input("--replay", s.replay);
    input("--random", s.random_file);
    input("--rootfs", s.options.rootfs);
    input("--kernel", s.options.kernel);
    input("--initrd", s.options.initrd);
    input(s.font == Font::default_file() ? "the default font" : "--font", s.font);
    const ProgramInputs program = program_inputs(s);
    inputs.insert(inputs.end(), program.files.begin(), program.files.end());
    output("--trace", s.outputs.trace_file);
    output("--png", s.outputs.png);
    output("--text", s.outputs.text);
    output("--gif", s.outputs.gif);
    for (std::size_t i = 0; i < outputs.size(); i++) {
        std::vector<NamedFile> before = inputs;
        before.insert(before.end(), outputs.begin(), outputs.begin() + static_cast<std::ptrdiff_t>(i));
        for (const NamedFile &other : before)
            if (other.file && other.file == outputs[i].file)
                throw UsageError(other.said + " and " + outputs[i].said + " name the same file");
        check_sysroot(program.sysroot, outputs[i], output_paths[i]);
    }
}

// The --time of a program's clock: a real moment of the local zone.
void take_time(Settings &s, const std::string &option, const std::string &value)
{
    const int occurrences = local_time_occurrences(value);
    if (occurrences < 0)
        throw UsageError(option + ": \"" + value +
                         "\" is not a time \"YYYY-MM-DD HH:MM[:SS]\" of a real day from 1970 on");
    if (occurrences == 0) {
        const char *zone = std::getenv("TZ");
        throw UsageError(option + ": " + value + " does not exist in " +
                         (zone && *zone ? std::string(zone) : std::string("the local time zone")) +
                         ", whose clocks go forward over it");
    }
    s.time = value;
}

void take_seconds(Settings &s, const std::string &option, const std::string &value)
{
    s.seconds = number(option, value, 0, longest_run, "a number of seconds");
    if (*s.seconds <= 0)
        throw UsageError(option + ": the run needs more than 0 seconds");
}

// What an option takes: nothing, or the next word, which a file's or a
// folder's name must not leave empty (it would be taken for the folder
// panel-emu runs in, or fail only once the run is over).
enum class Takes { nothing, file, folder, word };

// Each option but --trace (whose file may be left out), --help and
// --version, and what it does with its value.
struct OptionRule {
    const char *name;
    Takes takes;
    void (*take)(Settings &s, const std::string &option, const std::string &value);
};

const OptionRule option_rules[] = {
    {"--replay", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.replay = v; }},
    {"--png", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.outputs.png = v; }},
    {"--text", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.outputs.text = v; }},
    {"--png-at", Takes::word,
     [](Settings &s, const std::string &o, const std::string &v) {
         const double t = number(o, v, -longest_run, longest_run, "a number of seconds");
         s.outputs.picture_at =
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(t));
     }},
    {"--frame", Takes::word,
     [](Settings &s, const std::string &o, const std::string &v) {
         s.outputs.picture_frame = frame_number(o, v);
     }},
    {"--gif", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.outputs.gif = v; }},
    {"--window", Takes::nothing, [](Settings &s, const std::string &, const std::string &) { s.window = true; }},
    {"--scale", Takes::word,
     [](Settings &s, const std::string &o, const std::string &v) {
         s.outputs.scale = static_cast<int>(whole_number(o, v, 1, 64));
     }},
    {"--font", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.font = v; }},
    {"--seconds", Takes::word, take_seconds},
    {"--time", Takes::word, take_time},
    {"--boot", Takes::nothing,
     [](Settings &s, const std::string &, const std::string &) { s.options.boot = true; }},
    {"--rootfs", Takes::file,
     [](Settings &s, const std::string &, const std::string &v) { s.options.rootfs = v; }},
    {"--kernel", Takes::file,
     [](Settings &s, const std::string &, const std::string &v) { s.options.kernel = v; }},
    {"--initrd", Takes::file,
     [](Settings &s, const std::string &, const std::string &v) { s.options.initrd = v; }},
    {"--append", Takes::word,
     [](Settings &s, const std::string &, const std::string &v) { s.options.kernel_append = v; }},
    {"--sysroot", Takes::folder,
     [](Settings &s, const std::string &, const std::string &v) { s.options.sysroot = v; }},
    {"--speed", Takes::word,
     [](Settings &s, const std::string &o, const std::string &v) {
         s.speed = number(o, v, 0.001, 10000, "a speed");
     }},
    {"--random", Takes::file, [](Settings &s, const std::string &, const std::string &v) { s.random_file = v; }},
    {"--fault", Takes::word,
     [](Settings &s, const std::string &, const std::string &v) { s.faults.push_back(parse_fault(v)); }},
};

const OptionRule *rule_of(const std::string &option)
{
    for (const OptionRule &rule : option_rules)
        if (option == rule.name)
            return &rule;
    return nullptr;
}

// The options that take a value, the next word.
bool valued(const std::string &option)
{
    const OptionRule *rule = rule_of(option);
    return option == "--trace" || (rule && rule->takes != Takes::nothing);
}

// A word that is no option here: the program given without "--" before
// it, an option's value written with "=", or an option there is not.
[[noreturn]] void refuse_word(const std::string &arg)
{
    if (!arg.starts_with("-"))
        throw UsageError(shown_name(arg) + ": the program goes after --, as in panel-emu [options] -- " +
                         shown_name(arg));
    if (const std::size_t equals = arg.find('='); equals != std::string::npos && valued(arg.substr(0, equals)))
        throw UsageError(arg + ": the value is a word of its own, as in " + arg.substr(0, equals) + " " +
                         arg.substr(equals + 1));
    throw UsageError("unknown option: " + arg);
}

// What the options ask of each other, once all are read: a replay runs
// no program and takes none of a program's options; a run has one; the
// pictures' moment needs the pictures, and has one form.
// What a booted box's own options ask: --boot, and a root of one's own
// in place of the program for --rootfs, whose image --initrd mounts.
void check_boot(const Settings &s, const std::set<std::string> &seen)
{
    for (const char *option : {"--rootfs", "--kernel", "--initrd", "--append"})
        if (seen.count(option) && !s.options.boot)
            throw UsageError(std::string(option) + " is for a booted box: give --boot too");
    if (s.options.rootfs && !s.options.command.empty())
        throw UsageError(
            "--rootfs boots the root's own init, which starts what the root starts: give no "
            "PROGRAM (" +
            shown_name(s.options.command[0]) + ")");
    if (s.options.initrd && !s.options.rootfs)
        throw UsageError("--initrd goes with --rootfs IMAGE, the root that the initramfs mounts");
    if (s.options.rootfs && s.options.sysroot)
        throw UsageError("--sysroot is for a program's C library, and --rootfs boots a root with its own");
}

void check_together(const Settings &s, const std::set<std::string> &seen)
{
    if (s.replay) {
        if (!s.options.command.empty())
            throw UsageError("--replay runs no program");
        for (const char *option : {"--time", "--random", "--fault", "--sysroot", "--boot", "--rootfs", "--kernel",
                                   "--initrd", "--append"})
            if (seen.count(option) || (option == std::string("--fault") && !s.faults.empty()))
                throw UsageError(std::string(option) + " is for a program, and --replay runs none");
    } else if (s.options.command.empty() && !s.options.rootfs) {
        // "--trace bartime" would write the trace to the file bartime.
        if (s.outputs.trace_file)
            throw UsageError("no program given (--trace took " + shown_name(s.outputs.trace_file->string()) +
                             " for the file to write the trace to); the program goes after --, as in "
                             "panel-emu [options] -- PROGRAM");
        throw UsageError("no program given; the program goes after --, as in panel-emu [options] -- PROGRAM");
    }
    for (const char *option : {"--png-at", "--frame"})
        if (seen.count(option) && !s.outputs.png && !s.outputs.text)
            throw UsageError(std::string(option) + " needs --png or --text, the pictures it is the moment of");
    if (s.outputs.picture_at && s.outputs.picture_frame)
        throw UsageError("--png-at and --frame both name the pictures' moment: give one of them");
    // A booted box's clock is its kernel's, which runs at its own pace.
    if (s.options.boot && s.speed)
        throw UsageError("--speed cannot make a booted box's clock run faster: its kernel keeps its own time");
}

}  // namespace

Settings parse(int argc, char **argv)
{
    Settings s;
    std::set<std::string> seen;
    int i = 1;
    for (; i < argc; i++) {
        const std::string arg = argv[i];
        const auto value = [&](const char *what) -> std::string {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            const std::string word = argv[++i];
            if (what && word.empty())
                throw UsageError(arg + ": an empty " + what + " name");
            return word;
        };
        if (arg == "--") {
            i++;
            break;
        }
        // Each option once, but --fault; --trace once to standard output
        // and once to a file. A file name may follow --trace; an option or
        // "--" may not be one.
        const bool trace_to_file = arg == "--trace" && i + 1 < argc && argv[i + 1][0] != '-';
        if (arg != "--fault" && arg.starts_with("-") && !seen.insert(trace_to_file ? "--trace FILE" : arg).second)
            throw UsageError(arg + (trace_to_file ? " FILE" : "") + " is given twice");
        const OptionRule *rule = rule_of(arg);
        if (arg == "-h" || arg == "--help") {
            std::cout << synopsis << help;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "panel-emu (vesk-panel) " PANEL_VERSION "\n";
            std::exit(0);
        } else if (arg == "--trace" && trace_to_file) {
            s.outputs.trace_file = value("file");
        } else if (arg == "--trace") {
            s.outputs.trace = true;
        } else if (!rule) {
            refuse_word(arg);
        } else if (rule->takes == Takes::nothing) {
            rule->take(s, arg, "");
        } else {
            rule->take(s, arg,
                       value(rule->takes == Takes::file     ? "file"
                             : rule->takes == Takes::folder ? "folder"
                                                            : nullptr));
        }
    }
    for (; i < argc; i++)
        s.options.command.emplace_back(argv[i]);
    check_together(s, seen);
    check_boot(s, seen);
    check_faults(s);
    check_files(s);
    return s;
}

}  // namespace emu::cli
