// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A builder's root for a booted box, read as its kernel will read it: the
// same small tree as a folder, as ext2 and ext4 images that Debian's
// mke2fs makes of it, and as cpio archives that Debian's cpio makes, plain
// and gzip'd; its files found through links inside the root, whatever the
// form. What is not a root is refused in one line, and a folder packed
// into the box's initramfs unpacks, with Debian's cpio, into the same tree.
#include "builder_root.h"
#include "command.h"
#include "process.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// A file longer than a 1 KiB block's twelve direct blocks and its
// indirect block's 256, so that an ext2 image reaches it through a doubly
// indirect block.
std::string long_file()
{
    std::string bytes(300 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>((i * 7 + i / 1024) % 251);
    return bytes;
}

const std::string program = long_file();
const std::string script = "#!/bin/busybox sh\necho hello\n";

void write_file(const fs::path &path, const std::string &bytes, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

// The tree: a program, the init a relative link to it, an absolute link,
// a link longer than an ext inode holds, a link to a folder, a link to
// itself, a script, a setuid file and a named pipe.
void make_tree(const fs::path &root)
{
    write_file(root / "bin/busybox", program, fs::perms(0755));
    write_file(root / "etc/rc", script, fs::perms(0755));
    write_file(root / "usr/bin/su", "su", fs::perms(04755));
    fs::create_directories(root / "sbin");
    fs::create_directories(root / "usr/sbin");
    fs::create_directories(root / "empty");
    fs::create_symlink("../bin/busybox", root / "sbin/init");
    fs::create_symlink("/bin/busybox", root / "usr/sbin/absolute");
    std::string far = "/";
    for (int i = 0; i < 30; i++)
        far += "./";
    fs::create_symlink(far + "bin/../bin/busybox", root / "usr/sbin/long");
    fs::create_symlink("bin", root / "folder-link");
    fs::create_symlink("loop", root / "loop");
    ASSERT_EQ(mkfifo((root / "usr/pipe").c_str(), 0600), 0);
}

std::string tool(const std::string &name)
{
    for (const char *folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        if (access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return (fs::path(folder) / name).string();
    return name;
}

void run_or_fail(const std::vector<std::string> &argv)
{
    const CommandResult r = run_command(argv, 60);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// The forms of the same tree, made by Debian's tools.
struct Form {
    const char *name;
    std::function<fs::path(const fs::path &tree, const fs::path &work)> make;
    std::function<std::unique_ptr<emu::RootReader>(const fs::path &)> reader;
};

fs::path ext_image(const fs::path &tree, const fs::path &work, const std::string &type, const std::string &block)
{
    const fs::path image = work / ("root." + type);
    run_or_fail({tool("mke2fs"), "-q", "-F", "-t", type, "-b", block, "-d", tree.string(), image.string(), "4M"});
    return image;
}

fs::path cpio_archive(const fs::path &tree, const fs::path &work, bool gzip)
{
    const fs::path archive = work / (gzip ? "root.cpio.gz" : "root.cpio");
    run_or_fail(
        {"/bin/sh", "-c",
         "cd \"$1\" && find . | " + tool("cpio") + " -o -H newc --quiet" + (gzip ? " | gzip" : "") + " > \"$2\"",
         "sh", tree.string(), archive.string()});
    return archive;
}

const Form forms[] = {
    {"folder", [](const fs::path &tree, const fs::path &) { return tree; }, emu::folder_reader},
    {"ext2_of_1k_blocks", [](const fs::path &t, const fs::path &w) { return ext_image(t, w, "ext2", "1024"); },
     emu::ext_reader},
    {"ext4", [](const fs::path &t, const fs::path &w) { return ext_image(t, w, "ext4", "4096"); },
     emu::ext_reader},
    {"ext4_of_1k_blocks", [](const fs::path &t, const fs::path &w) { return ext_image(t, w, "ext4", "1024"); },
     emu::ext_reader},
    {"cpio", [](const fs::path &t, const fs::path &w) { return cpio_archive(t, w, false); }, emu::cpio_reader},
    {"cpio_gz", [](const fs::path &t, const fs::path &w) { return cpio_archive(t, w, true); }, emu::cpio_reader},
};

void PrintTo(const Form &f, std::ostream *out) { *out << f.name; }

// A test's own folder, removed with it.
struct Folder {
    fs::path path = fs::path(testing::TempDir()) / (TempFile::test_name() + "-root");
    Folder()
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

class RootForms : public testing::TestWithParam<Form> {};

// Each path, and what reading it gives: the program's bytes, the script's,
// or nothing (no regular file there).
TEST_P(RootForms, ReadFilesThroughLinksInsideTheRoot)
{
    const Form &form = GetParam();
    Folder work;
    make_tree(work.path / "tree");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const fs::path made = form.make(work.path / "tree", work.path);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::unique_ptr<emu::RootReader> root = form.reader(made);
    const struct {
        const char *path;
        const std::string *gives;  // null: nothing
    } reads[] = {
        {"/bin/busybox", &program},
        {"/sbin/init", &program},            // a relative link
        {"/usr/sbin/absolute", &program},    // an absolute one, inside the root, not this machine's
        {"/usr/sbin/long", &program},        // longer than an inode's own 60 bytes
        {"/folder-link/busybox", &program},  // through a link to a folder
        {"/../bin/busybox", &program},       // ".." at the top stays there
        {"//bin/./busybox", &program},
        {"/etc/rc", &script},
        {"/loop", nullptr},           // a link to itself
        {"/bin/busybox/x", nullptr},  // through a file
        {"/bin", nullptr},            // a folder
        {"/usr/pipe", nullptr},       // a named pipe
        {"/no/such/file", nullptr},
        {"/empty/nothing", nullptr},
    };
    for (const auto &r : reads) {
        const std::optional<std::string> got = root->read(r.path);
        if (r.gives) {
            ASSERT_TRUE(got) << r.path;
            EXPECT_TRUE(*got == *r.gives) << r.path << ": " << got->size() << " bytes, not " << r.gives->size();
        } else {
            EXPECT_FALSE(got) << r.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RootForms, testing::ValuesIn(forms),
                         [](const auto &info) { return std::string(info.param.name); });

// What --rootfs names, and what is found of it: its kind and its init; or
// the line that refuses it.
struct RootCase {
    const char *name;
    std::function<fs::path(const fs::path &tree, const fs::path &work)> make;
    std::optional<emu::BuilderRoot::Kind> kind;  // none: refused
    const char *said = "";                       // in the refusal
    const char *found = "";                      // the image a folder of images gives
    const char *early_stage = "";                // the root's own early stage copied, if any
};

void PrintTo(const RootCase &c, std::ostream *out) { *out << c.name; }

const RootCase root_cases[] = {
    {"a_root_folder", [](const fs::path &t, const fs::path &) { return t; }, emu::BuilderRoot::Kind::folder},
    {"an_ext4_image", [](const fs::path &t, const fs::path &w) { return ext_image(t, w, "ext4", "4096"); },
     emu::BuilderRoot::Kind::disk},
    {"a_gzipd_cpio_archive", [](const fs::path &t, const fs::path &w) { return cpio_archive(t, w, true); },
     emu::BuilderRoot::Kind::initramfs},
    // Yocto's deploy folder: the image, and a link to it by another name.
    {"a_folder_of_one_image",
     [](const fs::path &t, const fs::path &w) {
         const fs::path images = w / "deploy";
         fs::create_directories(images);
         fs::rename(ext_image(t, w, "ext4", "4096"), images / "core-image-20260101.rootfs.ext4");
         fs::create_symlink("core-image-20260101.rootfs.ext4", images / "core-image.rootfs.ext4");
         write_file(images / "zImage", "a kernel");
         return images;
     },
     emu::BuilderRoot::Kind::disk, "", "core-image.rootfs.ext4"},
    {"a_folder_of_two_images",
     [](const fs::path &t, const fs::path &w) {
         const fs::path images = w / "images";
         fs::create_directories(images);
         fs::rename(ext_image(t, w, "ext2", "1024"), images / "rootfs.ext2");
         fs::rename(cpio_archive(t, w, false), images / "rootfs.cpio");
         return images;
     },
     std::nullopt, "holds more than one root image: name one of"},
    {"a_folder_of_no_image",
     [](const fs::path &, const fs::path &w) {
         write_file(w / "images/zImage", "a kernel");
         return w / "images";
     },
     std::nullopt, "has no /sbin/init for the box to hand over to, nor a root image"},
    {"a_root_without_init",
     [](const fs::path &t, const fs::path &) {
         fs::remove(t / "sbin/init");
         return t;
     },
     std::nullopt, "has no /sbin/init for the box to hand over to"},
    {"an_image_without_init",
     [](const fs::path &t, const fs::path &w) {
         fs::remove(t / "sbin/init");
         return ext_image(t, w, "ext4", "4096");
     },
     std::nullopt, "has no /sbin/init for the box to hand over to"},
    {"a_file_that_is_no_image",
     [](const fs::path &, const fs::path &w) {
         write_file(w / "notes.txt", std::string(2000, 'x'));
         return w / "notes.txt";
     },
     std::nullopt, "is no root image: neither ext2, ext3 or ext4, nor a cpio archive"},
    {"an_xz_cpio_archive",
     [](const fs::path &, const fs::path &w) {
         write_file(w / "rootfs.cpio.xz", std::string("\xfd"
                                                      "7zXZ\0\0\x04\xe6",
                                                      8) +
                                              std::string(100, '\0'));
         return w / "rootfs.cpio.xz";
     },
     std::nullopt, "is compressed with xz, which panel-emu does not read"},
    {"a_cpio_archive_cut_short",
     [](const fs::path &t, const fs::path &w) {
         const fs::path archive = cpio_archive(t, w, false);
         fs::resize_file(archive, 200 * 1024);
         return archive;
     },
     std::nullopt, "is a cpio archive cut short"},
    // A development image brings the box's early stage, built for it.
    {"an_image_with_its_own_early_stage",
     [](const fs::path &t, const fs::path &w) {
         write_file(t / "usr/lib/vesk-panel/vesk-box-init", "the image's early stage", fs::perms(0755));
         return ext_image(t, w, "ext4", "4096");
     },
     emu::BuilderRoot::Kind::disk, "", "", "the image's early stage"},
    // An init that is a script says its CPU by its interpreter.
    {"an_init_that_is_a_script",
     [](const fs::path &t, const fs::path &) {
         fs::remove(t / "sbin/init");
         fs::copy_file(t / "etc/rc", t / "sbin/init");
         return t;
     },
     emu::BuilderRoot::Kind::folder},
};

class RootKinds : public testing::TestWithParam<RootCase> {};

TEST_P(RootKinds, AreFoundOrRefusedInOneLine)
{
    const RootCase &c = GetParam();
    Folder work;
    make_tree(work.path / "tree");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const fs::path given = c.make(work.path / "tree", work.path);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    if (!c.kind) {
        try {
            emu::find_builder_root(given, work.path);
            ADD_FAILURE() << "taken for a root";
        } catch (const emu::RootError &e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
        return;
    }
    const emu::BuilderRoot root = emu::find_builder_root(given, work.path);
    EXPECT_EQ(root.kind, *c.kind);
    EXPECT_EQ(root.path, *c.found ? given / c.found : given);
    EXPECT_TRUE(slurp(root.init) == program) << "the init copied is not the program it names";
    EXPECT_EQ(root.early_stage.empty() ? "" : slurp(root.early_stage), c.early_stage);
}

INSTANTIATE_TEST_SUITE_P(Given, RootKinds, testing::ValuesIn(root_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RootKinds, NothingAtThePathCannotRun)
{
    Folder work;
    EXPECT_THROW(emu::find_builder_root(work.path / "nothing", work.path), emu::ExecError);
}

// The folder packed as the box's initramfs, unpacked again by Debian's
// cpio: the same files, links and modes, every one of root's.
TEST(RootPack, UnpacksIntoTheSameTree)
{
    Folder work;
    make_tree(work.path / "tree");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    {
        emu::Cpio archive(work.path / "packed.cpio");
        emu::pack_root_folder(archive, work.path / "tree");
        archive.finish();
    }
    fs::create_directories(work.path / "unpacked");
    run_or_fail({"/bin/sh", "-c",
                 "cd \"$1\" && " + tool("cpio") + " -i -d -m --quiet --no-absolute-filenames < \"$2\"", "sh",
                 (work.path / "unpacked").string(), (work.path / "packed.cpio").string()});
    const CommandResult listing = run_command(
        {"/bin/sh", "-c", tool("cpio") + " -t -v --quiet < \"$1\"", "sh", (work.path / "packed.cpio").string()});
    for (const std::string &line : lines_of(listing.out))
        EXPECT_NE(line.find(" root     root "), std::string::npos) << line;
    std::map<std::string, std::string> before, after;
    const auto describe = [](const fs::path &top, std::map<std::string, std::string> &into) {
        for (const auto &entry : fs::recursive_directory_iterator(top)) {
            struct stat st {};
            lstat(entry.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode);
            if (S_ISLNK(st.st_mode))
                what += " -> " + fs::read_symlink(entry.path()).string();
            else if (S_ISREG(st.st_mode))
                what += " " + std::to_string(std::hash<std::string>()(slurp(entry.path())));
            into[entry.path().lexically_relative(top).string()] = what;
        }
    };
    describe(work.path / "tree", before);
    describe(work.path / "unpacked", after);
    EXPECT_EQ(after, before);
}

}  // namespace
