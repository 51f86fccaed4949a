/*
 * Derives paths from /proc/self/exe: the executable, its folder ("." when it cannot be read), and
 * the data folder beside it, unless a test override held under a mutex replaces the data folder.
 */
#include "platform/ProgramPaths.h"

#include <mutex>
#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutablePath() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // The error_code overload yields an empty text instead of throwing.
    return error ? std::string() : exe.string();
}

std::string ExecutableDir() {
    std::string exe = ExecutablePath();
    if (exe.empty()) return ".";
    return std::filesystem::path(exe).parent_path().string();
}

namespace {
std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}
std::string& Override() {
    static std::string dir;
    return dir;
}
}  // namespace

void OverrideProgramDataDirForTests(const std::string& dir) {
    std::lock_guard guard(OverrideLock());
    Override() = dir;
}

std::string ProgramDataDir() {
    {
        std::lock_guard guard(OverrideLock());
        // A non-empty override wins; an empty one falls through to the default.
        if (!Override().empty()) return Override();
    }
    std::filesystem::path dir = std::filesystem::path(ExecutableDir()) / ".." / "share" / "tevra";
    // lexically_normal folds "..", e.g. /opt/x/bin/../share/tevra becomes /opt/x/share/tevra,
    // without touching the filesystem.
    return dir.lexically_normal().string();
}

}  // namespace platform
