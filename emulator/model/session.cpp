// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "session.h"

#include "leftovers.h"

#include <umockdev.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The preload that tells the emulator of the program's closes: named by
// PANEL_EMU_CLOSES, or installed beside panel-emu, or in this build.
std::string closes_library()
{
    if (const char *lib = std::getenv("PANEL_EMU_CLOSES"); lib && *lib)
        return lib;
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back(exe.parent_path().parent_path() / "lib/vesk-panel/libpanel-emu-closes.so");
    candidates.emplace_back(PANEL_EMU_CLOSES_BUILT);
    for (const std::filesystem::path &candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    throw std::runtime_error("libpanel-emu-closes.so is not installed beside panel-emu (" +
                             candidates.front().string() + "); set PANEL_EMU_CLOSES to it");
}

// The number of the request that tells of a close: chosen at random for
// each run, outside the driver's own, so that no program sends it by
// chance. umockdev passes a request's low 32 bits.
unsigned long pick_close_note()
{
    std::uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return 0x80000000UL | (random & 0x7fffffffUL);
}

// umockdev makes a socket for each node's handler below its root, and a
// Unix socket's path has room for 107 bytes: a longer temporary folder
// makes umockdev fail in ways the program only sees later.
void check_socket_room(const std::string &root, const char *node)
{
    const std::string socket = root + "/ioctl/" + node;
    if (socket.size() >= sizeof(sockaddr_un{}.sun_path))
        throw std::runtime_error("the temporary folder's path is too long for umockdev's sockets (" +
                                 std::to_string(socket.size()) + " bytes in " + socket + ", at most " +
                                 std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) +
                                 "): set TMPDIR to a shorter one");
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
    Session *session = of(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == session->close_note()) {
        session->on_close(Node::panel);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    Reply r = session->on_ioctl(request, read);
    umockdev_ioctl_client_complete(client, r.result, r.error);
    return TRUE;
}

// The random source takes no requests but the note of a close.
gboolean handle_random_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    Session *session = of(self);
    if (umockdev_ioctl_client_get_request(client) == session->close_note()) {
        session->on_close(Node::random);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }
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

void handle_panel_opened(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer self)
{
    of(self)->on_open(Node::panel);
}

void handle_random_opened(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer self)
{
    of(self)->on_open(Node::random);
}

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
std::vector<std::string> program_environment(const Options &options,
                                             std::vector<std::pair<std::string, std::string>> set)
{
    // Ours first: its close() comes before umockdev's, which it then calls.
    std::string preload = closes_library() + ":" + umockdev_preload;
    for (const std::string &lib : options.preload)
        preload += ":" + lib;
    set.insert(set.end(), options.environment.begin(), options.environment.end());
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
    : options_(std::move(options)), workdir_(make_workdir()),
      driver_(options_.faults, began_, options_.text, [this](Event &&e) { taken(std::move(e)); }),
      close_note_(pick_close_note())
{
    leftovers::add(workdir_);
    if (options_.command.empty())
        throw std::invalid_argument("no program to run");
    testbed_ = std::make_unique<Testbed>();
    testbed_->session = this;
    testbed_->bed = umockdev_testbed_new();
    gchar *root_dir = umockdev_testbed_get_root_dir(testbed_->bed);
    const std::string root = root_dir;
    g_free(root_dir);
    leftovers::add(root);
    // Without the node the program's open meets the real /dev, which has no
    // panel: ENOENT, as on a box whose driver did not load.
    if (!options_.faults.node_absent) {
        check_socket_room(root, lcd_node);
        // Nodes with contents are plain files; without, umockdev backs each
        // with a pty that it never gives back, and a test process that runs
        // many sessions would exhaust the system's ptys.
        Testbed::add(testbed_->bed, "P: /devices/platform/vesk/lcd0\nN: vesk/lcd0=00\nE: SUBSYSTEM=vesk\n");
        testbed_->lcd = Testbed::attach(testbed_->bed, lcd_node);
        g_signal_connect(testbed_->lcd, "handle-ioctl", G_CALLBACK(handle_ioctl), this);
        g_signal_connect(testbed_->lcd, "handle-write", G_CALLBACK(handle_write), this);
        g_signal_connect(testbed_->lcd, "client-connected", G_CALLBACK(handle_panel_opened), this);
    }
    if (options_.faults.random_unopenable) {
        testbed_->add_dead_node(random_node);
    } else if (options_.random) {
        check_socket_room(root, random_node);
        random_.emplace(*options_.random);
        Testbed::add(testbed_->bed, "P: /devices/virtual/mem/urandom\nN: urandom=00\nE: SUBSYSTEM=mem\n");
        testbed_->random = Testbed::attach(testbed_->bed, random_node);
        g_signal_connect(testbed_->random, "handle-read", G_CALLBACK(handle_random_read), this);
        g_signal_connect(testbed_->random, "handle-ioctl", G_CALLBACK(handle_random_ioctl), this);
        g_signal_connect(testbed_->random, "client-connected", G_CALLBACK(handle_random_opened), this);
    }
}

namespace {

// libfaketime keeps a shared memory object and a semaphore in /dev/shm for
// each process that runs under it, named after its process id, and removes
// them only when the process exits by itself. A program that a run ends
// with a signal leaves them behind, and a later process that gets the same
// id then fails to start under libfaketime ("File exists"). Ours are
// removed, once their process is gone, before and after each run with a
// faked clock; what a live process holds is left alone.
void remove_stale_faketime_files()
{
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", failed)) {
        const std::string name = entry.path().filename().string();
        std::string id;
        for (const char *prefix : {"faketime_shm_", "sem.faketime_sem_"})
            if (name.rfind(prefix, 0) == 0)
                id = name.substr(std::strlen(prefix));
        if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || st.st_uid != geteuid())
            continue;
        if (kill(static_cast<pid_t>(std::stol(id)), 0) != 0 && errno == ESRCH)
            unlink(entry.path().c_str());
    }
}

}  // namespace

