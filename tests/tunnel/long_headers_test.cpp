// Long values in every header the tunnel services read, from the office's
// phone into the office's service and from the phone system into the far
// one, over UDP and over TCP: an Event of a SUBSCRIBE, a Via, From, To,
// Call-ID, Request-URI, Route, Record-Route and Contact, the Proxy-Require
// the services answer themselves, a body's Content-Type and
// Content-Encoding, the Expires of a tunnel-info refresh. The lengths run
// from a few bytes short of one the library's own conversions get wrong to
// far past it. Every request is answered, what the services pass on or
// answer with keeps the value as it was sent, both services go on answering,
// and their sanitizer builds report nothing (the fixture fails on a report).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BridgeService.h"
#include "HostileSdp.h"
#include "PartiesThroughAPair.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"

namespace {

using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;
using tunneltest::SiteSipStream;

const size_t kLengths[] = {126, 127, 128, 200, 1000, 1553, 4000, 30000};

// `prefix` followed by as many 'a' as make the text `length` bytes long.
std::string Padded(const std::string& prefix, size_t length) {
    return prefix + std::string(length > prefix.size() ? length - prefix.size() : 0, 'a');
}

// The value of the header line `name` of a message replaced by `value`.
void Replace(std::string& message, const std::string& name, const std::string& value) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos) return;
    const size_t start = at + key.size();
    message.replace(start, message.find("\r\n", start) - start, value);
}

bool HasLine(const std::string& message, const std::string& line) {
    return message.find("\r\n" + line + "\r\n") != std::string::npos;
}

// One party that calls: on its UDP socket, or on a TCP connection of its own
// to the service it calls into.
struct Caller {
    SiteSipParty* udp = nullptr;
    std::unique_ptr<SiteSipStream> tcp;
    int entryPort = 0;

    std::string transport() const { return tcp ? "TCP" : "UDP"; }
    std::string hostPort() const { return tcp ? tcp->hostPort() : udp->hostPort(); }
    std::string Request(const std::string& method, const std::string& uri, const std::string& callId, int cseq = 1,
                        const std::string& extra = "", const std::string& body = "") const {
        return SiteSipParty::RequestText(transport(), hostPort(), method, uri, callId, cseq, extra, body);
    }
    bool Send(const std::string& text) const {
        return tcp ? tcp->Send(text) : udp->SendTo("127.0.0.1", static_cast<uint16_t>(entryPort), text);
    }
    std::optional<std::string> Response(int timeoutMs) const {
        if (tcp) return tcp->ReceiveStarting("SIP/2.0 ", timeoutMs);
        if (auto got = udp->Receive(timeoutMs); got && got->text.rfind("SIP/2.0 ", 0) == 0) return got->text;
        return std::nullopt;
    }
};

// What one request made of the callee and the caller.
struct Outcome {
    std::optional<std::string> atCallee;  // the request as it reached the callee
    std::optional<std::string> answer;    // the caller's final answer
};

// Where the row's value goes, and what the services must make of it.
struct Context {
    std::string callId, callerHostPort, calleeUri, calleeHostPort;
    int entryPort = 0;
};
struct Row {
    const char* name;
    const char* method;
    // Fills the request in with the value of `length` bytes; the value.
    std::function<std::string(std::string& request, const Context&, size_t length)> value;
    // The header line `name: value` the callee must see ("" for none).
    const char* carried;
    // The header line `name: value` the caller's answer must hold ("" for none).
    const char* answered;
    int status;  // the caller's final answer; 0 for any
};

std::string AddLine(std::string& request, const std::string& line) {
    request.insert(request.find("\r\nContent-Length: ") + 2, line + "\r\n");
    return line.substr(line.find(": ") + 2);
}

