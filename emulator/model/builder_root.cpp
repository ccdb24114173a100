// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "builder_root.h"

#include "names.h"
#include "process.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace emu {

namespace {

// Links followed on the way to a file, at most, as the kernel's limit.
constexpr int most_links = 40;

std::string quoted(const std::filesystem::path &path) { return shown_name(path.string()); }

// A path's parts, "." and empty ones left out.
std::vector<std::string> parts_of(const std::string &path)
{
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

// Walks `path` in a root whose folders and links `look` tells of: each
// part is looked up in the folder reached so far (".." at the top stays
// there), and a link is followed from its folder, or from the top when
// it is absolute. Returns the node the path names, or none.
template <class Node, class Look, class Link>
std::optional<Node> walk(const Node &top, const std::string &path, Look look, Link link_of)
{
    std::vector<Node> trail = {top};
    std::vector<std::string> pending = parts_of(path);
    std::reverse(pending.begin(), pending.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == "..") {
            if (trail.size() > 1)
                trail.pop_back();
            continue;
        }
        const std::optional<Node> next = look(trail.back(), part);
        if (!next)
            return std::nullopt;
        if (const std::optional<std::string> target = link_of(*next)) {
            if (++links > most_links)
                return std::nullopt;
            std::vector<std::string> more = parts_of(*target);
            pending.insert(pending.end(), more.rbegin(), more.rend());
            if (!target->empty() && (*target)[0] == '/')
                trail.resize(1);
            continue;
        }
        trail.push_back(*next);
    }
    return trail.back();
}

// ---- A folder ----

class FolderReader : public RootReader {
public:
    explicit FolderReader(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::optional<std::string> read(const std::string &path) override
    {
        using Path = std::filesystem::path;
        const auto look = [](const Path &at, const std::string &part) -> std::optional<Path> {
            struct stat st {};
            if (lstat((at / part).c_str(), &st) != 0)
                return std::nullopt;
            return at / part;
        };
        const auto link_of = [](const Path &at) -> std::optional<std::string> {
            std::error_code error;
            if (!std::filesystem::is_symlink(at, error))
                return std::nullopt;
            return std::filesystem::read_symlink(at, error).string();
        };
        const std::optional<Path> found = walk<Path>(folder_, path, look, link_of);
        struct stat st {};
        if (!found || stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        std::ifstream in(*found, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in)
            throw RootError("cannot read " + quoted(*found) + ": " + std::strerror(errno));
        return bytes.str();
    }

private:
    std::filesystem::path folder_;
};

// ---- An ext2, ext3 or ext4 image ----

std::uint64_t little(const std::string &bytes, std::size_t at, std::size_t width)
{
    if (at + width > bytes.size())
        throw RootError("a field past the end of what was read");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; i++)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

constexpr std::uint32_t ext_magic = 0xEF53;
constexpr std::uint32_t incompat_64bit = 0x80;
constexpr std::uint32_t extents_flag = 0x80000, inline_data_flag = 0x10000000;
constexpr std::uint16_t extent_magic = 0xF30A;
constexpr unsigned mode_type = 0xF000, mode_folder = 0x4000, mode_file = 0x8000, mode_link = 0xA000;

class ExtReader : public RootReader {
public:
    explicit ExtReader(std::filesystem::path image) : image_(std::move(image)), in_(image_, std::ios::binary)
    {
        if (!in_)
            throw RootError("cannot read " + quoted(image_) + ": " + std::strerror(errno));
        const std::string super = bytes_at(1024, 1024);
        if (little(super, 56, 2) != ext_magic)
            throw RootError(quoted(image_) + " is no ext2, ext3 or ext4 image");
        block_size_ = 1024ull << little(super, 24, 4);
        if (block_size_ > 65536)
            throw RootError(quoted(image_) + " has blocks of " + std::to_string(block_size_) + " bytes");
        inodes_per_group_ = little(super, 40, 4);
        inode_size_ = little(super, 76, 4) == 0 ? 128 : little(super, 88, 2);
        const bool wide = little(super, 96, 4) & incompat_64bit;
        descriptor_size_ = wide ? little(super, 254, 2) : 32;
        descriptors_at_ = (little(super, 20, 4) + 1) * block_size_;
        if (inodes_per_group_ == 0 || inode_size_ < 128 || descriptor_size_ < 32)
            throw RootError(quoted(image_) + " is an ext image whose superblock lies");
        wide_ = wide;
    }

    std::optional<std::string> read(const std::string &path) override
    {
        const auto look = [this](std::uint64_t folder, const std::string &part) -> std::optional<std::uint64_t> {
            const Inode dir = inode(folder);
            if ((dir.mode & mode_type) != mode_folder)
                return std::nullopt;
            return entry(data(dir), part);
        };
        const auto link_of = [this](std::uint64_t number) -> std::optional<std::string> {
            const Inode node = inode(number);
            if ((node.mode & mode_type) != mode_link)
                return std::nullopt;
            const bool fast = node.size < 60 && !(node.flags & (extents_flag | inline_data_flag));
            return fast ? node.blocks.substr(0, node.size) : data(node);
        };
        const std::optional<std::uint64_t> found = walk<std::uint64_t>(2, path, look, link_of);
        if (!found)
            return std::nullopt;
        const Inode node = inode(*found);
        if ((node.mode & mode_type) != mode_file)
            return std::nullopt;
        return data(node);
    }

private:
    struct Inode {
        unsigned mode = 0;
        std::uint64_t size = 0;
        std::uint32_t flags = 0;
        std::string blocks;  // i_block: the block map, the extent tree, or a fast link's target
    };

    std::string bytes_at(std::uint64_t at, std::uint64_t size)
    {
        std::string bytes(size, '\0');
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(bytes.data(), static_cast<std::streamsize>(size));
        if (static_cast<std::uint64_t>(in_.gcount()) != size)
            throw RootError(quoted(image_) + " ends before its own block " + std::to_string(at / block_size_));
        return bytes;
    }

    std::string block(std::uint64_t number) { return bytes_at(number * block_size_, block_size_); }

    Inode inode(std::uint64_t number)
    {
        const std::uint64_t group = (number - 1) / inodes_per_group_, index = (number - 1) % inodes_per_group_;
        const std::string descriptor = bytes_at(descriptors_at_ + group * descriptor_size_, descriptor_size_);
        const std::uint64_t table = little(descriptor, 8, 4) | (wide_ ? little(descriptor, 0x28, 4) << 32 : 0);
        const std::string raw = bytes_at(table * block_size_ + index * inode_size_, 128);
        Inode node;
        node.mode = static_cast<unsigned>(little(raw, 0, 2));
        node.size = little(raw, 4, 4) | little(raw, 108, 4) << 32;
        node.flags = static_cast<std::uint32_t>(little(raw, 32, 4));
        node.blocks = raw.substr(40, 60);
        return node;
    }

    // The physical blocks of a file's first `count` logical blocks (0 for
    // a hole), from its extent tree.
    void extents(const std::string &node, std::vector<std::uint64_t> &map, int depth_left)
    {
        if (little(node, 0, 2) != extent_magic || depth_left < 0)
            throw RootError(quoted(image_) + " has a broken extent tree");
        const std::uint64_t entries = little(node, 2, 2), depth = little(node, 6, 2);
        for (std::uint64_t i = 0; i < entries; i++) {
            const std::size_t at = 12 + 12 * i;
            if (depth > 0) {
                const std::uint64_t child = little(node, at + 4, 4) | little(node, at + 8, 2) << 32;
                extents(block(child), map, depth_left - 1);
                continue;
            }
            const std::uint64_t first = little(node, at, 4);
            std::uint64_t length = little(node, at + 4, 2);
            const bool unwritten = length > 32768;
            if (unwritten)
                length -= 32768;
            const std::uint64_t start = little(node, at + 8, 4) | little(node, at + 6, 2) << 32;
            for (std::uint64_t b = 0; b < length && first + b < map.size(); b++)
                map[first + b] = unwritten ? 0 : start + b;
        }
    }

    // ... from its block map: twelve direct blocks, then an indirect, a
    // doubly and a triply indirect one.
    void mapped(std::uint64_t number, int level, std::vector<std::uint64_t> &map, std::uint64_t &next)
    {
        if (next >= map.size())
            return;
        const std::uint64_t per_block = block_size_ / 4;
        std::uint64_t span = 1;
        for (int i = 0; i < level; i++)
            span *= per_block;
        if (number == 0) {
            next += span;  // a hole
            return;
        }
        if (level == 0) {
            map[next++] = number;
            return;
        }
        const std::string pointers = block(number);
        for (std::uint64_t i = 0; i < per_block && next < map.size(); i++)
            mapped(little(pointers, 4 * i, 4), level - 1, map, next);
    }

    std::string data(const Inode &node)
    {
        if (node.flags & inline_data_flag) {
            if (node.size > node.blocks.size())
                throw RootError(quoted(image_) + " holds a file inline past its inode, which is not read here");
            return node.blocks.substr(0, node.size);
        }
        std::vector<std::uint64_t> map((node.size + block_size_ - 1) / block_size_, 0);
        if (node.flags & extents_flag) {
            extents(node.blocks, map, 5);
        } else {
            std::uint64_t next = 0;
            for (int i = 0; i < 15; i++)
                mapped(little(node.blocks, 4 * static_cast<std::size_t>(i), 4), i < 12 ? 0 : i - 11, map, next);
        }
        std::string bytes;
        bytes.reserve(map.size() * block_size_);
        for (const std::uint64_t b : map)
            bytes += b ? block(b) : std::string(block_size_, '\0');
        bytes.resize(node.size);
        return bytes;
    }

    // A name's inode in a folder's entries; entries of inode 0 (a checksum
    // tail, a hashed folder's index) are none.
    static std::optional<std::uint64_t> entry(const std::string &entries, const std::string &name)
    {
        for (std::size_t at = 0; at + 8 <= entries.size();) {
            const std::uint64_t number = little(entries, at, 4), length = little(entries, at + 4, 2);
            const std::size_t name_length = static_cast<unsigned char>(entries[at + 6]);
            if (length < 8)
                break;
            if (number != 0 && at + 8 + name_length <= entries.size() &&
                entries.compare(at + 8, name_length, name) == 0 && name_length == name.size())
                return number;
            at += length;
        }
        return std::nullopt;
    }

    std::filesystem::path image_;
    std::ifstream in_;
    std::uint64_t block_size_ = 1024, inodes_per_group_ = 0, inode_size_ = 128, descriptor_size_ = 32;
    std::uint64_t descriptors_at_ = 0;
    bool wide_ = false;
};

// ---- A cpio archive ----

std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        throw RootError("cannot read " + quoted(path) + ": " + std::strerror(errno));
    return bytes.str();
}

// The most that a gzip'd archive may come to.
constexpr std::size_t most_unpacked = std::size_t{1} << 30;

std::string gunzip(const std::string &packed, const std::filesystem::path &image)
{
    z_stream z{};
    // 32 + 15: a gzip header, and the largest window.
    if (inflateInit2(&z, 32 + 15) != Z_OK)
        throw RootError("zlib cannot start");
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status != Z_STREAM_END || z.avail_in > 0) {
        if (status == Z_STREAM_END) {
            // Another gzip member follows, or the zeros that pad it.
            if (static_cast<unsigned char>(*z.next_in) != 0x1f)
                break;
            inflateReset(&z);
        }
        char chunk[65536];
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&z);
            throw RootError(quoted(image) + " is a gzip file that cannot be unpacked");
        }
        out.append(chunk, sizeof chunk - z.avail_out);
        if (out.size() > most_unpacked) {
            inflateEnd(&z);
            throw RootError(quoted(image) + " unpacks to more than 1 GiB, which no box's memory holds");
        }
    }
    inflateEnd(&z);
    return out;
}

