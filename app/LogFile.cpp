/*
 * Writes the program's diagnostic log. All state lives in a Shared block held by shared_ptr, so
 * the sink that SetPath installs in platform::Log keeps working after the CLogFile is gone. Write
 * and WriteRaw filter by level, format the text and call Append, which opens, appends to and
 * closes the file under one mutex. g_installed records whose sink is current, so a destructor
 * removes only its own.
 */
#include "app/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/mtobjects/LineSettings.h"
#include "platform/Log.h"

struct CLogFile::Shared {
    std::mutex lock;  // serialises every file access
    std::string path;
    // Lines with a level above this are dropped. It is atomic so the sink and Write can check it
    // without the mutex.
    std::atomic<int> level{1};
    Clock clock;

    std::string TimePrefix() {
        std::tm now{};
        if (clock) {
            now = clock();
        } else {
            std::time_t seconds = std::time(nullptr);
            localtime_r(&seconds, &now);
        }
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d] ", now.tm_hour, now.tm_min, now.tm_sec);
        return prefix;
    }

    // Appends text to the file; a file that cannot be opened drops it.
    void Append(const std::string& text, bool stamped) {
        std::lock_guard guard(lock);
        if (path.empty()) return;
        // The file is opened for each line with O_APPEND, so each write lands at the current end
        // even if the file was emptied meanwhile. A file moved away is recreated at the path.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // The stamp is taken inside the lock, so stamps in the file follow write order.
        std::string line = stamped ? TimePrefix() + text : text;
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
};

namespace {

// The log whose sink is installed in platform::Log, so that only it removes it.
std::atomic<CLogFile::Shared*> g_installed{nullptr};

}  // namespace

CLogFile::CLogFile() : shared_(std::make_shared<Shared>()) {}

CLogFile::~CLogFile() {
    Shared* self = shared_.get();
    // The sink is cleared only while this log is still the installed one; if another log has
    // called SetPath since, its sink stays.
    if (g_installed.compare_exchange_strong(self, nullptr)) platform::SetLogSink(nullptr);
}

void CLogFile::SetPath(std::string fileName, std::string folder) {
    {
        std::lock_guard guard(shared_->lock);
        // Example: folder "/var/log" with "Phone.log" gives "/var/log/Phone.log", and "/var/log/"
        // adds no second slash. An empty folder leaves the bare file name, relative to the working
        // directory.
        shared_->path = folder.empty() || folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
    }
    // The sink holds the shared state, not this object: an engine thread that
    // is still logging while the log goes away touches nothing freed.
    std::shared_ptr<Shared> shared = shared_;
    platform::SetLogSink([shared](int level, const std::string& line) {
        if (level <= shared->level.load(std::memory_order_relaxed)) shared->Append(line, true);
    });
    g_installed.store(shared_.get());
}

std::string CLogFile::GetPath() const {
    std::lock_guard guard(shared_->lock);
    return shared_->path;
}

void CLogFile::SetLevel(int level) { shared_->level.store(level); }
int CLogFile::GetLevel() const { return shared_->level.load(); }

void CLogFile::SetClock(Clock clock) {
    std::lock_guard guard(shared_->lock);
    shared_->clock = std::move(clock);
}

void CLogFile::Truncate() {
    std::lock_guard guard(shared_->lock);
    // Runs under the same lock as Append, so no line is half-written when the file is cut. With no
    // path set it does nothing.
    if (shared_->path.empty()) return;
    int fd = ::open(shared_->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void CLogFile::Write(int level, const char* format, ...) {
    // The level is checked before formatting, so filtered lines cost no formatting.
    if (level > GetLevel()) return;
    va_list args;
    va_start(args, format);
    std::string text = platform::VFormat(format, args);
    va_end(args);
    shared_->Append(text, true);
}

void CLogFile::WriteRaw(int level, const char* format, ...) {
    if (level > GetLevel()) return;
    va_list args;
    va_start(args, format);
    std::string text = platform::VFormat(format, args);
    va_end(args);
    shared_->Append(text, false);
}

void CLogFile::DumpPresence(const PresenceDump& d) {
    Write(2,
          "= PresenceInfo =  (id=%s, dn=%s, type=%s, state=%s, other=%s, name=%s, contact=%s, away=%x, "
          "registered=%i, sequence=%lli )\n",
          d.id.c_str(), d.dn.c_str(), d.type.c_str(), d.state.c_str(), d.other.c_str(), d.name.c_str(),
          d.contact.c_str(), d.away, d.registered, d.sequence);
    // The attributes follow on one continuation line, each as "key=value, ", including the last.
    WriteRaw(2, "             = ");
    for (const auto& [key, value] : d.attributes) WriteRaw(2, "%s=%s, ", key.c_str(), value.c_str());
    WriteRaw(2, "\n");
}

void CLogFile::DumpLineSettings(const LineSettings& s) {
    // The log is a diagnostic file users send around: the password never goes in.
    const char* password = s.authPassword_.empty() ? "" : "********";
    Write(1, "= Detailed Line Configuration =\n");
    Write(1, "  - displayName_=%s, user_=%s, authUser_=%s, authPassword_=%s\n", s.displayName_.c_str(),
          s.user_.c_str(), s.authUser_.c_str(), password);
    Write(1, "  - domain_=%s, useLocalIP_=%i, proxyAddr_=%s, stunAddr_=%s\n", s.domain_.c_str(),
          static_cast<int>(s.useLocalIP_), s.proxyAddr_.c_str(), s.stunAddr_.c_str());
    Write(1,
          "  - maxRegistrationTime_=%i, maxRegistrationRetryTime_=%i, authByPassword_=%i, dtmfType_=%i, "
          "dtmfPayload_=%i\n",
          s.maxRegistrationTime_, s.maxRegistrationRetryTime_, static_cast<int>(s.authByPassword_), s.dtmfType_,
          s.dtmfPayload_);
    std::string codecs;
    for (const std::string& name : s.codecs) codecs += name + ", ";
    Write(1, "  - codecs[%s]\n", codecs.c_str());
}