std::vector<Row> Rows() {
    const std::string offer = tunneltest::Join(tunneltest::kOfferLines);
    auto withOffer = [offer](std::string& request) {
        const size_t end = request.find("\r\n\r\n");
        request = request.substr(0, end) + "\r\n\r\n" + offer;
        Replace(request, "Content-Length", std::to_string(offer.size()));
        request.insert(request.find("\r\nContent-Length: ") + 2, "Content-Type: application/sdp\r\n");
    };
    return {
        {"Event of a SUBSCRIBE", "SUBSCRIBE",
         [](std::string& r, const Context&, size_t n) {
             AddLine(r, "Expires: 60");
             return AddLine(r, "Event: " + Padded("", n));
         },
         "Event", "", 200},
        {"Event with a parameter", "SUBSCRIBE",
         [](std::string& r, const Context&, size_t n) { return AddLine(r, "Event: " + Padded("presence;id=", n)); },
         "Event", "", 200},
        {"Proxy-Require", "OPTIONS",
         [](std::string& r, const Context&, size_t n) { return AddLine(r, "Proxy-Require: " + Padded("x", n)); }, "",
         "Unsupported", 420},
        {"Via", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string via = HeaderOf(r, "Via");
             const std::string value =
                 Padded(via.substr(0, via.find(";")) + ";rport;branch=z9hG4bK-" + c.callId + "-", n);
             Replace(r, "Via", value);
             return value;
         },
         "", "", 200},
        {"From", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string value = Padded("<sip:party@" + c.callerHostPort + ">;tag=" + c.callId + "-", n);
             Replace(r, "From", value);
             return value;
         },
         "From", "From", 200},
        {"To", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string value = Padded("<" + c.calleeUri + ">;x=", n);
             Replace(r, "To", value);
             return value;
         },
         "To", "", 200},
        {"Call-ID", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string value = Padded(c.callId + "-", n);
             Replace(r, "Call-ID", value);
             return value;
         },
         "Call-ID", "Call-ID", 200},
        {"Request-URI", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string value =
                 Padded("sip:" + c.callId + "-", n - 1 - c.calleeHostPort.size()) + "@" + c.calleeHostPort;
             r.replace(r.find(' ') + 1, c.calleeUri.size(), value);
             return value;
         },
         "", "", 200},
        {"Route beyond the entry service", "OPTIONS",
         [](std::string& r, const Context& c, size_t n) {
             const std::string value = Padded("<sip:" + c.calleeHostPort + ";lr>;x=", n);
             AddLine(r, "Route: <sip:127.0.0.1:" + std::to_string(c.entryPort) + ";lr>, " + value);
             return value;
         },
         "Route", "", 200},
        {"Record-Route of an INVITE", "INVITE",
         [withOffer](std::string& r, const Context& c, size_t n) {
             withOffer(r);
             return AddLine(r, "Record-Route: " + Padded("<sip:" + c.callerHostPort + ";lr>;x=", n));
         },
         "Record-Route", "", 486},
        {"Contact of an INVITE", "INVITE",
         [withOffer](std::string& r, const Context& c, size_t n) {
             withOffer(r);
             const std::string value = Padded("<sip:party@" + c.callerHostPort + ">;x=", n);
             Replace(r, "Contact", value);
             return value;
         },
         "Contact", "", 486},
        {"Contact of a REGISTER", "REGISTER",
         [](std::string& r, const Context& c, size_t n) {
             AddLine(r, "Expires: 60");
             const std::string value = Padded("<sip:party@" + c.callerHostPort + ">;x=", n);
             Replace(r, "Contact", value);
             return value;
         },
         "", "", 200},
        {"Content-Type of an offer", "INVITE",
         [withOffer](std::string& r, const Context&, size_t n) {
             withOffer(r);
             const std::string value = Padded("application/sdp;x=", n);
             Replace(r, "Content-Type", value);
             return value;
         },
         "", "", 0},
        {"Content-Encoding of an offer", "INVITE",
         [withOffer](std::string& r, const Context&, size_t n) {
             withOffer(r);
             return AddLine(r, "Content-Encoding: " + Padded("x", n));
         },
         "", "", 0},
    };
}

