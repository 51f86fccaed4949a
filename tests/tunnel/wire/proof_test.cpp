// The hello's password proof: the scrambled words, the keyed proof value,
// and what the accepting end lets through.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"
#include "tunnel/wire/ProofScramble.h"
#include "tunnel/wire/ReplayCache.h"

using namespace tunnel::wire;

namespace {

TEST(ProofScramble, EveryNoiseAndVariantGivesTheValueBack) {
    for (uint32_t value : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x12345678u, 0xDEADBEEFu})
        for (int noise : {0, 255, 0x5A, 1})
            for (int variant = 0; variant < 8; ++variant) {
                ProofWords w = scramblePasswordHash(value, static_cast<uint8_t>(noise), static_cast<uint8_t>(variant));
                EXPECT_EQ(unscramblePasswordHash(w), value) << value << " " << noise << " " << variant;
            }
}

TEST(ProofScramble, WordsVaryFromDrawToDraw) {
    ProofWords first = scramblePasswordHash(0x12345678u);
    int same = 0;
    for (int i = 0; i < 16; ++i) {
        ProofWords next = scramblePasswordHash(0x12345678u);
        EXPECT_EQ(unscramblePasswordHash(next), 0x12345678u);
        same += next == first;
    }
    EXPECT_LT(same, 4);  // 2048 word pairs per value; a few repeats at most
}

// A single flipped bit anywhere never yields the original value: the
// structure checks or the bit counts catch it, or the value changes (which
// the keyed check then refuses).
TEST(ProofScramble, NoSingleBitFlipGivesTheSameValue) {
    std::mt19937 rng(99);
    int refused = 0;
    for (int round = 0; round < 64; ++round) {
        const uint32_t value = rng();
        const ProofWords w = scramblePasswordHash(value, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
        for (int p = 0; p < 64; ++p) {
            ProofWords flipped = w;
            flipped[p / 32] ^= 1u << (p % 32);
            std::optional<uint32_t> back = unscramblePasswordHash(flipped);
            EXPECT_NE(back, value) << "position " << p;
            refused += !back.has_value();
        }
    }
    // Only a flip among the high check bits can pass the structure checks.
    EXPECT_GT(refused, 64 * 58);
}

TEST(ProofScramble, MarkersAndAlwaysClearPositionsAreChecked) {
    const ProofWords w = scramblePasswordHash(0xCAFEF00Du, 0x3C, 5);
    int setPositions = std::popcount(w[0]) + std::popcount(w[1]);
    EXPECT_FALSE(unscramblePasswordHash(ProofWords{0, 0}));
    EXPECT_FALSE(unscramblePasswordHash(ProofWords{0xFFFFFFFFu, 0xFFFFFFFFu}));
    // Clearing every set bit one at a time: each is load-bearing somewhere.
    int stillValid = 0;
    for (int p = 0; p < 64; ++p) {
        if (!((w[p / 32] >> (p % 32)) & 1u)) continue;
        ProofWords cleared = w;
        cleared[p / 32] &= ~(1u << (p % 32));
        stillValid += unscramblePasswordHash(cleared) == 0xCAFEF00Du;
    }
    EXPECT_GT(setPositions, 4);
    EXPECT_EQ(stillValid, 0);
}

constexpr int64_t kNow = 1797120000;  // a fixed clock for the checks below

TEST(HelloProof, TwoHellosOfOneBridgeDifferAndBothPass) {
    auto a = MakeHello(77, "east", "s3cret", kNow);
    auto b = MakeHello(77, "east", "s3cret", kNow);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->proof, b->proof);
    EXPECT_EQ(a->reserved, 0u);
    HelloVerifier verifier;
    EXPECT_EQ(verifier.Check(*a, "s3cret", kNow), ProofCheck::Accepted);
    EXPECT_EQ(verifier.Check(*b, "s3cret", kNow), ProofCheck::Accepted);
}

