// What reading one long header costs with the message class both SIP
// adapters parse with: lists as long as the largest message either adapter
// takes, of commas, of Via elements and of Route entries. Each should cost
// in proportion to its bytes; the 1 MB case over TCP is refused by size
// before it is read (see the hostile-input end-to-end test).
#include <benchmark/benchmark.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>

#include <string>

#include "platform/sipparse/SipMessageClass.h"

namespace {

std::string Repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() + piece.size() < bytes) out += piece;
    return out;
}

std::string Request(const std::string& header) {
    return "OPTIONS sip:x@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n" + header +
           "\r\nTo: <sip:y@example.com>\r\nFrom: <sip:m@example.com>;tag=1\r\nCall-ID: long\r\nCSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        msg_t* msg = msg_make(platform::sipparse::SipMessageClass(), 0, text.data(), static_cast<isize_t>(text.size()));
        benchmark::DoNotOptimize(msg);
        msg_destroy(msg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// state.range(0): the header's length in bytes.
void ViaOfCommas(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    Parse(state, Request("Via: SIP/2.0/TCP 192.0.2.2;branch=z9hG4bK-x" + std::string(bytes, ',')));
}
void ViaList(benchmark::State& state) {
    Parse(state, Request("Via: SIP/2.0/TCP 192.0.2.2;branch=z9hG4bK-x" +
                         Repeated(",SIP/2.0/UDP a", static_cast<size_t>(state.range(0)))));
}
void RouteList(benchmark::State& state) {
    Parse(state, Request("Route: <sip:a@192.0.2.3;lr>" + Repeated(",<sip:a@192.0.2.3;lr>", static_cast<size_t>(state.range(0)))));
}

BENCHMARK(ViaOfCommas)->RangeMultiplier(4)->Range(1024, 60 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ViaList)->RangeMultiplier(4)->Range(1024, 60 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(RouteList)->RangeMultiplier(4)->Range(1024, 60 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
