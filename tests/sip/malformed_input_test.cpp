// Hostile input: malformed datagrams at the SIP port never take the process
// down, and the parsers above the library survive a corpus and its mutations.
#include <dirent.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RawPeer.h"
#include "SipParseFuzz.h"
#include "SipTestPeers.h"
#include "engine/sip/Stack.h"

namespace {

// Tests how the SIP layer handles malformed input. Corpus reads every file in the scenario corpus
// directory whose name does not start with a dot; a missing directory gives an empty list.
// HostileDatagrams adds truncated corpus files and hand-built oddities. The first test floods a
// live stack with these and then requires it to answer OPTIONS with 200. The second test feeds the
// corpus, the hostile set and 20000 random mutations to SipParseFuzzOne, passing if nothing
// crashes. Both random generators use fixed seeds, so the inputs repeat from run to run.
std::vector<std::string> Corpus() {
    std::vector<std::string> files;
    std::string dir = siptest::ScenarioDir() + "/corpus";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            files.push_back(siptest::ReadFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    return files;
}

// The three %d fields take the peer port, then the probe number twice, for the branch and the
// Call-ID.
const char* kOptions =
    "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKalive%d\r\n"
    "From: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\nCall-ID: alive%d\r\nCSeq: 1 OPTIONS\r\n"
    "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";

std::vector<std::string> HostileDatagrams() {
    std::vector<std::string> out;
    for (const std::string& c : Corpus()) {
        // Each file is cut at 1 byte, 10 bytes, half and all but three. substr clamps its count,
        // so a short file also yields itself whole.
        for (size_t cut : {size_t(1), size_t(10), c.size() / 2, c.size() - 3}) out.push_back(c.substr(0, cut));
    }
    std::mt19937 rng(7);
    // 1200 bytes from the seed-7 generator.
    std::string binary(1200, '\0');
    for (auto& ch : binary) ch = static_cast<char>(rng());
    out.push_back(binary);
    out.push_back(std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + std::string(12, 'x'));  // STUN request
    out.push_back(std::string("\x01\x01\x00\x00\x21\x12\xa4\x42", 8) + std::string(12, 'y'));  // STUN answer
    // One header of 60000 bytes, close to the largest UDP payload.
    std::string big = "INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKbig\r\n"
                      "X-Big: " + std::string(60000, 'A') + "\r\nContent-Length: 0\r\n\r\n";
    out.push_back(big);
    std::string vias = "INVITE sip:a@127.0.0.1 SIP/2.0\r\n";
    // Two thousand Via headers in one request.
    for (int i = 0; i < 2000; ++i) vias += "Via: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bK" + std::to_string(i) + "\r\n";
    out.push_back(vias + "Content-Length: 0\r\n\r\n");
    // The Content-Length claims far more than the three-byte body.
    out.push_back("INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKcl\r\n"
                  "From: <sip:x@y>;tag=1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: cl\r\nCSeq: 1 INVITE\r\n"
                  "Content-Length: 99999999\r\n\r\nv=0");
    // A Replaces header whose fields are empty.
    out.push_back("INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKrp\r\n"
                  "From: <sip:x@y>;tag=1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: rp\r\nCSeq: 1 INVITE\r\n"
                  "Replaces: ;;;to-tag=\r\nContent-Length: 0\r\n\r\n");
    // A bare response with no From, To or Call-ID.
    out.push_back("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKnone\r\nCSeq: 1 INVITE\r\n\r\n");
    // The explicit length keeps the embedded NUL and the bytes after it.
    out.push_back(std::string("REGISTER sip:\0a SIP/2.0\r\n\r\n", 26));
    out.push_back("\r\n\r\n");
    return out;
}

TEST(MalformedInput, DatagramsAtTheSipPortLeaveTheStackAnswering) {
    int port = siptest::FreePort();
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", port, false));
    siptest::RawPeer peer;
    int n = 0;
    // The whole set is sent without waiting for any answer.
    for (const std::string& d : HostileDatagrams()) peer.Send(d, port);
    // Every request after the flood still gets its answer.
    for (int i = 0; i < 3; ++i, ++n) {
        char buf[512];
        snprintf(buf, sizeof buf, kOptions, peer.Port(), n, n);
        peer.Send(buf, port);
        std::string answer;
        EXPECT_TRUE(peer.WaitResponse(200, "alive" + std::to_string(n), answer, 10000));
    }
    EXPECT_TRUE(Stack::Instance()->IsRunning());
    Stack::Shutdown();
}

TEST(MalformedInput, ParsersSurviveTheCorpusAndItsMutations) {
    std::vector<std::string> corpus = Corpus();
    ASSERT_FALSE(corpus.empty());
    for (const std::string& c : corpus) SipParseFuzzOne(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    for (const std::string& d : HostileDatagrams()) SipParseFuzzOne(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    std::mt19937 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        // Each round applies 1 to 8 edits to a random corpus file. An edit replaces one byte,
        // erases up to 16, inserts a run of up to 64 copies of one random byte, or truncates at
        // the chosen point. Edits stop once the string is empty.
        std::string m = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !m.empty(); ++e) {
            size_t at = rng() % m.size();
            switch (rng() % 4) {
            case 0: m[at] = static_cast<char>(rng()); break;
            case 1: m.erase(at, 1 + rng() % 16); break;
            case 2: m.insert(at, std::string(1 + rng() % 64, static_cast<char>(rng()))); break;
            default: m = m.substr(0, at); break;
            }
        }
        SipParseFuzzOne(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
}

}  // namespace
