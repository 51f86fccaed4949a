#pragma once
// Tells the service manager how the service is doing, the systemd way: one
// datagram per state change to the socket named in $NOTIFY_SOCKET. Without
// that variable (started by hand, or by a manager that does not listen)
// every report is quietly dropped.
#include <string>

namespace tunnel {

class IServiceNotifier {
public:
    virtual ~IServiceNotifier() = default;
    // "READY=1", "STOPPING=1", "STATUS=...": newline-separated assignments.
    virtual bool notify(const std::string& state) = 0;
};

class ServiceNotifier final : public IServiceNotifier {
public:
    // socketPath: an absolute path, or "@name" for the abstract namespace;
    // empty for none.
    explicit ServiceNotifier(std::string socketPath);
    // The socket named by $NOTIFY_SOCKET.
    static ServiceNotifier fromEnvironment();

    bool notify(const std::string& state) override;

private:
    std::string socketPath_;
};

}  // namespace tunnel
