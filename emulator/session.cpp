// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "session.h"

#include <umockdev.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace emu {

namespace {

const char lcd_node[] = "/dev/vesk/lcd0";
const char random_node[] = "/dev/urandom";
const char umockdev_preload[] = "libumockdev-preload.so.0";

// libfaketime as installed by Debian's faketime package; PANEL_EMU_FAKETIME
// names another copy.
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

Session *of(gpointer data) { return static_cast<Session *>(data); }

gboolean handle_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The argument holds the program's pointer; resolving fetches what it
    // points to, or fails for a pointer the program cannot read.
    ArgumentReader read = [arg](std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
        GError *error = nullptr;
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        if (!data) {
            g_clear_error(&error);
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(data->data, data->data + size);
        g_object_unref(data);
        return bytes;
    };
    Reply r = of(self)->on_ioctl(umockdev_ioctl_client_get_request(client), read);
    umockdev_ioctl_client_complete(client, r.result, r.error);
    return TRUE;
}

gboolean handle_write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // From a null buffer umockdev hands us zeros; the kernel would refuse
    // to read it.
    Reply r = arg->client_addr == 0 && arg->data_len > 0
                  ? of(self)->on_unreadable_write(arg->data_len)
                  : of(self)->on_write({arg->data, static_cast<std::size_t>(arg->data_len)});
    umockdev_ioctl_client_complete(client, r.result, r.error);
    return TRUE;
}

gboolean handle_random_read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Reply r = of(self)->on_random_read({arg->data, static_cast<std::size_t>(arg->data_len)});
    umockdev_ioctl_client_complete(client, r.result, r.error);
    return TRUE;
}

void handle_connected(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer self) { of(self)->on_open(); }

void handle_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer self) { of(self)->on_close(); }

std::filesystem::path make_workdir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "panel-emu.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's environment: ours, with the testbed's preload first and
// the session's own settings on top.
std::vector<std::string> program_environment(const Options &options)
{
    std::string preload = umockdev_preload;
    for (const std::string &lib : options.preload)
        preload += ":" + lib;
    std::vector<std::pair<std::string, std::string>> set = options.environment;
    if (options.fake_time) {
        preload += ":" + faketime_library();
        set.emplace_back("FAKETIME", *options.fake_time);
        // Only the wall clock is faked: umockdev's preload keeps real timeouts.
        set.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    }
    if (const char *outer = std::getenv("LD_PRELOAD"); outer && *outer)
        preload += std::string(":") + outer;
    set.emplace_back("LD_PRELOAD", preload);
    // A sanitized program must accept a preload that comes before its runtime.
    set.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(set.begin(), set.end(), [&](auto &kv) { return kv.first == name; });
        if (!replaced)
            env.push_back(entry);
    }
    for (auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

ExitStatus decode(int status)
{
    if (WIFEXITED(status))
        return {WEXITSTATUS(status), 0};
    return {-1, WTERMSIG(status)};
}

}  // namespace

// The testbed and its handlers, released in reverse order of creation.
struct Session::Testbed {
    UMockdevTestbed *bed = nullptr;
    UMockdevIoctlBase *lcd = nullptr;
    UMockdevIoctlBase *random = nullptr;
    int dead_node = -1;
    gpointer session = nullptr;  // the data of every signal handler

    ~Testbed()
    {
        if (dead_node >= 0)
            close(dead_node);
        // umockdev keeps the handler objects alive after the testbed is
        // gone; nothing of theirs may call into a session that has ended.
        for (UMockdevIoctlBase *handler : {random, lcd})
            if (handler)
                g_signal_handlers_disconnect_matched(handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                     session);
        if (random)
            g_object_unref(random);
        if (lcd)
            g_object_unref(lcd);
        if (bed)
            g_object_unref(bed);
    }