Session::~Session()
{
    if (pid_ > 0 && !exit_)
        stop();
    if (options_.fake_time)
        remove_stale_faketime_files();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    room_.notify_all();
    gchar *root = testbed_ && testbed_->bed ? umockdev_testbed_get_root_dir(testbed_->bed) : nullptr;
    testbed_.reset();
    if (root)
        leftovers::drop(root);
    g_free(root);
    if (watchdog_pipe_ >= 0)
        close(watchdog_pipe_);
    if (watchdog_ > 0)
        waitpid(watchdog_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(workdir_, ignored);
    leftovers::drop(workdir_);
}

namespace {

// The watchdog: a small process of panel-emu's that ends the program's
// whole process group once panel-emu is gone, however it went (even by
// SIGKILL): it holds the reading end of a pipe whose other end only
// panel-emu holds, and the pipe's end is its signal. Only calls that are
// safe after a fork of a process with threads.
[[noreturn]] void watch(int pipe, pid_t group)
{
    const pid_t panel_emu = getppid();
    setsid();  // no terminal's signals reach it
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP})
        signal(sig, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        dup2(null, fd);
    dup2(pipe, 3);
    close_range(4, ~0U, 0);  // nothing else of panel-emu's stays open
    char byte;
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(-group, SIGTERM);
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < 200 && kill(-group, 0) == 0; i++)
        nanosleep(&pause, nullptr);
    kill(-group, SIGKILL);
    // A panel-emu that is gone (killed, even by SIGKILL) left its
    // temporaries: removed here. One that still runs removes its own.
    if (getppid() != panel_emu)
        leftovers::remove_all();
    _exit(0);
}

