// Hostile bytes in what the tunnel services read of SIP messages: session
// descriptions of offers, answers, re-offers and ACKs, a presence document,
// and headers, from the office's phone into the near service and from the
// phone system into the far service. Every request is answered (refused
// where the services cannot read what they must, passed on where they need
// not read it), and both services still answer afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "BridgeService.h"
#include "HostileSdp.h"
#include "PartiesThroughAPair.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"

namespace {

using tunneltest::Body;
using tunneltest::BridgeService;
using tunneltest::HostileOffers;
using tunneltest::Join;
using tunneltest::kOfferLines;
using tunneltest::kRlo;
using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;

class HostileBodies : public tunneltest::PartiesThroughAPair {
protected:
    // The caller's final answer to a request (100s skipped), while the callee
    // answers with `calleeStatus` (and `calleeSdp`) whatever reaches it.
    std::optional<SiteSipParty::Received> Exchange(const Direction& d, const std::string& request,
                                                   const std::string& callId, int calleeStatus = 486,
                                                   const std::string& calleeSdp = "") {
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), request);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (auto got = d.callee->Receive(20); got && HeaderOf(got->text, "Call-ID") == callId &&
                                                  got->text.rfind("SIP/2.0", 0) != 0 && got->text.rfind("ACK", 0) != 0)
                d.callee->Answer(*got, calleeStatus, calleeStatus == 200 ? "OK" : "Busy Here", calleeSdp);
            if (auto got = d.caller->Receive(20); got && HeaderOf(got->text, "Call-ID") == callId &&
                                                  got->text.rfind("SIP/2.0 1", 0) != 0)
                return got;
        }
        return std::nullopt;
    }

    // An OPTIONS without hops left is answered by the service itself.
    bool Answers(const BridgeService& service, const std::string& callId) {
        const std::string request = phone_.Request("OPTIONS", "sip:x@127.0.0.1", callId, 1, "") ;
        std::string text = request;
        text.replace(text.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
        phone_.SendTo("127.0.0.1", static_cast<uint16_t>(service.sipPort), text);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end)
            if (auto got = phone_.Receive(100); got && HeaderOf(got->text, "Call-ID") == callId)
                return got->text.rfind("SIP/2.0 200", 0) == 0;
        return false;
    }
    void ExpectBothAnswer(const std::string& after) {
        ASSERT_TRUE(Answers(near_, "alive-near-" + std::to_string(++probes_))) << "near service silent after " << after;
        ASSERT_TRUE(Answers(far_, "alive-far-" + std::to_string(++probes_))) << "far service silent after " << after;
    }

    static int Status(const SiteSipParty::Received& response) { return std::atoi(response.text.c_str() + 8); }

    int probes_ = 0;
};

// Each hostile offer in an INVITE is answered: refused with 488 by the
// service it enters when the service cannot read it (and that service logs
// why), or carried to the callee whose 486 comes back.
TEST_F(HostileBodies, EveryHostileOfferIsAnsweredAndBothServicesGoOnAnswering) {
    int n = 0;
    for (const Body& body : HostileOffers()) {
        for (const Direction& d : Directions()) {
            SCOPED_TRACE(body.name + " (" + d.name + ")");
            const std::string callId = "offer-" + std::to_string(++n);
            auto answer = Exchange(d, d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "", body.sdp), callId);
            ASSERT_TRUE(answer) << "no answer\n" << near_.Log() << far_.Log();
            const int status = Status(*answer);
            if (body.status)
                EXPECT_EQ(status, body.status) << answer->text;
            else
                EXPECT_TRUE(status == 488 || status == 486) << answer->text;
            d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                             d.caller->Request("ACK", Uri(*d.callee), callId));
            ExpectBothAnswer(body.name);
            if (HasFatalFailure()) return;
        }
    }
    for (BridgeService* service : {&near_, &far_})
        EXPECT_NE(service->Log().find("refused (488), its session description cannot be read"), std::string::npos);
}

