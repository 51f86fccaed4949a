/*
 * Writes or removes a desktop entry in the user's autostart folder. SetEnabled turns the program
 * path into a quoted Exec value with ExecValue, builds the entry text and stores it through
 * WriteWhole, so the file appears whole or not at all. IsEnabled only checks that the file exists,
 * and EntryPath computes the folder afresh on each call.
 */
#include "platform/Autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/UserPaths.h"

namespace platform {
namespace {

// Writes path + ".new", fsyncs it and renames it over path, so a reader sees the old file or the
// whole new one; any failure removes the temporary and returns false.
bool WriteWhole(const std::string& path, const std::string& text) {
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A write returning 0 or an error ends the loop, and the short count then makes ok false.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == text.size() && ::fsync(fd) == 0;
    // close runs even after an earlier failure, and a failed close also fails the write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

XdgAutostart::XdgAutostart(std::string entryName, std::string program, std::string displayName)
    : entryName_(std::move(entryName)), program_(std::move(program)), displayName_(std::move(displayName)) {}

std::string XdgAutostart::EntryPath() const { return UserAutostartDir() + "/" + entryName_ + ".desktop"; }

std::string XdgAutostart::ExecValue(const std::string& program) {
    if (program.empty() || program[0] != '/') return {};
    std::string value = "\"";
    for (char c : program) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
        switch (c) {
            // Quoting escapes its own backslash, and the file's string rules
            // escape every backslash once more.
            case '"': value += "\\\\\""; break;
            case '`': value += "\\\\`"; break;
            case '$': value += "\\\\$"; break;
            // One backslash becomes four characters in the file: /a\b is written as "/a\\\\b".
            case '\\': value += "\\\\\\\\"; break;
            // A percent sign would start a field code, so it is doubled: /x%y gives "/x%%y".
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value + "\"";
}

bool XdgAutostart::IsEnabled() const { return ::access(EntryPath().c_str(), F_OK) == 0; }

bool XdgAutostart::SetEnabled(bool enable) {
    std::string path = EntryPath();
    // Disabling succeeds whether the file was removed now or was already absent.
    if (!enable) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string exec = ExecValue(program_);
    // The folder is made before writing; an unwritable path or a failed folder leaves nothing
    // written.
    if (exec.empty() || !EnsurePrivateFolder(UserAutostartDir())) return false;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + displayName_ + "\n"
                       "Exec=" + exec + "\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    return WriteWhole(path, text);
}

}  // namespace platform
