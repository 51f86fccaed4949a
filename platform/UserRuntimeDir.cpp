#include "platform/UserRuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/UserPaths.h"

namespace platform {

std::string UserRuntimeDir() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = (base && base[0] == '/') ? std::string(base) + "/" + kUserFolderName
                                               : "/tmp/" + std::string(kUserFolderName) + "-" + std::to_string(::getuid());
    if (!EnsurePrivateFolder(dir)) return {};
    // Sockets and pid files here are trusted because nobody else can reach
    // them: a folder another user made (in /tmp) or opened up is refused.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        return {};
    }
    return dir;
}

}  // namespace platform
