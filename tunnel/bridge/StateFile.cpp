#include "tunnel/bridge/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tunnel {
namespace {

std::string CopyOf(const std::string& path) { return path + ".new"; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string* why, const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool WriteStateFile(const std::string& path, const std::string& text, std::string* why) {
    const std::string copy = CopyOf(path);
    ::unlink(copy.c_str());
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(why, "cannot create " + copy);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == text.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(copy.c_str(), path.c_str()) != 0) {
        Fail(why, "cannot write " + path);
        ::unlink(copy.c_str());
        return false;
    }
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<std::string> ReadStateFile(const std::string& path, size_t maxBytes, std::string& why) {
    why.clear();
    ::unlink(CopyOf(path).c_str());  // a write cut short by a kill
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
            if (text.size() > maxBytes) {
                why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    if (!why.empty()) return std::nullopt;
    return text;
}

std::string BridgeStateFileName(int listenPort, const std::string& bridgeName, const std::string& kind) {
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
