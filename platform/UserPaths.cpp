/*
 * Builds per-user and machine-wide folder paths from XDG environment variables. A variable counts
 * only when it holds an absolute path; otherwise a home-relative default is used. Only
 * MachineConfigFile and the Ensure functions touch the file system: the first tests for existence,
 * the others create folders and check them. EnsureOwnedPrivateFolder builds on
 * EnsurePrivateFolder.
 */
#include "platform/UserPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    // HOME must be absolute. Otherwise the password database is asked, and /tmp is used when
    // neither gives a home.
    if (home && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && value[0] == '/') ? std::string(value) : std::string();
}

std::string Join(const std::string& dir, const std::string& name) {
    // Adds a slash only when needed: "/etc/" and "/etc" with "x" both give "/etc/x". An empty dir
    // gives the bare name.
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string ConfigHome() {
    std::string base = AbsoluteEnv("XDG_CONFIG_HOME");
    return base.empty() ? Join(HomeDir(), ".config") : base;
}

}  // namespace

std::string UserConfigDir() { return Join(ConfigHome(), kUserFolderName); }

std::string UserAutostartDir() { return Join(ConfigHome(), "autostart"); }

std::string UserStateDir() {
    std::string base = AbsoluteEnv("XDG_STATE_HOME");
    if (base.empty()) base = Join(HomeDir(), ".local/state");
    return Join(base, kUserFolderName);
}

std::string UserRuntimeDir() {
    std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (base.empty()) return "/tmp/" + std::string(kUserFolderName) + "-" + std::to_string(::geteuid());
    return Join(base, kUserFolderName);
}

std::vector<std::string> MachineConfigDirs() {
    std::vector<std::string> dirs;
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    std::string list = (value && value[0]) ? value : "/etc/xdg";
    size_t start = 0;
    // The <= visits the empty item after a trailing colon. For "/a::b" only "/a/tevra" is kept,
    // since the empty item and the relative "b" are skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') dirs.push_back(Join(dir, kUserFolderName));
        start = end + 1;
    }
    // A list of only relative entries still yields the default, so front() below always has an
    // element.
    if (dirs.empty()) dirs.push_back(Join("/etc/xdg", kUserFolderName));
    return dirs;
}

std::string MachineConfigFile(const std::string& fileName) {
    auto dirs = MachineConfigDirs();
    for (const std::string& dir : dirs) {
        std::string path = Join(dir, fileName);
        if (::access(path.c_str(), F_OK) == 0) return path;
    }
    // When none exists, the path in the most important folder is returned.
    return Join(dirs.front(), fileName);
}

bool EnsurePrivateFolder(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat info {};
    // An existing non-folder gives false, and an existing folder's mode is left as it is.
    if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    size_t slash = dir.find_last_of('/');
    // Recursion creates parents from the top down. slash > 0 stops at a top-level name such as
    // "/x", whose parent is the root.
    if (slash != std::string::npos && slash > 0) {
        if (!EnsurePrivateFolder(dir.substr(0, slash))) return false;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // EEXIST from a concurrent creator still counts when the result is a folder.
    return errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}


bool EnsureOwnedPrivateFolder(const std::string& dir) {
    if (!EnsurePrivateFolder(dir)) return false;
    struct stat info {};
    // lstat rather than stat, so a symbolic link to a folder fails S_ISDIR.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // chmod runs only when group or other bits are set, and only once ownership has passed.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace platform
