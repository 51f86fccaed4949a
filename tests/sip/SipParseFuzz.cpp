/*
 * Feeds one byte buffer to each SIP text parser in turn and touches what a handler would read from
 * each result. Every result is discarded and the function always returns 0.
 */
#include "SipParseFuzz.h"

#include <string>

#include "engine/sip/SipMessage.h"
#include "engine/sip/SipUri.h"

int SipParseFuzzOne(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // The later parsers are given this string form; ParseRawMessage reads the raw pointer and
    // size.
    std::string input(text, size);
    sip::Message m;
    // Only a message that parsed is looked into.
    if (sip::ParseRawMessage(text, size, m)) {
        // What handlers do with a copied message.
        (void)m.requestUri.AorText();
        for (const auto& c : m.contacts) {
            (void)c.uri.Param("rinstance");
            (void)c.ToString();
        }
        int status = 0;
        (void)sip::ParseSipfragStatus(m.body, status);
    }
    sip::NameAddr addr;
    if (sip::ParseNameAddr(input, addr)) (void)addr.ToString();
    sip::Uri uri;
    if (sip::ParseUri(input, uri)) (void)uri.Param("lr");
    std::string host;
    int port = 0;
    (void)sip::SplitHostPort(input, host, port);
    int status = 0;
    (void)sip::ParseSipfragStatus(input, status);
    return 0;
}

#ifdef TEVRA_LIBFUZZER
// libFuzzer's entry point, built only with TEVRA_LIBFUZZER, so other programs can link
// SipParseFuzzOne without it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return SipParseFuzzOne(data, size); }
#endif