    // A node is given contents (one byte, never read: the attached handler
    // answers every call) so that umockdev makes a plain file for it. A node
    // without contents is a pty whose master umockdev never closes, and a
    // process that runs many sessions would use up the system's ptys.
    static void add(UMockdevTestbed *bed, const char *description)
    {
        GError *error = nullptr;
        if (!umockdev_testbed_add_from_string(bed, description, &error)) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("umockdev: " + message);
        }
    }

    // A node with nothing behind it: a socket where the device should be,
    // which open() refuses with ENXIO.
    void add_dead_node(const char *node)
    {
        gchar *root = umockdev_testbed_get_root_dir(bed);
        const std::filesystem::path path = std::filesystem::path(root) / (node + 1);
        g_free(root);
        std::filesystem::create_directories(path.parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.string().size() >= sizeof address.sun_path)
            throw std::runtime_error("testbed path too long: " + path.string());
        std::strcpy(address.sun_path, path.c_str());
        dead_node = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (dead_node < 0 || bind(dead_node, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot make " + path.string() + ": " + std::strerror(errno));
    }

    static UMockdevIoctlBase *attach(UMockdevTestbed *bed, const char *node)
    {
        UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
        GError *error = nullptr;
        if (!umockdev_testbed_attach_ioctl(bed, node, handler, &error)) {
            std::string message = error->message;
            g_error_free(error);
            g_object_unref(handler);
            throw std::runtime_error("umockdev: " + message);
        }
        return handler;
    }
};

Session::Session(Options options)
    : options_(std::move(options)), workdir_(make_workdir()), driver_(options_.faults, began_, options_.text)
{
    if (options_.command.empty())
        throw std::invalid_argument("no program to run");
    testbed_ = std::make_unique<Testbed>();
    testbed_->session = this;
    testbed_->bed = umockdev_testbed_new();
    // Without the node the program's open meets the real /dev, which has no
    // panel: ENOENT, as on a box whose driver did not load.
    if (!options_.faults.node_absent) {
        // Nodes with contents are plain files; without, umockdev backs each
        // with a pty that it never gives back, and a test process that runs
        // many sessions would exhaust the system's ptys.
        Testbed::add(testbed_->bed, "P: /devices/platform/vesk/lcd0\nN: vesk/lcd0=00\nE: SUBSYSTEM=vesk\n");
        testbed_->lcd = Testbed::attach(testbed_->bed, lcd_node);
        g_signal_connect(testbed_->lcd, "handle-ioctl", G_CALLBACK(handle_ioctl), this);
        g_signal_connect(testbed_->lcd, "handle-write", G_CALLBACK(handle_write), this);
        g_signal_connect(testbed_->lcd, "client-connected", G_CALLBACK(handle_connected), this);
        g_signal_connect(testbed_->lcd, "client-vanished", G_CALLBACK(handle_vanished), this);
    }
    if (options_.faults.random_unopenable) {
        testbed_->add_dead_node(random_node);
    } else if (options_.random) {
        random_.emplace(*options_.random);
        Testbed::add(testbed_->bed, "P: /devices/virtual/mem/urandom\nN: urandom=00\nE: SUBSYSTEM=mem\n");
        testbed_->random = Testbed::attach(testbed_->bed, random_node);
        g_signal_connect(testbed_->random, "handle-read", G_CALLBACK(handle_random_read), this);
    }
}

Session::~Session()
{
    if (pid_ > 0 && !exit_)
        stop();
    testbed_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(workdir_, ignored);
}

void Session::start()
{
    std::vector<std::string> argv = options_.command;
    std::vector<std::string> env = program_environment(options_);
    std::vector<char *> argv_p = pointers(argv), env_p = pointers(env);
    const std::string out = (workdir_ / "stdout").string(), err = (workdir_ / "stderr").string();
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        // Its own process group, so that a Ctrl-C reaches panel-emu, which
        // ends the program itself; and it dies with us.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (options_.capture_output) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
        }
        execve(argv_p[0], argv_p.data(), env_p.data());
        dprintf(STDERR_FILENO, "panel-emu: %s: %s\n", argv_p[0], std::strerror(errno));
        _exit(127);
    }
}

std::optional<ExitStatus> Session::reap(bool block)
{
    if (exit_ || pid_ <= 0)
        return exit_;
    int status = 0;
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_)
        exit_ = decode(status);
    return exit_;
}

bool Session::running() { return pid_ > 0 && !reap(false); }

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
    if (pid_ <= 0)
        return {};
    if (!reap(false)) {
        kill(pid_, SIGTERM);
        if (!wait(std::chrono::milliseconds(2000))) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    return *exit_;
}

template <class F> auto Session::locked(F f)
{
    std::lock_guard lock(mutex_);
    return f();
}

bool Session::wait_for(const std::function<bool(const std::vector<Event> &)> &done,
                       std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(driver_.events()); });
}

std::vector<Event> Session::events() const
{
    std::lock_guard lock(mutex_);
    return driver_.events();
}

std::vector<Event> Session::events_from(std::size_t first) const
{
    std::lock_guard lock(mutex_);
    const std::vector<Event> &all = driver_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

std::chrono::nanoseconds Session::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Driver::Clock::now() - began_);
}

std::size_t Session::event_count() const
{
    std::lock_guard lock(mutex_);
    return driver_.events().size();
}

PanelState Session::panel() const
{
    std::lock_guard lock(mutex_);
    return driver_.state();
}

std::string Session::program_stdout() const { return read_file(workdir_ / "stdout"); }

std::string Session::program_stderr() const { return read_file(workdir_ / "stderr"); }

void Session::on_open()
{
    locked([&] { driver_.opened(); });
    changed_.notify_all();
}

void Session::on_close()
{
    locked([&] { driver_.closed(); });
    changed_.notify_all();
}

Reply Session::on_ioctl(unsigned long request, const ArgumentReader &argument)
{
    Reply r = locked([&] { return driver_.ioctl(request, argument); });
    changed_.notify_all();
    return r;
}

Reply Session::on_write(std::span<const std::uint8_t> bytes)
{
    Reply r = locked([&] { return driver_.write(bytes); });
    changed_.notify_all();
    return r;
}

Reply Session::on_unreadable_write(long length)
{
    Reply r = locked([&] { return driver_.unreadable_write(length); });
    changed_.notify_all();
    return r;
}

Reply Session::on_random_read(std::span<std::uint8_t> out)
{
    Reply r = locked([&] {
        Reply reply = random_->read(out);
        std::size_t given = reply.result > 0 ? static_cast<std::size_t>(reply.result) : 0;
        driver_.random_read(static_cast<long>(out.size()), out.first(given), reply);
        return reply;
    });
    changed_.notify_all();
    return r;
}

std::optional<std::string> faketime_at_local(const std::string &text)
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
    const int month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
              second = field(17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return "@" + full;
}

std::string faketime_at_instant(long long seconds)
{
    const long long offset = seconds - static_cast<long long>(std::time(nullptr));
    return (offset >= 0 ? "+" : "") + std::to_string(offset);
}

std::size_t count_writes(const std::vector<Event> &events)
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const Event &e) { return e.kind == EventKind::write; }));
}

}  // namespace emu