// What the program gets of us: the default disposition of every signal
// (we ignore SIGPIPE, and GLib may too) and no blocked signals.
void default_signals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void Session::start()
{
    if (options_.fake_time)
        remove_stale_faketime_files();
    std::vector<std::string> argv = options_.command;
    std::vector<std::pair<std::string, std::string>> notes = {
        {"PANEL_EMU_CLOSE_NOTE", std::to_string(close_note_)}};
    gchar *root_dir = umockdev_testbed_get_root_dir(testbed_->bed);
    const std::filesystem::path root = root_dir;
    g_free(root_dir);
    if (testbed_->lcd)
        notes.emplace_back("PANEL_EMU_PANEL_NODE", (root / (lcd_node + 1)).string());
    if (testbed_->random)
        notes.emplace_back("PANEL_EMU_RANDOM_NODE", (root / (random_node + 1)).string());
    std::vector<std::string> env = program_environment(options_, notes);
    std::vector<char *> argv_p = pointers(argv), env_p = pointers(env);
    const std::string out = (workdir_ / "stdout").string(), err = (workdir_ / "stderr").string();
    // The watchdog's pipe; one that tells whether the program could be
    // run: it is closed by a successful exec, and carries errno otherwise;
    // and one whose byte lets the program run once the watchdog watches, so
    // that no program starts that a killed panel-emu would leave behind.
    int watch_pipe[2], exec_pipe[2], go_pipe[2];
    if (pipe2(watch_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        // Its own process group, so that a Ctrl-C reaches panel-emu, which
        // ends the program itself, and so that the whole group can be ended.
        setpgid(0, 0);
        default_signals();
        if (options_.capture_output) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
        }
        close(go_pipe[1]);
        char go = 0;
        ssize_t got;
        do
            got = read(go_pipe[0], &go, 1);
        while (got < 0 && errno == EINTR);
        if (got != 1)
            _exit(127);  // panel-emu is gone, or has no watchdog
        execve(argv_p[0], argv_p.data(), env_p.data());
        const int error = errno;
        ssize_t told = ::write(exec_pipe[1], &error, sizeof error);
        (void)told;
        _exit(127);
    }
    setpgid(pid_, pid_);
    close(exec_pipe[1]);
    watchdog_ = fork();
    const int watchdog_error = errno;
    if (watchdog_ == 0)
        watch(watch_pipe[0], pid_);
    close(watch_pipe[0]);
    watchdog_pipe_ = watch_pipe[1];
    close(go_pipe[0]);
    if (watchdog_ > 0) {
        const char go = 1;
        ssize_t sent = ::write(go_pipe[1], &go, 1);
        (void)sent;
    }
    close(go_pipe[1]);
    int error = 0;
    ssize_t n;
    do
        n = read(exec_pipe[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (watchdog_ < 0 || n == sizeof error) {
        // The program never ran: nothing of it is recorded.
        if (watchdog_ < 0)
            error = watchdog_error;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exit_ = ExitStatus{127, 0};
        end_group();
        throw ExecError(options_.command[0] + ": " + std::strerror(error));
    }
}

std::optional<ExitStatus> Session::reap(bool block)
{
    if (exit_ || pid_ <= 0)
        return exit_;
    int status = 0;
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r != pid_)
        return exit_;
    exit_ = decode(status);
    {
        std::lock_guard lock(mutex_);
        driver_.ended(*exit_);
    }
    changed_.notify_all();
    end_group();
    return exit_;
}

// What the program left behind in its process group (a child in the
// background, say) is ended with it: SIGTERM, then SIGKILL for what is
// still there two seconds later.
void Session::end_group()
{
    const auto gone = [this] { return kill(-pid_, 0) != 0 && errno == ESRCH; };
    const auto wait_until_gone = [&](std::chrono::milliseconds most) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        while (!gone() && std::chrono::steady_clock::now() < deadline) {
            // panel-emu adopts what the program leaves (it is a subreaper):
            // those of the group are reaped here.
            while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return gone();
    };
    if (kill(-pid_, SIGTERM) == 0 && !wait_until_gone(std::chrono::milliseconds(2000))) {
        kill(-pid_, SIGKILL);
        wait_until_gone(std::chrono::milliseconds(1000));
    }
    if (watchdog_pipe_ >= 0) {
        close(watchdog_pipe_);
        watchdog_pipe_ = -1;
    }
    if (watchdog_ > 0) {
        waitpid(watchdog_, nullptr, 0);
        watchdog_ = -1;
    }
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
    {
        // A program held up by a full stream is let go, to die.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    room_.notify_all();
    if (!reap(false)) {
        kill(-pid_, SIGTERM);
        if (!wait(std::chrono::milliseconds(2000))) {
            kill(-pid_, SIGKILL);
            reap(true);
        }
    }
    return *exit_;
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
        room_.wait(
            lock, [this] { return closing_ || (record_.size() < stream_events && queued_bytes_ < stream_bytes); });
    auto r = f();
    lock.unlock();
    changed_.notify_all();
    return r;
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

std::string Session::program_stdout() const { return read_file(workdir_ / "stdout"); }

std::string Session::program_stderr() const { return read_file(workdir_ / "stderr"); }

void Session::on_open(Node node)
{
    request([&] {
        driver_.opened(node);
        return 0;
    });
}

void Session::on_close(Node node)
{
    request([&] {
        driver_.closed(node);
        return 0;
    });
}

Reply Session::on_ioctl(unsigned long request_number, const ArgumentReader &argument)
{
    return request([&] { return driver_.ioctl(request_number, argument); });
}

Reply Session::on_write(std::span<const std::uint8_t> bytes)
{
    return request([&] { return driver_.write(bytes); });
}

Reply Session::on_unreadable_write(long length)
{
    return request([&] { return driver_.unreadable_write(length); });
}

Reply Session::on_random_read(std::span<std::uint8_t> out)
{
    return request([&] {
        Reply reply = random_->read(out);
        std::size_t given = reply.result > 0 ? static_cast<std::size_t>(reply.result) : 0;
        driver_.random_read(static_cast<long>(out.size()), out.first(given), reply);
        return reply;
    });
}

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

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
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2),
              minute = field(14, 2), second = field(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 ||
        minute > 59 || second > 59)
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
