// The two-site layout the tunnel tests build on: what each host can reach.
// A phone system behind the far tunnel host must be out of the office's
// reach, or a test through the tunnel proves nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/SitePair.h"

namespace {

using testsupport::SitePair;

// A datagram from inside `fromNs` to to:port, where a socket bound in `toNs`
// waits for it; true when it arrived.
bool Reaches(int fromNs, int toNs, const std::string& to) {
    int receiver = -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, to.c_str(), &address.sin_addr);
    {
        SitePair::Enter in(toNs);
        if (!in.Ok()) return false;
        receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(receiver);
            return false;
        }
        socklen_t length = sizeof address;
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
    }
    {
        SitePair::Enter in(fromNs);
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        (void)::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(sender);
    }
    pollfd wait{receiver, POLLIN, 0};
    const bool arrived = ::poll(&wait, 1, 300) == 1;
    ::close(receiver);
    return arrived;
}

TEST(SitePairLayout, AHostBehindTheFarSiteIsReachedFromThereAndNeverFromTheOffice) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    SitePair sites;
    ASSERT_TRUE(sites.Ok()) << sites.Error();
    const SitePair::Host* pbx = sites.AddHost(SitePair::Site::Far, "10.78.20.10", "10.78.20.1");
    ASSERT_NE(pbx, nullptr) << sites.Error();

    EXPECT_TRUE(Reaches(sites.FarFd(), pbx->fd, pbx->address));
    EXPECT_TRUE(Reaches(pbx->fd, sites.FarFd(), pbx->siteAddress));
    EXPECT_TRUE(Reaches(pbx->fd, sites.FarFd(), SitePair::kFarAddress));
    EXPECT_TRUE(Reaches(sites.NearFd(), sites.FarFd(), SitePair::kFarAddress));
    EXPECT_FALSE(Reaches(sites.NearFd(), pbx->fd, pbx->address)) << "the far site forwarded";
    EXPECT_FALSE(Reaches(pbx->fd, sites.NearFd(), SitePair::kNearAddress)) << "the far site forwarded";
}

TEST(SitePairLayout, TwoHostsOnOneSiteReachOnlyThatSite) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    SitePair sites;
    ASSERT_TRUE(sites.Ok()) << sites.Error();
    const SitePair::Host* outsider = sites.AddHost(SitePair::Site::Far, "10.78.30.10", "10.78.30.1");
    const SitePair::Host* pbx = sites.AddHost(SitePair::Site::Far, "10.78.20.10", "10.78.20.1");
    ASSERT_NE(outsider, nullptr) << sites.Error();
    ASSERT_NE(pbx, nullptr) << sites.Error();
    EXPECT_TRUE(Reaches(outsider->fd, sites.FarFd(), outsider->siteAddress));
    EXPECT_FALSE(Reaches(outsider->fd, pbx->fd, pbx->address));
}

}  // namespace