// In a call: an answer the services cannot read ends the call where it
// enters, since it cannot be refused and the sender's addresses must not
// reach the other party: in the 200, the caller gets 502 and the callee an
// ACK and a BYE; in an ACK that owes it, the ACK goes on without it and
// each party gets a BYE (a body in an ACK that owes nothing only goes). A
// re-INVITE or an UPDATE with such an offer is refused with 488
// and the call goes on, and such an answer to an UPDATE goes on without
// its body; the BYE ends the call.
TEST_F(HostileBodies, AnswersAcksReoffersAndUpdatesInACall) {
    const std::string hostile = tunneltest::SplitTransportOffer();
    ASSERT_NE(hostile.find("R" + kRlo + "TP"), std::string::npos);
    int n = 0;
    for (const Direction& d : Directions()) {
        SCOPED_TRACE(d.name);
        // The answer in the 200.
        std::string callId = "answer-" + std::to_string(++n);
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "", Join(kOfferLines)));
        auto invite = d.callee->ReceiveStarting("INVITE", 10000);
        ASSERT_TRUE(invite) << near_.Log() << far_.Log();
        d.callee->SendTo(
            invite->fromAddress, invite->fromPort,
            SiteSipParty::ResponseText(invite->text, 200, "OK", hostile, "sip:party@" + d.callee->hostPort()));
        auto refused = d.caller->ReceiveStarting("SIP/2.0 502", 10000);
        ASSERT_TRUE(refused) << near_.Log() << far_.Log();
        EXPECT_EQ(refused->text.find("R" + kRlo + "TP/AVP"), std::string::npos) << refused->text;
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("ACK", Uri(*d.callee), callId));
        ASSERT_TRUE(d.callee->ReceiveStarting("ACK", 10000));
        auto ended = d.callee->ReceiveStarting("BYE", 10000);
        ASSERT_TRUE(ended) << near_.Log() << far_.Log();
        d.callee->Answer(*ended, 200, "OK");
        ExpectBothAnswer("the answer");
        if (HasFatalFailure()) return;

        // The answer in an ACK, owed to the offer the callee made in its
        // 200: the call ends both ways.
        callId = "dialog-" + std::to_string(n);
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("INVITE", Uri(*d.callee), callId, 1, ""));
        invite = d.callee->ReceiveStarting("INVITE", 10000);
        ASSERT_TRUE(invite) << near_.Log() << far_.Log();
        d.callee->SendTo(invite->fromAddress, invite->fromPort,
                         SiteSipParty::ResponseText(invite->text, 200, "OK", Join(kOfferLines),
                                                    "sip:party@" + d.callee->hostPort()));
        auto ok = d.caller->ReceiveStarting("SIP/2.0 200", 10000);
        ASSERT_TRUE(ok) << near_.Log() << far_.Log();
        // The route set the services gave the caller.
        std::vector<std::string> routes;
        for (size_t at = ok->text.find("\r\nRecord-Route: "); at != std::string::npos;
             at = ok->text.find("\r\nRecord-Route: ", at + 1)) {
            const size_t start = at + 16;
            routes.insert(routes.begin(), ok->text.substr(start, ok->text.find("\r\n", start) - start));
        }
        ASSERT_FALSE(routes.empty()) << ok->text;
        std::string routeLines;
        for (const std::string& route : routes) routeLines += "Route: " + route + "\r\n";
        auto inDialog = [&](const std::string& id, const std::string& method, int cseq, const std::string& body) {
            std::string text = d.caller->Request(method, Uri(*d.callee), id, cseq, routeLines, body);
            text.replace(text.find("\r\nTo: <" + Uri(*d.callee) + ">"), 8 + Uri(*d.callee).size() + 1,
                         "\r\nTo: <" + Uri(*d.callee) + ">;tag=answered");
            return text;
        };
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), inDialog(callId, "ACK", 1, hostile));
        auto ack = d.callee->ReceiveStarting("ACK", 10000);
        ASSERT_TRUE(ack) << near_.Log() << far_.Log();
        EXPECT_EQ(ack->text.find("R" + kRlo + "TP/AVP"), std::string::npos) << ack->text;
        EXPECT_EQ(HeaderOf(ack->text, "Content-Length"), "0") << ack->text;
        for (const SiteSipParty* party : {d.callee, d.caller}) {
            auto bye = party->ReceiveStarting("BYE", 10000);
            ASSERT_TRUE(bye) << near_.Log() << far_.Log();
            party->Answer(*bye, 200, "OK");
        }
        ExpectBothAnswer("the ACK");
        if (HasFatalFailure()) return;

        callId = "update-" + std::to_string(n);
        ok = Exchange(d, d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "", Join(kOfferLines)), callId, 200,
                      Join(kOfferLines));
        ASSERT_TRUE(ok) << near_.Log() << far_.Log();
        ASSERT_EQ(Status(*ok), 200) << ok->text;
        // A body in an ACK that owes no answer: it goes, the call stays.
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), inDialog(callId, "ACK", 1, hostile));
        ack = d.callee->ReceiveStarting("ACK", 10000);
        ASSERT_TRUE(ack) << near_.Log() << far_.Log();
        EXPECT_EQ(HeaderOf(ack->text, "Content-Length"), "0") << ack->text;
        auto reoffer = Exchange(d, inDialog(callId, "INVITE", 2, hostile), callId, 200, Join(kOfferLines));
        ASSERT_TRUE(reoffer);
        EXPECT_EQ(Status(*reoffer), 488) << reoffer->text;
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), inDialog(callId, "ACK", 2, ""));
        auto update = Exchange(d, inDialog(callId, "UPDATE", 3, hostile), callId, 200);
        ASSERT_TRUE(update);
        EXPECT_EQ(Status(*update), 488) << update->text;
        auto updated = Exchange(d, inDialog(callId, "UPDATE", 4, Join(kOfferLines)), callId, 200, hostile);
        ASSERT_TRUE(updated);
        EXPECT_EQ(Status(*updated), 200) << updated->text;
        EXPECT_EQ(updated->text.find("R" + kRlo + "TP/AVP"), std::string::npos) << updated->text;
        EXPECT_EQ(HeaderOf(updated->text, "Content-Length"), "0") << updated->text;
        auto bye = Exchange(d, inDialog(callId, "BYE", 5, ""), callId, 200);
        ASSERT_TRUE(bye);
        EXPECT_EQ(Status(*bye), 200) << bye->text;
        ExpectBothAnswer("the call");
        if (HasFatalFailure()) return;
    }
    for (BridgeService* service : {&near_, &far_}) {
        EXPECT_NE(service->Log().find("the 200 to INVITE from the local side has a session description the relay "
                                      "cannot read"),
                  std::string::npos);
        EXPECT_NE(service->Log().find("the ACK from the local side has a session description the relay cannot read"),
                  std::string::npos);
        EXPECT_NE(service->Log().find("ACK from the local side passed on without its body"), std::string::npos);
        EXPECT_NE(service->Log().find("UPDATE from the local side refused (488)"), std::string::npos);
        EXPECT_NE(service->Log().find("200 to UPDATE from the local side passed on without its body"),
                  std::string::npos);
    }
}

