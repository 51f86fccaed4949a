#pragma once
// Accepted connections whose first frame, the hello, is still due. Their
// owner's thread reads them as their bytes arrive; they have no thread or
// buffer pool of their own, so a peer that connects and says nothing costs
// one descriptor and a few hundred bytes until its time is up. When the room is
// full, the longest waiting connection of the address that holds the most
// makes way, so a flood of silent connections, from one address or many,
// never shuts out a peer whose hello follows its connect at once.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "tunnel/wire/Frame.h"
#include "tunnel/wire/Hello.h"

namespace tunnel {

class HelloGate {
public:
    // The largest first frame a peer sends: a hello with the longest name.
    static constexpr size_t kMaxHelloPayload = wire::kHelloNameOffset + wire::kMaxHelloName + 1;

    // A connection whose first frame has arrived whole; the socket is the
    // taker's now, with nothing read past that frame.
    struct Arrival {
        int socket = -1;
        sockaddr_in peer{};
        std::vector<uint8_t> payload;
    };

    // At most `maxPending` connections wait, at most `maxPerAddress` of them
    // from one address, each `patienceMs` from its accept at the most.
    HelloGate(size_t maxPending, size_t maxPerAddress, int patienceMs);
    // Closes every connection still waiting.
    ~HelloGate();
    HelloGate(const HelloGate&) = delete;
    HelloGate& operator=(const HelloGate&) = delete;

    // Takes an accepted socket, making room first, and reads what it already
    // brought. False when the gate could not watch it (it is closed then).
    bool add(int socket, const sockaddr_in& peer, uint64_t nowMs);
    // Reads every waiting connection that has bytes, then closes those that
    // closed, broke the framing, sent a first frame no hello can be, or ran
    // out of time.
    void service(uint64_t nowMs);
    // The connections whose first frame arrived since the last call.
    std::vector<Arrival> takeArrivals();

    // A descriptor that is readable while some waiting connection has bytes.
    int readyDescriptor() const { return epoll_; }
    // Milliseconds until the oldest connection's time is up (-1: none waits).
    int msUntilNextDeadline(uint64_t nowMs) const;
    size_t pending() const { return waiting_.size(); }

private:
    struct Waiting {
        int socket;
        sockaddr_in peer;
        uint64_t deadlineMs;
        uint8_t header[wire::kFrameHeaderSize];
        size_t headerHave = 0;
        std::vector<uint8_t> payload;  // sized once the header is read
        size_t payloadHave = 0;
    };
    using Entry = std::list<Waiting>::iterator;
    enum class Read { More, Whole, Failed };

    // Reads what is waiting without ever reading past the first frame.
    static Read readFrom(Waiting& waiting);
    void makeRoomFor(in_addr_t address);
    void drop(Entry entry);
    // Reads one connection; moves it to the arrivals or drops it as it turns out.
    void readOne(Entry entry);

    const size_t maxPending_;
    const size_t maxPerAddress_;
    const int patienceMs_;
    int epoll_ = -1;
    std::list<Waiting> waiting_;  // oldest first
    std::unordered_map<int, Entry> bySocket_;
    std::unordered_map<in_addr_t, size_t> perAddress_;
    std::vector<Arrival> arrivals_;
};

}  // namespace tunnel
