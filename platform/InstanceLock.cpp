#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// Open-file-description locks belong to this open, not to the process, so a
// second open in the same process sees them too (tests run both sides in one).
flock WholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

int OpenLockFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

bool InstanceLock::TryAcquire(const std::string& path) {
    Release();
    int fd = OpenLockFile(path);
    if (fd < 0) return false;
    flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor of the open drops the lock
    fd_ = -1;
}

bool InstanceLock::IsHeldElsewhere(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    flock lock = WholeFile(F_WRLCK);
    bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace platform
