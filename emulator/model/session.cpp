// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "session.h"

#include "fake_clock.h"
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
        const auto clock = faked_clock_settings(*options.fake_time);
        set.insert(set.end(), clock.begin(), clock.end());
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

Session::~Session()
{
    if (process_.started() && !exit_)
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
    std::error_code ignored;
    std::filesystem::remove_all(workdir_, ignored);
    leftovers::drop(workdir_);
}

void Session::start()
{
    if (options_.fake_time)
        remove_stale_faketime_files();
    std::vector<std::pair<std::string, std::string>> notes = {
        {"PANEL_EMU_CLOSE_NOTE", std::to_string(close_note_)}};
    gchar *root_dir = umockdev_testbed_get_root_dir(testbed_->bed);
    const std::filesystem::path root = root_dir;
    g_free(root_dir);
    if (testbed_->lcd)
        notes.emplace_back("PANEL_EMU_PANEL_NODE", (root / (lcd_node + 1)).string());
    if (testbed_->random)
        notes.emplace_back("PANEL_EMU_RANDOM_NODE", (root / (random_node + 1)).string());
    Launch launch;
    launch.argv = options_.command;
    launch.env = program_environment(options_, notes);
    if (options_.capture_output) {
        launch.stdout_file = workdir_ / "stdout";
        launch.stderr_file = workdir_ / "stderr";
    }
    try {
        process_.start(launch);
    } catch (const ExecError &) {
        exit_ = ExitStatus{127, 0};
        throw;
    }
}

std::optional<ExitStatus> Session::reap(bool block)
{
    if (exit_ || !process_.started())
        return exit_;
    const std::optional<ExitStatus> status = process_.reap(block);
    if (!status)
        return exit_;
    {
        std::lock_guard lock(mutex_);
        exit_ = status;
        driver_.ended(*exit_);
    }
    changed_.notify_all();
    process_.end_group();
    return exit_;
}

bool Session::running() { return process_.started() && !reap(false); }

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
    if (!process_.started())
        return exit_.value_or(ExitStatus{});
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

std::size_t count_writes(const std::vector<Event> &events)
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const Event &e) { return e.kind == EventKind::write; }));
}

}  // namespace emu