TEST(HelloProof, ProofSurvivesTheWireAndALongName) {
    auto hello = MakeHello(5, std::string(300, 'x'), "pw", kNow);
    ASSERT_TRUE(hello);
    std::vector<uint8_t> bytes = EncodeHello(*hello);
    auto read = ParseHello(bytes.data(), bytes.size());
    ASSERT_TRUE(read);
    HelloVerifier verifier;
    EXPECT_EQ(verifier.Check(*read, "pw", kNow + 2), ProofCheck::Accepted);
}

struct VerifyCase {
    const char* name;
    std::function<void(Hello&)> change;  // what happens to the hello on its way
    const char* password;               // the accepting bridge's
    int64_t now;
    ProofCheck expected;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

std::vector<VerifyCase> VerifyCases() {
    auto none = [](Hello&) {};
    return {
        {"Accepted", none, "s3cret", kNow, ProofCheck::Accepted},
        {"WrongPassword", none, "S3cret", kNow, ProofCheck::WrongProof},
        {"EmptyPasswordAtTheAcceptor", none, "", kNow, ProofCheck::EmptyPassword},
        {"OtherId", [](Hello& h) { h.id = 78; }, "s3cret", kNow, ProofCheck::WrongProof},
        {"OtherName", [](Hello& h) { h.name = "west"; }, "s3cret", kNow, ProofCheck::WrongProof},
        {"OtherNonce", [](Hello& h) { h.nonce ^= 1; }, "s3cret", kNow, ProofCheck::WrongProof},
        {"TimeMovedForward", [](Hello& h) { h.proofTime += 10; }, "s3cret", kNow, ProofCheck::WrongProof},
        {"ProofWordsSwapped", [](Hello& h) { std::swap(h.proof[0], h.proof[1]); }, "s3cret", kNow,
         ProofCheck::WrongProof},
        {"EdgeOfTheWindowLate", none, "s3cret", kNow + 300, ProofCheck::Accepted},
        {"EdgeOfTheWindowEarly", none, "s3cret", kNow - 300, ProofCheck::Accepted},
        {"Stale", none, "s3cret", kNow + 301, ProofCheck::OutsideWindow},
        {"FromTheFuture", none, "s3cret", kNow - 301, ProofCheck::OutsideWindow},
        {"AYearLater", none, "s3cret", kNow + 365 * 86400, ProofCheck::OutsideWindow},
    };
}

class HelloVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(HelloVerify, Decides) {
    const VerifyCase& c = GetParam();
    auto hello = MakeHello(77, "east", "s3cret", kNow);
    ASSERT_TRUE(hello);
    c.change(*hello);
    HelloVerifier verifier(300);
    EXPECT_EQ(verifier.Check(*hello, c.password, c.now), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HelloVerify, ::testing::ValuesIn(VerifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelloProof, ReplayedHelloIsRefusedEvenLater) {
    auto hello = MakeHello(77, "east", "s3cret", kNow);
    ASSERT_TRUE(hello);
    HelloVerifier verifier(300);
    EXPECT_EQ(verifier.Check(*hello, "s3cret", kNow), ProofCheck::Accepted);
    EXPECT_EQ(verifier.Check(*hello, "s3cret", kNow), ProofCheck::Replayed);
    EXPECT_EQ(verifier.Check(*hello, "s3cret", kNow + 300), ProofCheck::Replayed);
    EXPECT_EQ(verifier.Check(*hello, "s3cret", kNow + 301), ProofCheck::OutsideWindow);
    // A refused proof does not use up a nonce.
    auto other = MakeHello(77, "east", "s3cret", kNow);
    ASSERT_TRUE(other);
    EXPECT_EQ(verifier.Check(*other, "wrong", kNow), ProofCheck::WrongProof);
    EXPECT_EQ(verifier.Check(*other, "s3cret", kNow), ProofCheck::Accepted);
}

TEST(HelloProof, ClockNearTheWrapOfTheThirtyTwoBitTime) {
    const int64_t wrap = int64_t{1} << 32;
    for (int64_t sent : {wrap - 5, wrap, wrap + 5}) {
        auto hello = MakeHello(1, "a", "pw", sent);
        ASSERT_TRUE(hello);
        HelloVerifier verifier(300);
        EXPECT_EQ(verifier.Check(*hello, "pw", sent + 10), ProofCheck::Accepted) << sent;
        EXPECT_EQ(verifier.Check(*hello, "pw", sent + 10), ProofCheck::Replayed) << sent;
    }
}

TEST(HelloProof, EmptyPasswordMakesNoHello) { EXPECT_FALSE(MakeHello(77, "east", "", kNow)); }

// Offices of one far bridge share its name, ID and password; each tells
// itself apart by an instance its hellos carry in the nonce, which the proof
// covers, while the layout stays as every peer reads it.
TEST(HelloProof, AnInstanceTravelsInTheProvedNonceAndCannotBeChangedOnTheWay) {
    auto hello = MakeHello(77, "east", "s3cret", kNow, 0xC0FFEE01u);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->nonce >> 32, 0xC0FFEE01u);
    EXPECT_EQ(hello->reserved, 0xC0FFEE01u);
    auto read = ParseHello(EncodeHello(*hello).data(), EncodeHello(*hello).size());
    ASSERT_TRUE(read);
    EXPECT_EQ(HelloInstance(*read), 0xC0FFEE01u);
    HelloVerifier verifier(300);
    EXPECT_EQ(verifier.Check(*read, "s3cret", kNow), ProofCheck::Accepted);

    // Changed on the way: a reserved word of another instance no longer
    // matches the nonce (no instance at all), and another nonce breaks the proof.
    Hello reserved = *hello;
    reserved.reserved = 0xBADBAD01u;
    EXPECT_EQ(HelloInstance(reserved), 0u);
    Hello both = *hello;
    both.reserved = 0xBADBAD01u;
    both.nonce = (uint64_t{0xBADBAD01u} << 32) | (hello->nonce & 0xFFFFFFFFu);
    EXPECT_EQ(HelloInstance(both), 0xBADBAD01u);
    EXPECT_EQ(HelloVerifier(300).Check(both, "s3cret", kNow), ProofCheck::WrongProof);

    // A hello without one, as every peer sent before, proves none.
    auto plain = MakeHello(77, "east", "s3cret", kNow);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->reserved, 0u);
    EXPECT_EQ(HelloInstance(*plain), 0u);
    // Two hellos of one instance in the same second still differ.
    auto again = MakeHello(77, "east", "s3cret", kNow, 0xC0FFEE01u);
    ASSERT_TRUE(again);
    EXPECT_NE(again->nonce, hello->nonce);
}

TEST(ReplayCache, StaysBoundedAndNeverForgetsIntoAReplay) {
    ReplayCache cache(4, 300);
    for (uint64_t n = 1; n <= 4; ++n) EXPECT_TRUE(cache.Admit(kNow + static_cast<int64_t>(n), n, kNow));
    EXPECT_TRUE(cache.Admit(kNow + 10, 5, kNow));  // full: the oldest (time +1) makes room
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_FALSE(cache.Admit(kNow + 1, 1, kNow));  // the dropped one cannot come back
    EXPECT_FALSE(cache.Admit(kNow + 1, 6, kNow));  // nor anything as old
    EXPECT_FALSE(cache.Admit(kNow + 2, 2, kNow));  // still held
    EXPECT_TRUE(cache.Admit(kNow + 11, 7, kNow));
    EXPECT_EQ(cache.Size(), 4u);
    // Past their lifetime entries leave without raising the floor.
    EXPECT_TRUE(cache.Admit(kNow + 400, 8, kNow + 400));
    EXPECT_EQ(cache.Size(), 1u);
}

}  // namespace
