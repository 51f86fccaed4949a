/*
 * Implements the C calls of the signal/slot client over one process-wide connection to the
 * bridge's Unix socket. SLInitialize checks the socket and its peer, sends Hello and starts a
 * reader thread, and only then publishes the connection. The register, ready and emit calls then
 * send frames through it. The reader turns incoming Call frames into jobs that run on the
 * configured executor or inline. GlobalLock guards the current connection, each connection's
 * tableLock its tables and its writeLock its writes. SLShutdown unpublishes the connection, shuts
 * the socket to end the reader and joins it.
 */
#include "platform/sl/SignalSlot.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sl/ParamListWire.h"
#include "platform/sl/SLWire.h"

namespace SL {
namespace {

// Copied out of the table, so a slot runs without holding tableLock.
struct Slot {
    SLSlotCallback callback = nullptr;
    void* context = nullptr;
};

// Shared by caller threads and the reader thread. open turns false when a send fails, when the
// reader ends or when SLShutdown runs, and Connected then refuses the connection. The executor is
// copied in at initialization, so a later SetCallbackExecutor does not reach a connection that
// already exists.
struct Connection {
    int fd = -1;
    std::atomic<bool> open{true};
    std::mutex writeLock;
    std::mutex tableLock;
    std::map<std::string, Slot> slots;
    std::set<std::string> signals;
    Executor executor;
    std::thread reader;

    // The socket closes only when the last owner goes, which may be the reader thread or a running
    // slot job rather than SLShutdown.
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex& GlobalLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<Connection>& Current() {
    static std::shared_ptr<Connection> connection;
    return connection;
}
Executor& PendingExecutor() {
    static Executor executor;
    return executor;
}
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// The sink is copied under SinkLock and called outside it, so a sink that calls SetDiagnosticSink
// does not deadlock.
void Diagnose(const std::string& text) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard guard(SinkLock());
        sink = Sink();
    }
    if (sink) sink(text);
}

// Returns the connection only while it is open. The shared pointer keeps it alive for the caller's
// send even if SLShutdown runs meanwhile.
std::shared_ptr<Connection> Connected() {
    std::lock_guard guard(GlobalLock());
    auto connection = Current();
    return connection && connection->open ? connection : nullptr;
}

// An empty frame is how Encode reports an over-limit message. writeLock keeps frames from
// concurrent callers from interleaving, and partial sends continue. MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE, and any failure marks the connection closed.
bool SendAll(Connection& connection, const std::string& frame) {
    if (frame.empty()) return false;
    std::lock_guard guard(connection.writeLock);
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(connection.fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            connection.open = false;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

int32_t Send(const wire::Message& message) {
    auto connection = Connected();
    if (!connection) return SL_NOT_CONNECTED;
    return SendAll(*connection, wire::Encode(message)) ? SL_OK : SL_IO_ERROR;
}

// The socket must be this user's alone, before and after connecting.
bool TrustedSocket(const std::string& path) {
    // lstat does not follow a symbolic link, so a link at the path fails S_ISSOCK. The socket must
    // belong to this user and have no group or other bits: mode 0600 passes, 0660 is refused.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        Diagnose("signal/slot: socket " + path + " is not private to this user; not used");
        return false;
    }
    return true;
}

// SO_PEERCRED gives the uid of the process at the other end, which must equal ours.
bool TrustedPeer(int fd) {
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        Diagnose("signal/slot: the bridge runs as another user; not used");
        return false;
    }
    return true;
}

// The slot is looked up on the reader thread, but the job holds only a weak pointer. A job run
// after SLShutdown or after the connection closed finds the connection gone or not open and does
// nothing. The parameter list is built inside the job, on the thread that runs the slot.
void Dispatch(const std::shared_ptr<Connection>& connection, wire::Message message) {
    Slot slot;
    {
        std::lock_guard guard(connection->tableLock);
        auto it = connection->slots.find(message.name);
        if (it == connection->slots.end()) {
            Diagnose("signal/slot: call of unregistered slot \"" + message.name + "\" ignored");
            return;
        }
        slot = it->second;
    }
    std::weak_ptr<Connection> weak = connection;
    Job job = [weak, slot, params = std::move(message.params)] {
        auto alive = weak.lock();
        if (!alive || !alive->open) return;
        ParamListHolder list = ListFromParams(params);
        slot.callback(list, slot.context);
    };
    if (connection->executor) connection->executor(std::move(job));
    else job();
}

// Holds a shared pointer, so the connection outlives SLShutdown until this loop ends. The loop
// ends when recv reports end or error, which SLShutdown causes by shutting the socket, or on a
// broken frame. The closed-connection diagnostic stays quiet when open is already false.
void ReadLoop(std::shared_ptr<Connection> connection) {
    wire::FrameReader reader;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (connection->open) Diagnose("signal/slot: the bridge closed the connection");
            break;
        }
        reader.Feed(buffer, static_cast<size_t>(got));
        wire::Message message;
        wire::FrameReader::Result result;
        // Drains every complete frame received so far before the next recv; frames other than Call
        // are reported and skipped.
        while ((result = reader.Next(message)) == wire::FrameReader::Result::Message) {
            if (message.type == wire::Type::Call) Dispatch(connection, std::move(message));
            else Diagnose("signal/slot: unexpected frame from the bridge ignored");
        }
        if (result == wire::FrameReader::Result::Bad) {
            Diagnose("signal/slot: broken frame from the bridge; connection closed");
            break;
        }
    }
    // After this, sends fail at once.
    connection->open = false;
    ::shutdown(connection->fd, SHUT_RDWR);
}

