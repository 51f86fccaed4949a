/*
 * Writes entries to one file through a raw descriptor and counts the bytes written, so the size
 * check needs no call to the file system. Opening at start and rollover on size both go through
 * openLocked, which moves the old file aside or deletes it and then creates a new empty file. The
 * public methods take the output's lock; the Locked ones expect it to be held already.
 */
#include "tunnel/log/LogFileOutput.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/UserPaths.h"

namespace tunnel {

LogFileOutput::LogFileOutput(std::string path) : path_(std::move(path)) {}

LogFileOutput::~LogFileOutput() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogFileOutput::open() {
    std::lock_guard guard(lock_);
    // At start the previous run's file is kept when either flag is set; later rollovers look only
    // at keepBackup.
    return openLocked(keepBackup || keepPreviousRun);
}

bool LogFileOutput::isOpen() const {
    std::lock_guard guard(lock_);
    return fd_ >= 0;
}

void LogFileOutput::checkFileSize() {
    std::lock_guard guard(lock_);
    checkFileSizeLocked();
}

bool LogFileOutput::openLocked(bool backup) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (backup)
        backupLocked();
    else
        ::unlink(path_.c_str());
    // Never through a link someone left in the log folder.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    size_ = 0;
    return fd_ >= 0;
}

void LogFileOutput::backupLocked() {
    // No file yet, so there is nothing to keep.
    if (::access(path_.c_str(), F_OK) != 0) return;
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    size_t slash = path_.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    char date[32];
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    char clock[32];
    std::snprintf(clock, sizeof clock, ".%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    std::string backupFolder = folder + "/Backup/" + date;
    if (!platform::EnsurePrivateFolder(backupFolder)) return;
    size_t dot = name.find_last_of('.');
    // A backup already taken in the same second (a quick restart) is kept,
    // and this one goes beside it with a number.
    for (int copy = 1; copy <= 100; ++copy) {
        std::string stamp = clock;
        if (copy > 1) stamp += "-" + std::to_string(copy);
        // A dot at position 0 is not an extension: at 14:03:07 "app.log" becomes "app.140307.log"
        // and ".log" becomes ".log.140307"; a second try adds "-2" to the stamp.
        std::string target = dot == std::string::npos || dot == 0 ? name + stamp
                                                                   : name.substr(0, dot) + stamp + name.substr(dot);
        // RENAME_NOREPLACE fails with EEXIST when the target exists, which moves on to the next
        // number; any other result ends the loop.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, (backupFolder + "/" + target).c_str(),
                        RENAME_NOREPLACE) == 0 ||
            errno != EEXIST)
            return;
    }
}

void LogFileOutput::writeText(const std::string& text) {
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // write errors are not reported anywhere
        done += static_cast<size_t>(n);
    }
    // size_ grows only after the whole entry has been written.
    size_ += done;
}

void LogFileOutput::afterEntryLocked() { checkFileSizeLocked(); }

void LogFileOutput::checkFileSizeLocked() {
    // Integer division: with a 100 KB limit the file starts again once size_ reaches 103424 bytes
    // (103424 / 1024 = 101); a limit of 0 turns the check off.
    if (fd_ >= 0 && maxFileSizeKB != 0 && size_ / 1024 > maxFileSizeKB) openLocked(keepBackup);
}

}  // namespace tunnel
