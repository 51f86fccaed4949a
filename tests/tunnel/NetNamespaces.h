#pragma once
// Two network namespaces made by a test, joined by a veth pair: site A at
// 10.231.0.1 and site B at 10.231.0.2, each with its own loopback. The link
// can be cut and restored; both namespaces (and with them the pair) are
// deleted when the object goes, also after a failure. A thread enters a
// namespace for a scope: sockets it opens and processes it starts there
// belong to that namespace.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tunneltest {

class NetNamespaces {
public:
    static constexpr const char* kAddressA = "10.231.0.1";
    static constexpr const char* kAddressB = "10.231.0.2";

    NetNamespaces() {
        const std::string tag = std::to_string(::getpid());
        a_ = "tvsa" + tag;
        b_ = "tvsb" + tag;
        linkA_ = "tva" + tag;
        const std::string linkB = "tvb" + tag;
        ok_ = Run("ip netns add " + a_) && Run("ip netns add " + b_) &&
              Run("ip link add " + linkA_ + " netns " + a_ + " type veth peer name " + linkB + " netns " + b_) &&
              Run("ip -n " + a_ + " addr add " + kAddressA + "/24 dev " + linkA_) &&
              Run("ip -n " + b_ + " addr add " + kAddressB + "/24 dev " + linkB) &&
              Run("ip -n " + a_ + " link set lo up") && Run("ip -n " + b_ + " link set lo up") &&
              Run("ip -n " + a_ + " link set " + linkA_ + " up") && Run("ip -n " + b_ + " link set " + linkB + " up");
        if (ok_) {
            fdA_ = ::open(("/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
            fdB_ = ::open(("/run/netns/" + b_).c_str(), O_RDONLY | O_CLOEXEC);
            ok_ = fdA_ >= 0 && fdB_ >= 0;
        }
    }
    ~NetNamespaces() {
        if (fdA_ >= 0) ::close(fdA_);
        if (fdB_ >= 0) ::close(fdB_);
        Run("ip netns del " + a_ + " 2>/dev/null");
        Run("ip netns del " + b_ + " 2>/dev/null");
    }
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    bool ok() const { return ok_; }
    int siteA() const { return fdA_; }
    int siteB() const { return fdB_; }
    // Takes site A's end of the link down (nothing passes) or up again.
    bool SetLinkUp(bool up) { return Run("ip -n " + a_ + " link set " + linkA_ + (up ? " up" : " down")); }

    // The calling thread in a namespace for the scope.
    class Enter {
    public:
        explicit Enter(int target) : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
            entered_ = home_ >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        }
        ~Enter() {
            if (entered_) (void)::setns(home_, CLONE_NEWNET);
            if (home_ >= 0) ::close(home_);
        }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool ok() const { return entered_; }

    private:
        int home_;
        bool entered_ = false;
    };

private:
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::string a_, b_, linkA_;
    int fdA_ = -1, fdB_ = -1;
    bool ok_ = false;
};

}  // namespace tunneltest