// What a compressed file's first bytes say it is compressed with, for a
// message; none when they name no compression.
std::optional<std::string> compression_of(const std::string &start)
{
    const struct {
        const char *magic;
        std::size_t size;
        const char *name;
    } kinds[] = {{"\xfd"
                  "7zXZ\0",
                  6, "xz"},
                 {"\x28\xb5\x2f\xfd", 4, "zstd"},
                 {"\x02\x21\x4c\x18", 4, "lz4"},
                 {"BZh", 3, "bzip2"},
                 {"\x5d\x00\x00", 3, "lzma"},
                 {"\x89LZO", 4, "lzo"}};
    for (const auto &k : kinds)
        if (start.size() >= k.size && start.compare(0, k.size, k.magic, k.size) == 0)
            return k.name;
    return std::nullopt;
}

class CpioReader : public RootReader {
public:
    explicit CpioReader(const std::filesystem::path &image) : image_(image)
    {
        std::string bytes = slurp(image);
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
            static_cast<unsigned char>(bytes[1]) == 0x8b)
            bytes = gunzip(bytes, image);
        else if (const std::optional<std::string> kind = compression_of(bytes))
            throw RootError(quoted(image) + " is compressed with " + *kind +
                            ", which panel-emu does not read: give it a plain or a gzip'd cpio archive");
        parse(bytes);
    }

    std::optional<std::string> read(const std::string &path) override
    {
        const auto look = [this](const std::string &folder,
                                 const std::string &part) -> std::optional<std::string> {
            const std::string name = folder.empty() ? part : folder + "/" + part;
            return entries_.count(name) ? std::optional<std::string>(name) : std::nullopt;
        };
        const auto link_of = [this](const std::string &name) -> std::optional<std::string> {
            const Entry &e = entries_.at(name);
            return (e.mode & mode_type) == mode_link ? std::optional<std::string>(e.bytes) : std::nullopt;
        };
        const std::optional<std::string> found = walk<std::string>("", path, look, link_of);
        if (!found || found->empty() || (entries_.at(*found).mode & mode_type) != mode_file)
            return std::nullopt;
        const Entry &e = entries_.at(*found);
        // A hard link's bytes come with the last of its names.
        if (e.bytes.empty() && e.links > 1)
            for (const auto &[name, other] : entries_)
                if (other.inode == e.inode && !other.bytes.empty())
                    return other.bytes;
        return e.bytes;
    }

