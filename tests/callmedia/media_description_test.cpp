/*
 * Checks MediaDescription alone: what a new local description holds, how its version rises and
 * stops at the top of its range, and that a copy's codec and telephone-event formats change apart
 * from the original's.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/media/CallMedia.h"
#include "engine/media/MediaDescription.h"

TEST(MediaDescription, NewLocalMediaHasRandomIdsTheSessionNameAndNoTelephoneEvent) {
    std::set<uint32_t> ids;
    // Fifty draws must give more than 45 distinct ids, which allows a few collisions while still
    // failing a fixed or barely varying source.
    for (int i = 0; i < 50; ++i) {
        MediaDescription media = MediaDescription::NewLocal();
        EXPECT_GT(media.sessionId, 0u);
        EXPECT_LE(media.sessionId, 0x7fffffffu) << "leaves room for the version to grow";
        EXPECT_LE(media.sessionVersion, 0x7fffffffu);
        ids.insert(media.sessionId);
        EXPECT_EQ(media.sessionName, "tevraVCE Audio Call");
        EXPECT_TRUE(media.codecs.empty());
        EXPECT_EQ(media.TelephoneEventPayload(), -1);
        EXPECT_EQ(media.localPort, 0);
    }
    EXPECT_GT(ids.size(), 45u) << "ids come from a random source";
}

TEST(MediaDescription, VersionRisesAndNeverWraps) {
    MediaDescription media;
    media.sessionVersion = 41;
    media.NextVersion();
    EXPECT_EQ(media.sessionVersion, 42u);
    // At UINT32_MAX, NextVersion leaves the value as it is rather than wrapping to zero.
    media.sessionVersion = UINT32_MAX;
    media.NextVersion();
    EXPECT_EQ(media.sessionVersion, UINT32_MAX);
}

TEST(MediaDescription, CopiesOwnTheirParameterLists) {
    MediaDescription a;
    a.codecs.push_back(MakeCodecFormat("PCMU", 0, 8000, ""));
    a.telephoneEvent = MakeTelephoneEventFormat(101);
    MediaDescription b = a;
    // Only the copy b is changed, so a still holding payloads 0 and 101 shows the two share no
    // parameter list.
    b.codecs[0].SetInt32(kFormatPayload, 96);
    b.telephoneEvent.SetInt32(kFormatPayload, 100);
    EXPECT_EQ(a.codecs[0].GetInt32(kFormatPayload), 0);
    EXPECT_EQ(a.TelephoneEventPayload(), 101);
    EXPECT_STREQ(a.telephoneEvent.GetString(kFormatFmtp), "0-15");
    EXPECT_STREQ(a.telephoneEvent.GetString(kFormatName), "telephone-event");
}
