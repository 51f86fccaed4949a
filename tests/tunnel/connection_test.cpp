/*
 * Tests ConnectionImpl, the tunnel's framed TCP connection, together with its DataBuffer.
 * RawPeerPair and AcceptedPair put one ConnectionImpl on a loopback socket with a plain socket at
 * the other end, so tests can write and read raw frames as the peer. The tests check the order of
 * frames and keep-alives on the wire, and that payloads which cannot be framed are refused. They
 * also check how a received stream of any piece sizes is cut into payloads ending in one
 * zero-length end marker, why a connection ended, and that a failed connect leaves no descriptor
 * open.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <netinet/tcp.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "LoopbackSockets.h"
#include "tunnel/conn/ConnectionImpl.h"
#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/wire/FrameReader.h"

using tunnel::ConnectionHolder;
using tunnel::ConnectionImpl;
using tunnel::DataBuffer;
using tunnel::MemBufferHolder;
using namespace tunneltest;

namespace {

// 30 seconds, the longest ReceiveUntilEnd waits for the end marker.
constexpr int kDeadlineMs = 30000;

// Wraps text in a new DataBuffer, the form that send takes.
MemBufferHolder Buffer(const std::string& text) {
    MemBufferHolder buffer(new DataBuffer());
    buffer->append(text.data(), static_cast<int32_t>(text.size()));
    return buffer;
}

std::string Text(const MemBufferHolder& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(buffer->size()));
}

// Our connection on one end of a loopback pair, a plain socket on the other.
struct RawPeerPair {
    // When a first buffer is given, its payload is the first frame the peer reads.
    explicit RawPeerPair(MemBufferHolder first = {}) {
        ours = ConnectionImpl::connect("127.0.0.1", listener.port(), first);
        peer = listener.Accept();
    }
    // Drops our connection before closing the raw socket, so our side's shutdown still has a peer
    // to send to.
    ~RawPeerPair() {
        ours.Reset();
        if (peer >= 0) ::close(peer);
    }
    LoopbackListener listener;
    ConnectionHolder ours;
    int peer = -1;
};

// The accepted side is ours, so the receiver's silence limit can be set.
struct AcceptedPair {
    // Defaults to tunnel::kPeerSilenceMs; tests pass a short limit to see a silent peer dropped.
    explicit AcceptedPair(int silenceMs = tunnel::kPeerSilenceMs) {
        peer = ConnectLoopback(listener.port());
        sockaddr_in from{};
        ours = ConnectionImpl::accept(listener.fd(), from, silenceMs);
    }
    ~AcceptedPair() {
        ours.Reset();
        if (peer >= 0) ::close(peer);
    }
    LoopbackListener listener;
    ConnectionHolder ours;
    int peer = -1;
};

// Received payloads up to and including the end marker (shown as "<end>").
std::vector<std::string> ReceiveUntilEnd(ConnectionImpl& connection) {
    std::vector<std::string> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls in 100 ms steps. An empty holder means nothing has arrived yet, and a buffer of
        // size 0 marks the end of the stream.
        MemBufferHolder buffer = connection.receive(100);
        if (buffer.IsEmpty()) continue;
        if (buffer->size() == 0) {
            got.push_back("<end>");
            break;
        }
        got.push_back(Text(buffer));
        // Each data buffer is handed back to the connection once it has been read.
        connection.recycle(buffer);
    }
    return got;
}

// Payloads of the sizes where cutting and batching go wrong: tiny ones, ones
// around the buffers' inline size, and the largest a frame carries.
std::vector<std::string> MixedPayloads(size_t count) {
    // 2048 is DataBuffer's inline capacity, as the buffer test checks, and 65535 is the largest
    // payload send accepts.
    static const size_t sizes[] = {1, 4, 196, 2047, 2048, 2049, 65535, 3, 700, 30000};
    std::vector<std::string> payloads;
    for (size_t i = 0; i < count; ++i) {
        // Bytes that differ with the frame and the position, so a frame cut
        // at the wrong place or out of order shows.
        std::string payload(sizes[i % std::size(sizes)], '\0');
        for (size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<char>(i * 131 + j * 7 + (j >> 8));
        // Four-byte payloads occur only when i ends in 1, since sizes[1] is 4. Setting the first
        // byte to i means none of them starts with 'L', so none equals "LAPK" and gets filtered
        // out as a keep-alive.
        payload[0] = static_cast<char>(i);  // no payload is a keep-alive
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// Counts the entries in /proc/self/fd. The count includes extra entries, such as the directory's
// own descriptor, but these are the same on every call, so two counts can be compared.
size_t OpenDescriptors() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (::readdir(dir)) ++count;
    ::closedir(dir);
    return count;
}

}  // namespace

TEST(TunnelMemBuffer, GrowsByTheNeededSizePlusItsCapacityAndClearsBackToInline) {
    DataBuffer buffer;
    std::string bytes(2000, 'a');
    buffer.append(bytes.data(), 2000);
    // 2000 bytes still fit in the inline 2048.
    EXPECT_EQ(buffer.capacity(), 2048);
    buffer.append(bytes.data(), 100);
    // Needing 2100 bytes, the buffer grows to the needed size plus its capacity: 2100 + 2048 =
    // 4148.
    EXPECT_EQ(buffer.capacity(), 4148);
    EXPECT_EQ(buffer.size(), 2100);
    // Writing "xyz" at offset 2098 overwrites the last two bytes and adds one, so the size becomes
    // 2101 and byte 2100 is 'z'.
    EXPECT_EQ(buffer.write(2098, "xyz", 3), 2100);
    EXPECT_EQ(buffer.size(), 2101);
    MemBufferHolder copy = buffer.clone();
    EXPECT_EQ(copy->size(), 2101);
    EXPECT_EQ(copy->data()[2100], 'z');
    // Clearing empties the buffer and returns it to the inline 2048.
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.capacity(), 2048);
}

TEST(TunnelConnection, TheFirstFrameGoesOutBeforeAnyKeepAliveAndIdleTimeIsFilledWithKeepAlives) {
    RawPeerPair pair(Buffer("YSMA-hello"));
    ASSERT_TRUE(pair.ours);
    // 14 bytes: a four-byte header followed by the ten-byte payload.
    EXPECT_EQ(ReadBytes(pair.peer, 14), Frame("YSMA-hello"));
    // Nothing queued: keep-alives, exactly these eight bytes each.
    const std::vector<uint8_t> keepAlive{0x04, 0x00, 0xFB, 0xFF, 0x4C, 0x41, 0x50, 0x4B};
    // With nothing queued, the connection fills idle time with keep-alives of eight bytes each,
    // and none of them came before the first frame.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadBytes(pair.peer, 8), keepAlive);
}

TEST(TunnelConnection, QueuedFramesStillGoOutInOrderWhenTheConnectionIsDestroyed) {
    RawPeerPair pair;
    ASSERT_TRUE(pair.ours);
    for (const char* text : {"Sip0-one", "Sip0-two", "Sip0-three"}) EXPECT_TRUE(pair.ours->send(Buffer(text)));
    // Resetting the holder sends whatever is queued, in order, before the close.
    pair.ours.Reset();
    EXPECT_EQ(ReadFramesUntilClose(pair.peer), (std::vector<std::string>{"Sip0-one", "Sip0-two", "Sip0-three"}));
}

TEST(TunnelConnection, PayloadsThatCannotBeFramedAreRefused) {
    RawPeerPair pair;
    ASSERT_TRUE(pair.ours);
    // An empty payload, a null holder and 65536 bytes are refused. 65535 bytes are accepted, and
    // that is the only frame that reaches the peer.
    EXPECT_FALSE(pair.ours->send(Buffer("")));
    EXPECT_FALSE(pair.ours->send(MemBufferHolder()));
    EXPECT_FALSE(pair.ours->send(Buffer(std::string(65536, 'x'))));
    EXPECT_TRUE(pair.ours->send(Buffer(std::string(65535, 'y'))));
    pair.ours.Reset();
    std::vector<std::string> frames = ReadFramesUntilClose(pair.peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 65535u);
}

TEST(TunnelConnection, ReceivedStreamsEndWithExactlyOneEndMarker) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> expected;
    };
    // Joins raw byte parts into one stream for the peer to write.
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Each case expects the payloads received before the point where the stream ends, then
    // "<end>". A keep-alive or an empty frame adds nothing to that list.
    const Case cases[] = {
        {"frames then close; a keep-alive is not handed on", join({Frame("Sip0-a"), Frame("LAPK"), Frame("RTP0-b")}),
         {"Sip0-a", "RTP0-b", "<end>"}},
        {"an empty frame delivers nothing", join({Frame("Sip0-a"), {0x00, 0x00, 0xFF, 0xFF}, Frame("Sip0-b")}),
         {"Sip0-a", "Sip0-b", "<end>"}},
        {"a corrupt header ends the stream", join({Frame("Sip0-a"), {0x04, 0x00, 0x00, 0x00}, Frame("Sip0-b")}),
         {"Sip0-a", "<end>"}},
        {"a frame cut short by the close", join({Frame("Sip0-a"), {0x10, 0x00, 0xEF, 0xFF, 'x'}}),
         {"Sip0-a", "<end>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AcceptedPair pair;
        ASSERT_TRUE(pair.ours);
        ASSERT_TRUE(WriteBytes(pair.peer, c.bytes));
        ::shutdown(pair.peer, SHUT_WR);
        EXPECT_EQ(ReceiveUntilEnd(*pair.ours), c.expected);
        // The end marker is handed out only once; after it, receive returns a null holder.
        EXPECT_TRUE(pair.ours->receive(50).IsNull());  // nothing after the end marker
    }
}

TEST(TunnelConnection, AStreamArrivingInAnyPiecesIsCutIntoWholeFrames) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.ours);
    // Turns off Nagle's algorithm on the peer, so small pieces leave as separate segments instead
    // of being joined.
    int on = 1;
    ::setsockopt(pair.peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::vector<std::string> payloads = MixedPayloads(240);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < payloads.size(); ++i) {
        std::vector<uint8_t> frame = Frame(payloads[i]);
        stream.insert(stream.end(), frame.begin(), frame.end());
        // Starting at i = 0, an empty frame follows every seventh payload, and it must deliver
        // nothing.
        if (i % 7 == 0) stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});  // empty: delivers nothing
    }
    // Pieces from one byte (a header split anywhere) to several frames, with
    // pauses so that reads end inside headers and payloads.
    std::thread writer([&] {
        // The seed is fixed, so the piece sizes repeat from run to run.
        std::mt19937 rng(11);
        for (size_t at = 0, piece = 0; at < stream.size(); ++piece) {
            // Every third piece is 1 to 5 bytes, small enough to split a header; the others are 1
            // to 9000 bytes and can span several frames.
            size_t take = std::min(stream.size() - at, piece % 3 == 0 ? 1 + rng() % 5 : 1 + rng() % 9000);
            if (::send(pair.peer, stream.data() + at, take, MSG_NOSIGNAL) <= 0) break;
            at += take;
            if (piece % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::shutdown(pair.peer, SHUT_WR);
    });
    std::vector<std::string> expected = payloads;
    expected.push_back("<end>");
    EXPECT_EQ(ReceiveUntilEnd(*pair.ours), expected);
    writer.join();
}

TEST(TunnelConnection, FramesSentInBurstsReachThePeerWholeAndInOrder) {
    RawPeerPair pair;
    ASSERT_TRUE(pair.ours);
    std::vector<uint8_t> received;
    // Reads in 64 KiB chunks until one comes back short.
    std::thread reader([&] {
        for (;;) {
            std::vector<uint8_t> chunk = ReadBytes(pair.peer, 65536);
            received.insert(received.end(), chunk.begin(), chunk.end());
            if (chunk.size() < 65536) return;  // closed (or stalled past the deadline)
        }
    });
    const std::vector<std::string> payloads = MixedPayloads(200);
    for (const std::string& payload : payloads) {
        // Takes each buffer from the connection itself rather than building a new DataBuffer.
        MemBufferHolder buffer = pair.ours->getFreeBuffer();
        buffer->append(payload.data(), static_cast<int32_t>(payload.size()));
        ASSERT_TRUE(pair.ours->send(buffer));
    }
    pair.ours.Reset();  // sends what is queued, then closes
    reader.join();

    tunnel::wire::FrameReader frames;  // checks every header's complement too
    // Feed must consume every byte, and the stream must be unbroken and end on a frame boundary,
    // so no frame was cut or interleaved.
    EXPECT_EQ(frames.Feed(received.data(), received.size()), received.size());
    EXPECT_FALSE(frames.Broken());
    EXPECT_TRUE(frames.AtFrameBoundary());
    std::vector<std::string> got;
    for (std::vector<uint8_t> payload; frames.Next(payload);) {
        std::string text(payload.begin(), payload.end());
        // Keep-alives are dropped, and what remains must be exactly the payloads, in order.
        if (text != "LAPK") got.push_back(std::move(text));
    }
    EXPECT_EQ(got, payloads);
}

TEST(TunnelConnection, ASilentPeerIsTakenForGoneAndTheConnectionIsClosedBothWays) {
    // A 300 ms silence limit, while the raw peer never sends anything.
    AcceptedPair pair(300);
    ASSERT_TRUE(pair.ours);
    // An accepted connection sends nothing until this call, as
    // AnAcceptedConnectionSendsNothingUntilItsHelloIsAccepted shows.
    pair.ours->startKeepAlives();
    EXPECT_EQ(ReceiveUntilEnd(*pair.ours), std::vector<std::string>{"<end>"});
    // Silent rather than Closed: the silence limit ended the connection, not the peer.
    EXPECT_EQ(pair.ours->endReason(), tunnel::ConnectionEnd::Silent);
    // Declared dead while still held: no more keep-alives, and the peer sees the end.
    EXPECT_TRUE(ClosedWithin(pair.peer, std::chrono::milliseconds(kDeadlineMs)));
}

TEST(TunnelConnection, AnAcceptedConnectionSendsNothingUntilItsHelloIsAccepted) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.ours);
    // The peer reads no byte within 300 ms.
    EXPECT_TRUE(ReadBytes(pair.peer, 1, 300).empty()) << "no keep-alive before the hello is accepted";
    pair.ours->startKeepAlives();
    const std::vector<uint8_t> keepAlive{0x04, 0x00, 0xFB, 0xFF, 0x4C, 0x41, 0x50, 0x4B};
    EXPECT_EQ(ReadBytes(pair.peer, 8), keepAlive);
}

TEST(TunnelConnection, ThePeersCloseIsToldFromSilence) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.ours);
    ::shutdown(pair.peer, SHUT_WR);
    EXPECT_EQ(ReceiveUntilEnd(*pair.ours), std::vector<std::string>{"<end>"});
    // Closed: the peer's shutdown ended the stream, not the silence limit.
    EXPECT_EQ(pair.ours->endReason(), tunnel::ConnectionEnd::Closed);
}

TEST(TunnelConnection, APeerThatStopsReadingIsDisconnectedNotBufferedForever) {
    AcceptedPair pair;
    ASSERT_TRUE(pair.ours);
    // The peer keeps sending keep-alives but never reads what we send.
    std::atomic<bool> done{false};
    // The peer writes a keep-alive every 40 ms, so the silence limit never ends the connection;
    // only the unread data can.
    std::thread peerAlive([&] {
        while (!done) {
            WriteBytes(pair.peer, Frame("LAPK"));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    std::string payload(2000, 'r');
    bool refused = false;
    // Up to 200000 payloads of 2000 bytes each; send must start refusing before that, once the
    // unread data backs up.
    for (int i = 0; i < 200000 && !refused; ++i) refused = !pair.ours->send(Buffer(payload));
    EXPECT_TRUE(refused);
    // After the refusal the connection ends, and the receive side sees the end marker.
    std::vector<std::string> got = ReceiveUntilEnd(*pair.ours);
    EXPECT_EQ(got.back(), "<end>");
    done = true;
    peerAlive.join();
}

TEST(TunnelConnection, TwoConnectionsCarryFramesBothWays) {
    LoopbackListener listener;
    ConnectionHolder outbound = ConnectionImpl::connect("127.0.0.1", listener.port(), Buffer("YSMA-first"));
    sockaddr_in from{};
    ConnectionHolder inbound = ConnectionImpl::accept(listener.fd(), from);
    ASSERT_TRUE(outbound && inbound);
    // accept fills from with the peer's address, here 127.0.0.1.
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Returns the first data payload within 300 polls of 100 ms, or "(nothing)".
    auto nextData = [](ConnectionImpl& connection) {
        for (int i = 0; i < 300; ++i) {
            MemBufferHolder buffer = connection.receive(100);
            if (buffer.IsEmpty()) continue;
            std::string text = Text(buffer);
            connection.recycle(buffer);
            return text;
        }
        return std::string("(nothing)");
    };
    // The buffer given to connect arrives as inbound's first payload.
    EXPECT_EQ(nextData(*inbound), "YSMA-first");
    MemBufferHolder reply = inbound->getFreeBuffer();
    reply->append("Sip0-reply", 10);
    EXPECT_TRUE(inbound->send(reply));
    EXPECT_EQ(nextData(*outbound), "Sip0-reply");
    // Dropping the outbound end ends the inbound stream; whatever came before it, the last item is
    // the end marker.
    outbound.Reset();
    std::vector<std::string> rest = ReceiveUntilEnd(*inbound);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "<end>");
}

TEST(TunnelConnection, AFailedConnectLeavesNoSocketOpen) {
    uint16_t closedPort;
    {
        // The listener closes at the end of this block, so nothing listens on its port afterwards.
        LoopbackListener listener;
        closedPort = listener.port();
    }
    size_t before = OpenDescriptors();
    // The connect fails and the descriptor count stays the same, so its socket was closed.
    EXPECT_FALSE(ConnectionImpl::connect("127.0.0.1", closedPort));
    EXPECT_EQ(OpenDescriptors(), before);
}