private:
    struct Entry {
        unsigned mode = 0;
        std::uint64_t inode = 0, links = 0;
        std::string bytes;
    };

    // The newc archives one after another, as the kernel unpacks them;
    // each name's last entry is the one that stays.
    void parse(const std::string &bytes)
    {
        std::size_t at = 0;
        const auto hex = [&](std::size_t field) {
            const std::string digits = bytes.substr(at + 6 + 8 * field, 8);
            std::size_t used = 0;
            const unsigned long value = std::stoul(digits, &used, 16);
            if (used != 8)
                throw std::invalid_argument(digits);
            return static_cast<std::uint64_t>(value);
        };
        bool any = false;
        while (at + 110 <= bytes.size()) {
            if (bytes[at] == '\0') {
                at += 4;  // the zeros between two archives
                continue;
            }
            if (bytes.compare(at, 6, "070701") != 0 && bytes.compare(at, 6, "070702") != 0)
                break;
            Entry e;
            std::uint64_t size = 0, name_size = 0;
            try {
                e.inode = hex(0);
                e.mode = static_cast<unsigned>(hex(1));
                e.links = hex(4);
                size = hex(6);
                name_size = hex(11);
            } catch (const std::logic_error &) {
                throw RootError(quoted(image_) + " is a cpio archive with a broken header");
            }
            const std::size_t name_at = at + 110, data_at = (name_at + name_size + 3) & ~std::size_t{3};
            if (name_size == 0 || data_at + size > bytes.size())
                throw RootError(quoted(image_) + " is a cpio archive cut short");
            std::string name = bytes.substr(name_at, name_size - 1);
            while (name.starts_with("./"))
                name.erase(0, 2);
            while (name.starts_with('/'))
                name.erase(0, 1);
            at = (data_at + size + 3) & ~std::size_t{3};
            any = true;
            if (name == "TRAILER!!!" || name.empty() || name == ".")
                continue;
            e.bytes = bytes.substr(data_at, size);
            entries_[name] = std::move(e);
        }
        if (!any)
            throw RootError(quoted(image_) + " is no cpio archive (newc)");
    }

    std::filesystem::path image_;
    std::map<std::string, Entry> entries_;
};

