#include "support/SitePair.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/RunProgram.h"

namespace testsupport {

SitePair::SitePair() {
    const std::string id = std::to_string(::getpid());
    near_ = "tevra-near-" + id;
    far_ = "tevra-far-" + id;
    // Interface names have at most 15 characters.
    nearLink_ = "tvn" + id;
    farLink_ = "tvf" + id;
    Remove();
    error_.clear();
    const std::string nearPrefix = std::string(kNearAddress) + "/24";
    const std::string farPrefix = std::string(kFarAddress) + "/24";
    // The pair is made with its ends already in the two sites, so no end is
    // ever left behind in the test's own namespace.
    ok_ = Ip({"netns", "add", near_}) && Ip({"netns", "add", far_}) &&
          Ip({"link", "add", nearLink_, "netns", near_, "type", "veth", "peer", "name", farLink_, "netns", far_}) &&
          Ip({"-n", near_, "addr", "add", nearPrefix, "dev", nearLink_}) &&
          Ip({"-n", far_, "addr", "add", farPrefix, "dev", farLink_}) &&
          Ip({"-n", near_, "link", "set", "lo", "up"}) && Ip({"-n", far_, "link", "set", "lo", "up"}) &&
          SetLink(true);
    if (ok_) {
        nearFd_ = ::open(("/run/netns/" + near_).c_str(), O_RDONLY | O_CLOEXEC);
        farFd_ = ::open(("/run/netns/" + far_).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = nearFd_ >= 0 && farFd_ >= 0;
        if (!ok_) error_ = "cannot open /run/netns/" + near_ + " or /run/netns/" + far_;
    }
}

SitePair::~SitePair() { Remove(); }

void SitePair::Remove() {
    if (nearFd_ >= 0) ::close(nearFd_);
    if (farFd_ >= 0) ::close(farFd_);
    nearFd_ = farFd_ = -1;
    // Deleting a namespace deletes its end of the link, and with it the other
    // end. Either may not exist (a failed start, or nothing left over).
    for (const std::string& ns : {near_, far_}) platform::RunProgram({"ip", "netns", "del", ns});
}

std::vector<std::string> SitePair::In(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

bool SitePair::SetLink(bool up) {
    const char* state = up ? "up" : "down";
    if (!Ip({"-n", near_, "link", "set", nearLink_, state}) || !Ip({"-n", far_, "link", "set", farLink_, state}))
        return false;
    // A link going down takes its routes with it.
    return !up || (Ip({"-n", near_, "route", "replace", "default", "via", kFarAddress, "dev", nearLink_}) &&
                   Ip({"-n", far_, "route", "replace", "default", "via", kNearAddress, "dev", farLink_}));
}

bool SitePair::Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const platform::ProgramOutcome run = platform::RunProgram(args);
    if (run.started && run.exitCode == 0) return true;
    if (error_.empty()) {
        for (const std::string& arg : args) error_ += arg + " ";
        error_ += run.started ? "failed (exit " + std::to_string(run.exitCode) + "): " + run.output : "could not start";
    }
    return false;
}

SitePair::Enter::Enter(int namespaceFd) : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = home_ >= 0 && namespaceFd >= 0 && ::setns(namespaceFd, CLONE_NEWNET) == 0;
}

SitePair::Enter::~Enter() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
}

}  // namespace testsupport
