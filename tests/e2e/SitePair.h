#pragma once
// Two network namespaces joined by one veth link, made and removed by the
// test: the office ("near": the softphone and its local tunnel service) and
// the phone system's site ("far": the far tunnel service, the registrar and
// its users). The link between them can be cut and mended.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/RunProgram.h"

namespace e2e {

class SitePair {
public:
    static constexpr const char* kNearAddress = "10.231.0.1";
    static constexpr const char* kFarAddress = "10.231.0.2";

    SitePair() {
        const std::string id = std::to_string(::getpid());
        near_ = "tevra-near-" + id;
        far_ = "tevra-far-" + id;
        nearLink_ = "tvn" + id;
        farLink_ = "tvf" + id;
        ok_ = Ip({"netns", "add", near_}) && Ip({"netns", "add", far_}) &&
              Ip({"link", "add", nearLink_, "type", "veth", "peer", "name", farLink_}) &&
              Ip({"link", "set", nearLink_, "netns", near_}) && Ip({"link", "set", farLink_, "netns", far_}) &&
              Ip({"-n", near_, "addr", "add", std::string(kNearAddress) + "/24", "dev", nearLink_}) &&
              Ip({"-n", far_, "addr", "add", std::string(kFarAddress) + "/24", "dev", farLink_}) &&
              Ip({"-n", near_, "link", "set", "lo", "up"}) && Ip({"-n", far_, "link", "set", "lo", "up"}) &&
              Ip({"-n", near_, "link", "set", nearLink_, "up"}) && Ip({"-n", far_, "link", "set", farLink_, "up"}) &&
              // Each site's route lookups find the link (neither forwards,
              // so nothing goes anywhere but the other site).
              Ip({"-n", near_, "route", "add", "default", "via", kFarAddress, "dev", nearLink_}) &&
              Ip({"-n", far_, "route", "add", "default", "via", kNearAddress, "dev", farLink_});
    }
    // Deleting a namespace deletes its end of the link, and with it the other end.
    ~SitePair() {
        Ip({"netns", "del", near_});
        Ip({"netns", "del", far_});
        Ip({"link", "del", nearLink_});
    }
    SitePair(const SitePair&) = delete;
    SitePair& operator=(const SitePair&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Near() const { return near_; }
    const std::string& Far() const { return far_; }

    // argv run inside a namespace.
    static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
        return argv;
    }

    // Cuts (false) or mends (true) the link, as a pulled cable does.
    bool SetLink(bool up) {
        const char* state = up ? "up" : "down";
        bool done = Ip({"-n", near_, "link", "set", nearLink_, state}) && Ip({"-n", far_, "link", "set", farLink_, state});
        if (up) {
            Ip({"-n", near_, "route", "replace", "default", "via", kFarAddress, "dev", nearLink_});
            Ip({"-n", far_, "route", "replace", "default", "via", kNearAddress, "dev", farLink_});
        }
        return done;
    }

    static bool Ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        return platform::RunProgram(args).exitCode == 0;
    }

private:
    std::string near_, far_, nearLink_, farLink_;
    bool ok_ = false;
};

}  // namespace e2e