// ---- What a root is ----

enum class ImageKind { none, ext, cpio };

ImageKind image_kind(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string start(1084, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    if (start.size() >= 1082 && little(start, 1080, 2) == ext_magic)
        return ImageKind::ext;
    if (start.starts_with("070701") || start.starts_with("070702") || start.starts_with("\x1f\x8b") ||
        compression_of(start))
        return ImageKind::cpio;
    return ImageKind::none;
}

bool has_image_name(const std::string &name)
{
    for (const char *end : {".ext2", ".ext3", ".ext4", ".cpio", ".cpio.gz"})
        if (name.ends_with(end))
            return true;
    return false;
}

// The one root image in a folder of images (Buildroot's output/images,
// Yocto's deploy folder), however many links name it; none when it has
// none.
std::optional<std::filesystem::path> the_image_in(const std::filesystem::path &folder)
{
    std::map<std::filesystem::path, std::filesystem::path> images;  // the file, and the shortest name of it
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (!has_image_name(entry.path().filename().string()) || !std::filesystem::is_regular_file(entry, error))
            continue;
        const std::filesystem::path file = std::filesystem::canonical(entry.path(), error);
        auto &named = images[file];
        if (named.empty() || entry.path().string().size() < named.string().size())
            named = entry.path();
    }
    if (error)
        throw RootError("cannot read the folder " + quoted(folder) + ": " + error.message());
    if (images.empty())
        return std::nullopt;
    if (images.size() > 1) {
        std::string names;
        for (const auto &[file, name] : images)
            names += (names.empty() ? "" : ", ") + quoted(name);
        throw RootError(quoted(folder) + " holds more than one root image: name one of " + names);
    }
    return images.begin()->second;
}

