/*
 * Plays the bridge end of a signal/slot connection in tests. The constructor binds a Unix socket
 * at SL::BridgeSocketPath(port) and starts a thread that accepts a single client, decodes its
 * bytes with SL::wire::FrameReader and appends each message to a list. Tests read that list with
 * WaitForMessages, wait for the client to disconnect with WaitForClose, and push frames to the
 * client with SendRaw or Call. One mutex guards the client descriptor, the message list and the
 * closed and stopping flags, and a condition variable wakes waiters whenever one of these changes.
 * Check Ready first: if any setup step failed, no thread runs and every wait times out.
 */
#pragma once
// A telephony bridge for tests: listens on the signal/slot socket of a port,
// takes one client, records every frame it sends and can call its slots.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sl/SLWire.h"
#include "platform/sl/SignalSlot.h"

class FakeBridge {
public:
    explicit FakeBridge(int32_t port, mode_t mode = 0600) : path_(SL::BridgeSocketPath(port)) {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        // Restricts the socket's folder to its owner.
        std::filesystem::permissions(std::filesystem::path(path_).parent_path(), std::filesystem::perms::owner_all);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::unlink(path_.c_str());
        // Any old socket file was unlinked just above so that bind can succeed; mode sets the
        // socket file's permissions, 0600 unless the test asks otherwise.
        ready_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::chmod(path_.c_str(), mode) == 0 && ::listen(listener_, 4) == 0;
        if (ready_) thread_ = std::thread([this] { Serve(); });
    }
    // Shutting down the client and the listener wakes Serve from recv or accept so that join
    // returns; stopping_, set under the lock, makes Serve drop a client it accepts after this
    // point.
    ~FakeBridge() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        if (client_ >= 0) ::close(client_);
        ::unlink(path_.c_str());
    }

    bool Ready() const { return ready_; }

    // Waits (generously) until at least count frames arrived or the client left.
    std::vector<SL::wire::Message> WaitForMessages(size_t count) {
        std::unique_lock guard(lock_);
        // Returns whatever has arrived by then even after a timeout, so callers must check the
        // size themselves.
        changed_.wait_for(guard, std::chrono::seconds(20), [&] { return messages_.size() >= count || closed_; });
        return messages_;
    }
    // Waits until the client's side of the connection is closed.
    bool WaitForClose() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return closed_; });
    }
    void SendRaw(const std::string& bytes) {
        std::unique_lock guard(lock_);
        // Waits up to 20 seconds for a client; if none connects, the bytes are dropped.
        // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE.
        changed_.wait_for(guard, std::chrono::seconds(20), [&] { return client_ >= 0; });
        if (client_ >= 0) (void)::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void Call(const std::string& slot, std::vector<SL::wire::Param> params) {
        SendRaw(SL::wire::Encode({SL::wire::Type::Call, slot, std::move(params), 0, 0}));
    }

private:
    void Serve() {
        // Blocks until the one client connects or the destructor shuts the listener down.
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard guard(lock_);
            if (stopping_ && fd >= 0) {
                // A client waiting in the backlog when the bridge was told to go.
                ::close(fd);
                fd = -1;
            }
            client_ = fd;
            if (fd < 0) closed_ = true;
        }
        changed_.notify_all();
        if (fd < 0) return;
        SL::wire::FrameReader reader;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reader.Feed(buffer, static_cast<size_t>(got));
            SL::wire::Message message;
            // One read may hold several frames or only part of one, so Next is called until it
            // reports no complete message left.
            while (reader.Next(message) == SL::wire::FrameReader::Result::Message) {
                std::lock_guard guard(lock_);
                messages_.push_back(message);
                changed_.notify_all();
            }
        }
        // recv returning 0 or an error means the client left or the destructor shut the socket
        // down.
        std::lock_guard guard(lock_);
        closed_ = true;
        changed_.notify_all();
    }

    std::string path_;
    int listener_ = -1;
    bool ready_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int client_ = -1;
    bool closed_ = false;
    bool stopping_ = false;
    std::vector<SL::wire::Message> messages_;
};
