// What a stack remembers of where each request came in, with the SIP
// library's own agent receiving real datagrams on loopback: the record a
// request's answers go back by, kept from a stranger who names the same
// request from elsewhere, and bounded however many requests arrive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/nta.h>
#include <sofia-sip/nta_tport.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "tunnel/sip/RequestArrivals.h"

namespace {

using tunnel::RequestArrivals;

struct Agent {
    explicit Agent(size_t most) : arrivals(std::chrono::seconds(300), most) {
        static std::once_flag init;
        std::call_once(init, [] { su_init(); });
        root = su_root_create(nullptr);
        agent = nta_agent_create(root, URL_STRING_MAKE("sip:127.0.0.1:*"), &Agent::OnMessage,
                                 reinterpret_cast<nta_agent_magic_t*>(this), NTATAG_UA(0), TAG_END());
        if (agent)
            if (const tp_name_t* name = tport_name(tport_primaries(nta_agent_tports(agent))))
                port = static_cast<uint16_t>(std::atoi(name->tpn_port));
    }
    ~Agent() {
        if (last) msg_destroy(last);
        arrivals.clear();
        if (agent) nta_agent_destroy(agent);
        if (root) su_root_destroy(root);
    }
    static int OnMessage(nta_agent_magic_t* magic, nta_agent_t* agent, msg_t* msg, sip_t*) {
        auto* self = reinterpret_cast<Agent*>(magic);
        self->arrivals.remember(agent, msg, self->now);
        if (self->last) msg_destroy(self->last);
        self->last = msg;
        ++self->received;
        return 0;
    }
    // Sends a request from a UDP socket on `from` and waits until the agent has it.
    bool Deliver(const std::string& from, const std::string& callId) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{}, to{};
        local.sin_family = to.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(port);
        const std::string text = "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-" +
                                 callId + "\r\nMax-Forwards: 70\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:x@127.0.0.1>\r\n"
                                 "Call-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        const int before = received;
        const bool sent = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                          ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                              static_cast<ssize_t>(text.size());
        ::close(fd);
        for (int step = 0; sent && received == before && step < 100; ++step) su_root_step(root, 20);
        return received > before;
    }

    su_root_t* root = nullptr;
    nta_agent_t* agent = nullptr;
    uint16_t port = 0;
    RequestArrivals arrivals;
    RequestArrivals::Clock::time_point now = RequestArrivals::Clock::now();
    msg_t* last = nullptr;  // the latest request, for find
    int received = 0;
};

TEST(RequestArrivals, ARequestIsAnsweredWhereItCameFromAndAStrangerNamingItFromElsewhereChangesNothing) {
    Agent agent(16);
    ASSERT_TRUE(agent.agent);
    ASSERT_TRUE(agent.Deliver("127.0.0.1", "call1"));
    msg_t* first = msg_ref_create(agent.last);
    const RequestArrivals::Arrival* arrival = agent.arrivals.find(first);
    ASSERT_NE(arrival, nullptr);
    EXPECT_EQ(arrival->host, "127.0.0.1");  // where it came from, not the Via's sent-by port
    EXPECT_NE(arrival->port, 5999);
    EXPECT_EQ(arrival->sentByPort, "5999");
    EXPECT_EQ(arrival->agent, agent.agent);

    // The same request from another address: the first record stays.
    ASSERT_TRUE(agent.Deliver("127.0.0.2", "call1"));
    arrival = agent.arrivals.find(first);
    ASSERT_NE(arrival, nullptr);
    EXPECT_EQ(arrival->host, "127.0.0.1");
    EXPECT_EQ(agent.arrivals.size(), 1u);

    // A final answer leaves it a retransmission window, no more.
    const std::string text =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-call1\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\n"
        "To: <sip:x@127.0.0.1>;tag=2\r\nCall-ID: call1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    std::unique_ptr<msg_t, void (*)(msg_t*)> answer(
        msg_make(sip_default_mclass(), 0, text.data(), static_cast<isize_t>(text.size())), msg_destroy);
    ASSERT_TRUE(answer);
    agent.arrivals.answered(answer.get(), agent.now);
    agent.arrivals.sweep(agent.now + std::chrono::seconds(31));
    EXPECT_NE(agent.arrivals.find(first), nullptr);
    agent.arrivals.sweep(agent.now + std::chrono::seconds(33));
    EXPECT_EQ(agent.arrivals.find(first), nullptr);
    msg_destroy(first);
}

TEST(RequestArrivals, ASprayOfRequestsKeepsNoMoreRecordsThanTheBoundAndTheLatestStay) {
    constexpr size_t kMost = 8;
    Agent agent(kMost);
    ASSERT_TRUE(agent.agent);
    for (int i = 0; i < 40; ++i) {
        agent.now += std::chrono::milliseconds(10);
        ASSERT_TRUE(agent.Deliver("127.0.0.1", "spray" + std::to_string(i)));
        EXPECT_LE(agent.arrivals.size(), kMost);
    }
    EXPECT_EQ(agent.arrivals.size(), kMost);
    EXPECT_NE(agent.arrivals.find(agent.last), nullptr);
    // A non-INVITE's record goes once its answers can no longer come.
    agent.arrivals.sweep(agent.now + std::chrono::seconds(65));
    EXPECT_EQ(agent.arrivals.size(), 0u);
}

}  // namespace