// Hostile bytes in the headers of an INVITE, and in the presence document
// of a tunnel-info subscription: each request is answered.
TEST_F(HostileBodies, HostileHeadersAndPresenceDocumentsAreAnswered) {
    struct Row {
        const char* name;
        std::string extra;          // headers added to the INVITE
        std::string contentType;    // replaces application/sdp when given
    };
    const Row rows[] = {
        {"U+202E in a Subject", "Subject: call " + kRlo + "me\r\n", ""},
        {"0x80-0xFF in an unknown header", "X-Junk: \x80\x81\xFE\xFF\r\n", ""},
        {"U+202E in a display name of Contact", "Contact: \"" + kRlo + "\" <sip:x@127.0.0.1>\r\n", ""},
        {"0xFF in Call-Info", "Call-Info: <sip:pbx\xFF>;answer-after=0\r\n", ""},
        {"U+202E in the Content-Type", "", "application/sdp" + kRlo},
        {"a Content-Type with a huge parameter", "", "application/sdp;x=" + std::string(4000, 'y')},
        {"a CSeq past 2^32", "", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (const Direction& d : Directions()) {
            SCOPED_TRACE(std::string(row.name) + " (" + d.name + ")");
            const std::string callId = "header-" + std::to_string(++n);
            std::string request = d.caller->Request("INVITE", Uri(*d.callee), callId, 1, row.extra, Join(kOfferLines));
            if (!row.contentType.empty())
                request.replace(request.find("application/sdp"), 15, row.contentType);
            if (std::string(row.name) == "a CSeq past 2^32")
                request.replace(request.find("CSeq: 1 "), 8, "CSeq: 18446744073709551617 ");
            auto answer = Exchange(d, request, callId);
            ASSERT_TRUE(answer) << "no answer\n" << near_.Log() << far_.Log();
            EXPECT_GE(Status(*answer), 400) << answer->text;
            ExpectBothAnswer(row.name);
            if (HasFatalFailure()) return;
        }
    }
    const std::string entity = "sip:TevraTunnel@127.0.0.1:" + std::to_string(near_.sipPort);
    const std::string documents[] = {
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" + entity + "\"><tuple id=\"t" + kRlo +
            "\"><status><basic>open</basic></status><note>" + kRlo + "\xFF\x80</note></tuple></presence>",
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" + entity + kRlo + "\"><tuple",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\xFF\xFE<\x00p\x00",
        std::string(3000, '<'),
    };
    for (const std::string& document : documents) {
        const std::string callId = "info-" + std::to_string(++n);
        SCOPED_TRACE(callId);
        std::string request = phone_.Request("SUBSCRIBE", entity, callId, 1,
                                             "Event: tunnel-info\r\nExpires: 60\r\n", document);
        request.replace(request.find("application/sdp"), 15, "application/pidf+xml");
        phone_.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort), request);
        std::optional<SiteSipParty::Received> answer;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answer && std::chrono::steady_clock::now() < end)
            if (auto got = phone_.Receive(100); got && HeaderOf(got->text, "Call-ID") == callId &&
                                                got->text.rfind("SIP/2.0", 0) == 0)
                answer = got;
        ASSERT_TRUE(answer) << near_.Log();
        EXPECT_EQ(Status(*answer), 400) << answer->text;
        ExpectBothAnswer("a presence document");
        if (HasFatalFailure()) return;
    }
}

}  // namespace
