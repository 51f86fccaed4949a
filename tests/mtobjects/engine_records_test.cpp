/*
 * Tests two plain records. PresenceInfo's attribute lookup returns the stored string, or an empty
 * one for a name that is absent or differs in case, and its away field defaults to 255.
 * TunnelInfo::AssignRequest copies the request fields but keeps the target's svcRunning and
 * connected, unlike a plain copy.
 */
#include <gtest/gtest.h>

#include "engine/mtobjects/PresenceInfo.h"
#include "engine/mtobjects/TunnelInfo.h"

namespace {

TEST(PresenceInfo, GetAttributeReturnsTheStoredValueOrEmpty) {
    PresenceInfo info;
    // "po" is stored with an empty value, so it reads the same as a missing name.
    info.attributes = {{"call", "77"}, {"po", ""}};
    EXPECT_EQ(info.GetAttribute("call"), "77");
    EXPECT_EQ(info.GetAttribute("po"), "");
    EXPECT_EQ(info.GetAttribute("Call"), "") << "names are case-sensitive";
    EXPECT_EQ(PresenceInfo().away, 255) << "a record without an away attribute reads as unknown";
}

TEST(TunnelInfo, AssignRequestKeepsTheStateFlags) {
    TunnelInfo polled;
    polled.svcRunning = 1;
    polled.connected = 0;
    TunnelInfo request;
    request.localBridgeName = "Local";
    request.password = "pw";
    request.remoteBridgeName = "Remote";
    request.remotePassword = "rpw";
    request.remoteAddress = "10.1.2.3";
    request.port = 5090;
    request.kind = TunnelInfo::kDisconnect;
    // Both flags are set to -1 on the request, so any copy of them into polled would show.
    request.svcRunning = -1;
    request.connected = -1;

    polled.AssignRequest(request);
    EXPECT_EQ(polled.localBridgeName, "Local");
    EXPECT_EQ(polled.password, "pw");
    EXPECT_EQ(polled.remoteBridgeName, "Remote");
    EXPECT_EQ(polled.remotePassword, "rpw");
    EXPECT_EQ(polled.remoteAddress, "10.1.2.3");
    EXPECT_EQ(polled.port, 5090);
    EXPECT_EQ(polled.kind, TunnelInfo::kDisconnect);
    EXPECT_EQ(polled.svcRunning, 1);
    EXPECT_EQ(polled.connected, 0);

    TunnelInfo copy = request;  // a plain copy takes everything
    EXPECT_EQ(copy.svcRunning, -1);
}

}  // namespace
