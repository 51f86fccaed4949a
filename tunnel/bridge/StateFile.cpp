/*
 * Keeps a bridge's state files whole across kills and crashes. A write goes to a freshly made copy
 * beside the file, is synced, renamed over the file, and the folder is synced, so a reader finds
 * either the old text or the new, never part of one. ReadStateFile first clears copies that
 * interrupted writes left behind, then takes only a regular file of at most maxBytes.
 * BridgeStateFileName builds the file's name from the port, the bridge name and the kind.
 */
#include "tunnel/bridge/StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tunnel {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a" gives ".", "/a" gives "/", "x/a" gives "x".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Each write takes a copy of its own name, so that nothing left under a
// name (a file, a folder) can stand in its way.
std::string CopyPattern(const std::string& path) { return path + ".new-XXXXXX"; }

// Removes the copies of writes that a kill cut short: those of today's names
// and the one name every write took before.
void RemoveLeftCopies(const std::string& path) {
    ::unlink((path + ".new").c_str());
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".new-";
    // The six stand for the characters mkostemp puts in place of XXXXXX; "state.new-" plus six is
    // 16, so only names of exactly that shape are removed.
    const size_t nameLength = prefix.size() + 6;
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() == nameLength && name.compare(0, prefix.size(), prefix) == 0)
            ::unlinkat(::dirfd(folder), name.c_str(), 0);
    }
    ::closedir(folder);
}

// Always false so callers can return it directly; errno must still be that of the failed call.
bool Fail(std::string* why, const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool WriteStateFile(const std::string& path, const std::string& text, std::string* why) {
    std::string copy = CopyPattern(path);
    // mkostemp rewrites the XXXXXX in `copy`, which then holds the real name used for the rename
    // and the unlink.
    const int fd = ::mkostemp(copy.data(), O_CLOEXEC);  // made new, for the owner alone
    if (fd < 0) return Fail(why, "cannot create a copy of " + path);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes stops the loop rather than spinning; the count check below then
        // fails.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == text.size() && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and a failed close also fails the write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(copy.c_str(), path.c_str()) != 0) {
        Fail(why, "cannot write " + path);
        ::unlink(copy.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; a failure here is ignored since the new
    // file is already in place.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<std::string> ReadStateFile(const std::string& path, size_t maxBytes, std::string& why) {
    why.clear();
    RemoveLeftCopies(path);
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO at the path from blocking
    // the open; S_ISREG then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) Fail(&why, "cannot open " + path);
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) != 0) {
        Fail(&why, "cannot examine " + path);
    } else if (!S_ISREG(info.st_mode)) {
        why = path + " is no regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Fail(&why, "cannot read " + path);
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
            // Checked again while reading, since the file may grow after fstat.
            if (text.size() > maxBytes) {
                why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    // An empty `why` with no text means the file did not exist.
    if (!why.empty()) return std::nullopt;
    return text;
}

std::string BridgeStateFileName(int listenPort, const std::string& bridgeName, const std::string& kind) {
    // Port 5060, name "a b" and kind "contacts" give "bridge-5060-a%20b.contacts"; '%' is escaped
    // too, so different names never share a file name.
    static const char* const kHex = "0123456789ABCDEF";
    std::string name = "bridge-" + std::to_string(listenPort) + "-";
    for (unsigned char c : bridgeName) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    return name + "." + kind;
}

}  // namespace tunnel
