/*
 * Checks RTPPacket's reading of the fixed RTP header, its CSRC list, extension and padding, and
 * its field setters and getters. It also checks the packets TelephoneEventSender builds for one
 * telephone event. Each table case copies bytes into a packet's buffer and sets length; then
 * IsValid, GetPayload and PayloadLength must agree, giving null and -1 for a rejected packet. The
 * sender tests call NextPacket with rising media positions on one DtmfQueueEntry, whose state
 * carries from call to call.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/media/RTPPacket.h"
#include "engine/media/TelephoneEvent.h"

namespace {

struct PacketCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int payloadOffset;  // -1: invalid
    int payloadLength;
};

// Twelve header bytes: the given first byte holds version, padding, extension and CSRC count;
// marker clear, payload type 0, sequence 1, timestamp 160, then the SSRC; rest follows the header.
std::vector<uint8_t> Header(uint8_t first, std::initializer_list<uint8_t> rest = {}) {
    std::vector<uint8_t> bytes = {first, 0x00, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    bytes.insert(bytes.end(), rest);
    return bytes;
}

[[maybe_unused]] void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// 0x82 is version 2 with two CSRCs, so the payload starts at 12 + 8 = 20. With 0x90, a 4-byte
// extension header plus one 4-byte word also puts the payload at 20, leaving 2 bytes. Under 0xa0
// the last byte counts the padding including itself: five body bytes ending in 3 leave 2. A count
// of 0, or one past the packet, is rejected.
const PacketCase kPacketCases[] = {
    {"PlainWithPayload", Header(0x80, {9, 9, 9}), 12, 3},
    {"HeaderOnly", Header(0x80), 12, 0},
    {"ShortHeader", {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
    {"VersionOne", Header(0x40, {1}), -1, 0},
    {"TwoCsrcs", Header(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 7}), 20, 1},
    {"CsrcsCutShort", Header(0x82, {0, 0, 0, 1}), -1, 0},
    {"ExtensionOfOneWord", Header(0x90, {0xbe, 0xde, 0, 1, 1, 2, 3, 4, 5, 6}), 20, 2},
    {"ExtensionLengthBeyondPacket", Header(0x90, {0xbe, 0xde, 0x01, 0x00, 1, 2, 3, 4}), -1, 0},
    {"ExtensionWordMissing", Header(0x90, {0xbe}), -1, 0},
    {"PaddingOfThree", Header(0xa0, {5, 5, 0, 0, 3}), 12, 2},
    {"PaddingLongerThanPacket", Header(0xa0, {200}), -1, 0},
    {"PaddingCountZero", Header(0xa0, {5, 0}), -1, 0},
    {"PaddingEatsWholeBody", Header(0xa0, {0, 0, 3}), 12, 0},
};

class RTPPacketValidity : public testing::TestWithParam<PacketCase> {};

TEST_P(RTPPacketValidity, FollowsTheHeaderLayout) {
    const PacketCase& c = GetParam();
    RTPPacket packet;
    packet.length = static_cast<int>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), packet.buffer);
    // A packet is valid exactly when its case gives an offset.
    EXPECT_EQ(packet.IsValid(), c.payloadOffset >= 0);
    if (c.payloadOffset >= 0) {
        EXPECT_EQ(packet.GetPayload(), packet.buffer + c.payloadOffset);
        EXPECT_EQ(packet.PayloadLength(), c.payloadLength);
    } else {
        EXPECT_EQ(packet.GetPayload(), nullptr);
        EXPECT_EQ(packet.PayloadLength(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RTPPacketValidity, testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(RTPPacket, HeaderFieldsRoundTripInNetworkOrder) {
    RTPPacket p;
    p.buffer[0] = 0x80;
    p.SetMarker(true);
    p.SetPayloadType(101);
    p.SetSequence(0xabcd);
    p.SetTimestamp(0x01020304);
    p.SetSsrc(0xdeadbeef);
    // Byte 1 holds the marker bit above the 7-bit payload type, so marker plus 101 reads 0x80 |
    // 101.
    EXPECT_EQ(p.buffer[1], 0x80 | 101);
    EXPECT_EQ(p.buffer[2], 0xab);
    EXPECT_EQ(p.buffer[4], 0x01);
    EXPECT_EQ(p.buffer[8], 0xde);
    p.SetPayloadType(0);
    // Setting the payload type must not clear the marker bit that shares its byte.
    EXPECT_TRUE(p.Marker()) << "payload type keeps M";
    EXPECT_EQ(p.Sequence(), 0xabcd);
    EXPECT_EQ(p.Timestamp(), 0x01020304u);
    EXPECT_EQ(p.Ssrc(), 0xdeadbeefu);
}

// A 100 ms event (800 units) sent from positions 20 ms (160 units) apart.
TEST(TelephoneEventSender, StartsWithMarkerRepeatsEvery320UnitsAndEndsAtItsDuration) {
    DtmfQueueEntry entry;
    entry.started = 0;
    entry.event = 5;
    entry.duration = 800;
    RTPPacket packet;
    const uint32_t base = 0xfffffe00u;  // the timestamp wraps during the event
    std::vector<uint32_t> producedAt;
    std::vector<uint16_t> durations;
    bool ended = false;
    // Six positions, 0 through 800 in steps of 160, cover the event; the loop stops at the first
    // end packet.
    for (uint32_t k = 0; k <= 5 && !ended; ++k) {
        auto r = TelephoneEventSender::NextPacket(entry, packet, base + 160 * k);
        // Between repeats nothing is sent: positions 160 and 480 produce nothing, while 800 ends
        // the event even though it is not a multiple of 320.
        if (!r.produced) continue;
        producedAt.push_back(160 * k);
        // Only the first packet of the event carries the marker.
        EXPECT_EQ(packet.Marker(), k == 0);
        EXPECT_EQ(packet.Timestamp(), base) << "every packet carries the event's start";
        EXPECT_EQ(packet.length, 16);
        const uint8_t* payload = packet.buffer + 12;
        EXPECT_EQ(payload[0], 5);
        EXPECT_EQ(payload[1] & 0x3f, 10) << "volume";
        EXPECT_EQ(payload[1] & 0x40, 0) << "reserved bit";
        EXPECT_EQ((payload[1] & 0x80) != 0, r.end);
        durations.push_back(static_cast<uint16_t>(payload[2] << 8 | payload[3]));
        ended = r.end;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(producedAt, (std::vector<uint32_t>{0, 320, 640, 800}));
    EXPECT_EQ(durations, (std::vector<uint16_t>{0, 320, 640, 800}));
}

// A stall of the sending thread moves the position past the event's end: the
// end packet still reports the event's own duration, not the stall.
TEST(TelephoneEventSender, AStallPastTheEndReportsTheEventsOwnDuration) {
    DtmfQueueEntry entry;
    entry.started = 0;
    entry.event = 9;
    entry.duration = 1600;  // 200 ms
    RTPPacket packet;
    ASSERT_TRUE(TelephoneEventSender::NextPacket(entry, packet, 1000).produced);
    // 2032 units past the start, beyond the 1600-unit duration, the end packet still reports 1600
    // rather than 2032.
    auto r = TelephoneEventSender::NextPacket(entry, packet, 1000 + 2032);  // 254 ms later
    ASSERT_TRUE(r.produced);
    EXPECT_TRUE(r.end);
    const uint8_t* payload = packet.buffer + 12;
    EXPECT_EQ(payload[2] << 8 | payload[3], 1600);
}
