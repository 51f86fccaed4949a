/*
 * Tests the single-instance and local-socket helpers. InstanceLock takes an exclusive lock on a
 * file, and the lock is freed when its holder goes away or its process ends.
 * EnsureOwnedPrivateFolder and UserRuntimeDir choose and secure the per-user runtime folder.
 * ListenLocal, ConnectLocal, SendText, ReadLine and PeerUserId carry a text line over a Unix
 * socket and name the user at the other end.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/InstanceLock.h"
#include "platform/LocalSocket.h"
#include "platform/UserPaths.h"
#include "tests/ini/TempDir.h"

namespace {

TEST(InstanceLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
    TempDir dir;
    std::string path = dir.File("instance.lock");
    EXPECT_FALSE(platform::InstanceLock::IsHeldElsewhere(path));  // no file yet
    {
        platform::InstanceLock first;
        ASSERT_TRUE(first.TryAcquire(path));
        // IsHeldElsewhere reports a holder even when that holder is this same process.
        EXPECT_TRUE(platform::InstanceLock::IsHeldElsewhere(path));
        platform::InstanceLock second;
        EXPECT_FALSE(second.TryAcquire(path));
        EXPECT_FALSE(second.Held());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The lock file is created readable and writable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Leaving the scope destroyed first, which released the lock.
    EXPECT_FALSE(platform::InstanceLock::IsHeldElsewhere(path));
    platform::InstanceLock again;
    EXPECT_TRUE(again.TryAcquire(path));
}

TEST(InstanceLock, LockOfAProcessThatDiedIsFree) {
    TempDir dir;
    std::string path = dir.File("instance.lock");
    // The child takes the lock and exits without releasing it, so the parent can check that a lock
    // is freed once its process has ended.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::InstanceLock lock;
        ::_exit(lock.TryAcquire(path) ? 0 : 1);  // ends holding it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child really acquired the lock before it ended.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    platform::InstanceLock lock;
    EXPECT_TRUE(lock.TryAcquire(path));
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    TempDir dir;
    std::string mine = dir.File("runtime/tevra");
    // Creates the missing folders with mode 0700.
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(mine));
    struct stat info {};
    ASSERT_EQ(::stat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Loose permissions on our own folder are tightened.
    ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(mine));
    ASSERT_EQ(::stat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted where the folder should be is refused.
    std::string link = dir.File("planted");
    ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
    // A symbolic link is refused even when it points at a valid private folder of this user.
    EXPECT_FALSE(platform::EnsureOwnedPrivateFolder(link));

    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // With an absolute XDG_RUNTIME_DIR the runtime folder is its tevra subfolder; a relative value
    // is ignored and /tmp/tevra-<effective uid> is used instead.
    EXPECT_EQ(platform::UserRuntimeDir(), dir.File("tevra"));
    ::setenv("XDG_RUNTIME_DIR", "relative/ignored", 1);
    EXPECT_EQ(platform::UserRuntimeDir(), "/tmp/tevra-" + std::to_string(::geteuid()));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(LocalSocket, ExchangesALineAndNamesThePeersUser) {
    TempDir dir;
    std::string path = dir.File("s.sock");
    // A stale socket file of an earlier run is replaced.
    int stale = platform::ListenLocal(path);
    ASSERT_GE(stale, 0);
    ::close(stale);
    int server = platform::ListenLocal(path);
    ASSERT_GE(server, 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The socket file is limited to its owner, 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    int client = platform::ConnectLocal(path);
    ASSERT_GE(client, 0);
    int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    uid_t uid = 0;
    ASSERT_TRUE(platform::PeerUserId(accepted, uid));
    EXPECT_EQ(uid, ::geteuid());

    // SendText sends the whole text, but ReadLine returns only what comes before the first
    // newline.
    ASSERT_TRUE(platform::SendText(client, "call 123\nignored", 5000));
    std::string line;
    ASSERT_TRUE(platform::ReadLine(accepted, 64, 5000, line));
    EXPECT_EQ(line, "call 123");
    for (int fd : {client, accepted, server}) ::close(fd);
    // Connecting to a path with no socket gives -1, and a 200-character path is longer than
    // sun_path can hold, so ListenLocal refuses it.
    EXPECT_EQ(platform::ConnectLocal(dir.File("nobody.sock")), -1);
    EXPECT_EQ(platform::ListenLocal(std::string(200, 'x')), -1);
}

TEST(LocalSocket, ReadLineGivesUpOnSilenceOverlongLinesAndEarlyClose) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string line;
    // 50 ms pass with no data, so ReadLine times out and returns false.
    EXPECT_FALSE(platform::ReadLine(pair[0], 64, 50, line));  // nothing comes
    ASSERT_TRUE(platform::SendText(pair[1], std::string(100, '1') + "\n", 5000));
    // A line of 100 digits is longer than the 64-byte limit and is refused.
    EXPECT_FALSE(platform::ReadLine(pair[0], 64, 5000, line));
    ::close(pair[0]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(platform::SendText(pair[1], "restore", 5000));
    ::close(pair[1]);
    EXPECT_FALSE(platform::ReadLine(pair[0], 64, 5000, line));  // no end of line before the close
    ::close(pair[0]);
}

}  // namespace