class LongHeaders : public tunneltest::PartiesThroughAPair {
protected:
    // Sends the request and answers it at the callee (`calleeStatus`, with
    // a 200 to a REGISTER or SUBSCRIBE or OPTIONS) until the caller has its
    // final answer; a final answer other than a 2xx is acknowledged.
    Outcome Exchange(const Caller& caller, SiteSipParty& callee, const std::string& request, const std::string& callId,
                     int calleeStatus) {
        Outcome outcome;
        caller.Send(request);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!outcome.answer && std::chrono::steady_clock::now() < end) {
            if (auto got = callee.Receive(20); got && HeaderOf(got->text, "Call-ID") == callId &&
                                               got->text.rfind("SIP/2.0", 0) != 0 && got->text.rfind("ACK", 0) != 0) {
                if (!outcome.atCallee) outcome.atCallee = got->text;
                callee.Answer(*got, calleeStatus, calleeStatus == 200 ? "OK" : "Busy Here");
            }
            if (auto got = caller.Response(20);
                got && HeaderOf(*got, "Call-ID") == callId && got->rfind("SIP/2.0 1", 0) != 0)
                outcome.answer = got;
        }
        if (outcome.answer && request.rfind("INVITE", 0) == 0 && outcome.answer->rfind("SIP/2.0 2", 0) != 0) {
            std::string ack = caller.Request("ACK", request.substr(7, request.find(' ', 7) - 7), callId);
            caller.Send(ack);
        }
        return outcome;
    }

    // An OPTIONS without hops left is answered by the service itself.
    bool Answers(const tunneltest::BridgeService& service) {
        const std::string callId = "alive-" + std::to_string(++probes_);
        std::string text = phone_.Request("OPTIONS", "sip:x@127.0.0.1", callId);
        Replace(text, "Max-Forwards", "0");
        phone_.SendTo("127.0.0.1", static_cast<uint16_t>(service.sipPort), text);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end)
            if (auto got = phone_.Receive(100); got && HeaderOf(got->text, "Call-ID") == callId)
                return got->text.rfind("SIP/2.0 200", 0) == 0;
        return false;
    }

    // Each row at each length, both ways, over UDP and TCP.
    void RunRows(const std::vector<Row>& rows) {
        int n = 0;
        for (const Row& row : rows) {
            for (const Direction& d : Directions()) {
                for (const bool overTcp : {false, true}) {
                    Caller caller;
                    caller.udp = d.caller;
                    caller.entryPort = d.entryPort;
                    if (overTcp) {
                        caller.tcp = std::make_unique<SiteSipStream>(-1, "127.0.0.1", "127.0.0.1",
                                                                     static_cast<uint16_t>(d.entryPort));
                        ASSERT_TRUE(caller.tcp->Ok());
                    }
                    for (size_t length : kLengths) {
                        SCOPED_TRACE(std::string(row.name) + " of " + std::to_string(length) + " bytes, " + d.name +
                                     " over " + caller.transport());
                        Context c;
                        c.callId = "long-" + std::to_string(++n);
                        c.callerHostPort = caller.hostPort();
                        c.calleeUri = Uri(*d.callee);
                        c.calleeHostPort = d.callee->hostPort();
                        c.entryPort = d.entryPort;
                        std::string request = caller.Request(row.method, c.calleeUri, c.callId);
                        const std::string value = row.value(request, c, length);
                        ASSERT_EQ(value.size(), length) << value;
                        const Outcome outcome = Exchange(caller, *d.callee, request, HeaderOf(request, "Call-ID"),
                                                         std::string(row.method) == "INVITE" ? 486 : 200);
                        ASSERT_TRUE(outcome.answer) << "no answer\n" << near_.Log() << far_.Log();
                        if (row.status) {
                            EXPECT_EQ(std::atoi(outcome.answer->c_str() + 8), row.status) << *outcome.answer;
                        }
                        if (*row.carried) {
                            ASSERT_TRUE(outcome.atCallee);
                            EXPECT_TRUE(HasLine(*outcome.atCallee, std::string(row.carried) + ": " + value))
                                << *outcome.atCallee;
                        }
                        if (*row.answered) {
                            EXPECT_TRUE(HasLine(*outcome.answer, std::string(row.answered) + ": " + value))
                                << *outcome.answer;
                        }
                        if (row.name == std::string("Via")) {
                            EXPECT_NE(outcome.answer->find(value.substr(value.find(";branch=")) + "\r\n"),
                                      std::string::npos)
                                << *outcome.answer;
                        }
                        if (row.name == std::string("Request-URI")) {
                            ASSERT_TRUE(outcome.atCallee);
                            EXPECT_EQ(outcome.atCallee->rfind("OPTIONS " + value + " SIP/2.0\r\n", 0), 0u)
                                << *outcome.atCallee;
                        }
                        if (row.name == std::string("To")) {
                            EXPECT_EQ(HeaderOf(*outcome.answer, "To").rfind(value, 0), 0u) << *outcome.answer;
                        }
                        if (HasFatalFailure()) return;
                    }
                }
            }
            ASSERT_TRUE(Answers(near_)) << "office's service silent after " << row.name << "\n" << near_.Log();
            ASSERT_TRUE(Answers(far_)) << "far service silent after " << row.name << "\n" << far_.Log();
        }
    }

    int probes_ = 0;
};

TEST_F(LongHeaders, EveryHeaderTheServicesReadIsAnsweredAndPassedOnWholeAtAnyLength) { RunRows(Rows()); }

// A refresh of a tunnel-info subscription the service does not know, with
// a long Expires, is answered by the service itself.
TEST_F(LongHeaders, ALongExpiresOfATunnelInfoRefreshIsAnswered) {
    int n = 0;
    for (size_t length : kLengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string callId = "info-" + std::to_string(++n);
        const std::string entity = "sip:TevraTunnel@127.0.0.1:" + std::to_string(near_.sipPort);
        const std::string request =
            phone_.Request("SUBSCRIBE", entity, callId, 1,
                           "Event: tunnel-info\r\nExpires: " + std::string(length - 2, '0') + "60\r\n");
        phone_.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort), request);
        std::optional<SiteSipParty::Received> answer;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answer && std::chrono::steady_clock::now() < end)
            if (auto got = phone_.Receive(100);
                got && HeaderOf(got->text, "Call-ID") == callId && got->text.rfind("SIP/2.0", 0) == 0)
                answer = got;
        ASSERT_TRUE(answer) << near_.Log();
        EXPECT_GE(std::atoi(answer->text.c_str() + 8), 400) << answer->text;
    }
    EXPECT_TRUE(Answers(near_)) << near_.Log();
}

}  // namespace