// A name must be non-empty and fit a wire text, so a 5000-character name is refused before any
// frame is built.
bool ValidName(const char* name) { return name != nullptr && name[0] != '\0' && std::strlen(name) <= wire::kMaxText; }

}  // namespace

// Kept until the next SLInitialize copies it into its connection.
void SetCallbackExecutor(Executor executor) {
    std::lock_guard guard(GlobalLock());
    PendingExecutor() = std::move(executor);
}

void SetDiagnosticSink(std::function<void(const std::string&)> sink) {
    std::lock_guard guard(SinkLock());
    Sink() = std::move(sink);
}

// A runtime directory that is not absolute falls back to a folder under /tmp named with the uid.
// Runtime /run/user/1000 and port 5060 give the library's subfolder of /run/user/1000 with
// sl-5060.sock inside.
std::string BridgeSocketPath(int32_t port) {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = (base && base[0] == '/') ? std::string(base) + "/tevra"
                                               : "/tmp/tevra-" + std::to_string(::getuid());
    return dir + "/sl-" + std::to_string(port) + ".sock";
}

}  // namespace SL

extern "C" int32_t SLInitialize(const char* clientName, int32_t port, int32_t flags) {
    using namespace SL;
    if (!ValidName(clientName) || port < 0) return SL_INVALID_ARGUMENT;
    std::lock_guard guard(GlobalLock());
    // GlobalLock is held through the whole connect, so two concurrent calls cannot both pass this
    // check.
    if (Current()) return SL_ALREADY_INITIALIZED;

    std::string path = BridgeSocketPath(port);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path and its terminating null must fit sun_path; a longer path is reported as no bridge
    // rather than being cut.
    if (path.size() >= sizeof address.sun_path) return SL_NO_BRIDGE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (!TrustedSocket(path)) return SL_NO_BRIDGE;

    // On each early return below, this only owner goes out of scope and the destructor closes the
    // socket.
    auto connection = std::make_shared<Connection>();
    connection->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection->fd < 0) return SL_NO_BRIDGE;
    if (::connect(connection->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !TrustedPeer(connection->fd)) {
        return SL_NO_BRIDGE;
    }
    connection->executor = PendingExecutor();
    if (!SendAll(*connection, wire::Encode({wire::Type::Hello, clientName, {}, port, 0}))) return SL_NO_BRIDGE;
    try {
        // If thread creation throws, the connection is never published.
        connection->reader = std::thread(ReadLoop, connection);
    } catch (const std::system_error&) {
        return SL_NO_BRIDGE;
    }
    // Published last, so Connected never returns a half-built connection.
    Current() = connection;
    return SL_OK;
}

extern "C" int32_t SLRegisterSlot(const char* slotName, SLSlotCallback callback, void* context) {
    using namespace SL;
    if (!ValidName(slotName) || callback == nullptr) return SL_INVALID_ARGUMENT;
    auto connection = Connected();
    if (!connection) return SL_NOT_CONNECTED;
    {
        std::lock_guard guard(connection->tableLock);
        // A repeated name replaces the callback. The slot is stored before it is announced, so a
        // Call arriving right after finds it.
        connection->slots[slotName] = {callback, context};
    }
    return Send({wire::Type::RegisterSlot, slotName, {}, 0, 0});
}

extern "C" int32_t SLRegisterSignal(const char* signalName) {
    using namespace SL;
    if (!ValidName(signalName)) return SL_INVALID_ARGUMENT;
    auto connection = Connected();
    if (!connection) return SL_NOT_CONNECTED;
    {
        std::lock_guard guard(connection->tableLock);
        connection->signals.insert(signalName);
    }
    return Send({wire::Type::RegisterSignal, signalName, {}, 0, 0});
}

extern "C" int32_t SLConnectionReady() { return SL::Send({SL::wire::Type::Ready, {}, {}, 0, 0}); }

extern "C" int32_t SLEmit(const char* signalName, HSLPARAMLIST params, int32_t arg1, int32_t arg2) {
    using namespace SL;
    if (!ValidName(signalName)) return SL_INVALID_ARGUMENT;
    auto connection = Connected();
    if (!connection) return SL_NOT_CONNECTED;
    {
        std::lock_guard guard(connection->tableLock);
        if (!connection->signals.count(signalName)) return SL_NOT_REGISTERED;
    }
    std::vector<wire::Param> values;
    // A null list sends no parameters; an unknown handle returns SL_INVALID_HANDLE without
    // sending.
    if (params != INVALID_SL_HANDLE) {
        auto found = ParamsOf(params);
        if (!found) return SL_INVALID_HANDLE;
        values = std::move(*found);
    }
    return Send({wire::Type::Emit, signalName, std::move(values), arg1, arg2});
}

extern "C" int32_t SLShutdown(int32_t flags) {
    using namespace SL;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard guard(GlobalLock());
        // Emptied under GlobalLock first, so new calls see no connection and a second SLShutdown
        // returns SL_OK at once.
        connection = std::move(Current());
        Current().reset();
    }
    if (!connection) return SL_OK;
    // Marked closed before the socket shuts, so the reader does not report the bridge as gone and
    // queued jobs do nothing.
    connection->open = false;
    ::shutdown(connection->fd, SHUT_RDWR);
    if (connection->reader.joinable()) {
        // A slot run on the reader thread itself may shut the library down.
        if (connection->reader.get_id() == std::this_thread::get_id()) connection->reader.detach();
        else connection->reader.join();
    }
    return SL_OK;
}