// A file of the root's, copied out to `to` for panel-emu to read or pack.
void write_copy(const std::filesystem::path &to, const std::string &bytes)
{
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw RootError("cannot write " + quoted(to));
}

}  // namespace

std::unique_ptr<RootReader> folder_reader(const std::filesystem::path &folder)
{
    return std::make_unique<FolderReader>(folder);
}

std::unique_ptr<RootReader> ext_reader(const std::filesystem::path &image)
{
    return std::make_unique<ExtReader>(image);
}

std::unique_ptr<RootReader> cpio_reader(const std::filesystem::path &image)
{
    return std::make_unique<CpioReader>(image);
}

namespace {

// The reader of a root image, which says how the box takes it.
std::unique_ptr<RootReader> image_reader(BuilderRoot &root)
{
    switch (image_kind(root.path)) {
    case ImageKind::ext:
        root.kind = BuilderRoot::Kind::disk;
        return ext_reader(root.path);
    case ImageKind::cpio:
        root.kind = BuilderRoot::Kind::initramfs;
        return cpio_reader(root.path);
    case ImageKind::none:
        break;
    }
    throw RootError(quoted(root.path) + " is no root image: neither ext2, ext3 or ext4, nor a cpio archive");
}

}  // namespace

BuilderRoot find_builder_root(const std::filesystem::path &given, const std::filesystem::path &workdir)
{
    BuilderRoot root;
    root.path = given;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(given, error);
    if (!std::filesystem::exists(status))
        throw ExecError(quoted(given) + ": no such root (" + std::strerror(ENOENT) + ")");
    std::unique_ptr<RootReader> reader;
    if (std::filesystem::is_directory(status)) {
        reader = folder_reader(given);
        // A folder without an init of its own may hold the builder's image.
        if (!reader->read("/sbin/init")) {
            const std::optional<std::filesystem::path> image = the_image_in(given);
            if (!image)
                throw RootError(quoted(given) + " has no /sbin/init for the box to hand over to, nor a root " +
                                "image (.ext2, .ext3, .ext4, .cpio or .cpio.gz) in it");
            root.path = *image;
            reader.reset();
        }
    } else if (!std::filesystem::is_regular_file(status)) {
        throw RootError(quoted(given) + " is neither a root folder nor a root image");
    }
    if (!reader)
        reader = image_reader(root);
    std::optional<std::string> init = reader->read("/sbin/init");
    if (!init)
        throw RootError(quoted(root.path) + " has no /sbin/init for the box to hand over to");
    // An init that is a script says its CPU through its interpreter.
    if (init->starts_with("#!")) {
        const std::string line = init->substr(2, init->find('\n') - 2);
        const std::size_t start = line.find_first_not_of(" \t");
        const std::string interpreter =
            start == std::string::npos ? "" : line.substr(start, line.find_first_of(" \t", start) - start);
        init = reader->read(interpreter);
        if (!init)
            throw RootError(quoted(root.path) + "'s /sbin/init is a script for " + shown_name(interpreter) +
                            ", which the root does not have");
    }
    root.init = workdir / "root-init";
    write_copy(root.init, *init);
    if (const std::optional<std::string> own = reader->read(ROOT_EARLY_STAGE)) {
        root.early_stage = workdir / "root-early-stage";
        write_copy(root.early_stage, *own);
    }
    return root;
}

void pack_root_folder(Cpio &archive, const std::filesystem::path &folder)
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, std::filesystem::directory_options::none, error);
    if (error)
        throw RootError("cannot read the root folder " + quoted(folder) + ": " + error.message());
    for (const auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error)
            throw RootError("cannot read the root folder " + quoted(folder) + ": " + error.message());
        const std::filesystem::path path = walk->path();
        const std::string inside = "/" + path.lexically_relative(folder).string();
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            throw RootError("cannot read " + quoted(path) + ": " + std::strerror(errno));
        const unsigned permissions = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode))
            archive.folder(inside, permissions);
        else if (S_ISREG(st.st_mode))
            archive.file(inside, slurp(path), permissions);
        else if (S_ISLNK(st.st_mode))
            archive.symlink(inside, std::filesystem::read_symlink(path).string());
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))
            archive.node(inside, st.st_mode & (S_IFMT | 07777), major(st.st_rdev), minor(st.st_rdev));
        // A socket is made by whoever listens on it, at run time.
    }
}

}  // namespace emu
