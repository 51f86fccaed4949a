/*
 * Keeps one process-wide logger for the SIP library's own log lines, with one mutex guarding the
 * chosen folder, the open FILE and a flag saying whether an open was already tried. The folder is
 * worked out on each path query and falls back to a default taken from the environment. Open
 * creates the folder chain and truncates the file, operator() appends each entry, and SetLogFolder
 * or Close drop the file. A folder change takes effect only when Open is called again.
 */
#include "engine/sip/ResipExternalLogger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

ResipExternalLogger& ResipExternalLogger::Instance() {
    static ResipExternalLogger logger;
    return logger;
}

ResipExternalLogger::~ResipExternalLogger() { Close(); }

// Only absolute values count, so a relative or empty XDG_STATE_HOME is skipped; with neither
// variable usable, the current directory is used.
std::string ResipExternalLogger::DefaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/tevra";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/tevra";
    return ".";
}

void ResipExternalLogger::SetLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    // Setting the same folder again keeps the open file. A change closes the file and clears
    // opened_, so the next Open may create the file anew.
    if (folder == folder_) return;
    folder_ = folder;
    // The next Open starts the file in the new folder.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    opened_ = false;
}

std::string ResipExternalLogger::GetLogFolder() const {
    std::lock_guard<std::mutex> guard(lock_);
    return folder_.empty() ? DefaultFolder() : folder_;
}

std::string ResipExternalLogger::GetLogPath() const { return GetLogFolder() + "/ResipLog.log"; }

namespace {
// mkdir -p for the default folder, owner-only as log folders should be.
void MakeFolders(const std::string& path) {
    // Calls mkdir for each prefix that ends just before a '/' and for the whole path, so "/a/b"
    // tries "/a" and then "/a/b". Starting at 1 skips the empty prefix of an absolute path, and
    // errors such as an existing folder are ignored.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0700);
    }
}
}  // namespace

void ResipExternalLogger::Open() {
    // The path is computed before taking the lock because GetLogFolder locks the same
    // non-recursive mutex.
    std::string path = GetLogPath();
    std::lock_guard<std::mutex> guard(lock_);
    if (opened_) return;
    // Set before fopen, so a failed open is not retried until the folder changes.
    opened_ = true;
    MakeFolders(path.substr(0, path.rfind('/')));
    file_ = std::fopen(path.c_str(), "w");
}

bool ResipExternalLogger::operator()(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    // Before Open, or after a failed open, entries are dropped but still reported as handled.
    if (!file_) return true;
    std::fwrite(text.data(), 1, text.size(), file_);
    if (text.empty() || text.back() != '\n') std::fputc('\n', file_);
    std::fflush(file_);
    return true;
}

void ResipExternalLogger::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}
