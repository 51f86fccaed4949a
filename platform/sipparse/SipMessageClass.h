#pragma once
// The SIP message class (the SIP library's parser table) that both SIP
// adapters parse with: the library's own, with three readers widened to what
// RFC 3261 allows and asks:
//   - a request line or CSeq whose method is an extension method of any
//     token characters (the library's own reader takes only the characters
//     a URI may carry unescaped, and drops such a request unanswered);
//   - a request line whose Request-URI does not parse (white space inside
//     it, for one) is read, its Request-URI marked invalid, so the library's
//     sanity check answers the request 400 instead of dropping it;
//   - a Via with empty parameters or empty list elements is read without
//     them, so a request with broken headers can still be answered 400 along
//     its Via rather than dropped.
// Only the parsing of these three changes; messages the library makes or
// copies keep its own header classes, and both kinds mix in one message.
// Each message read from a stream is followed from its start line
// (StoppedStreams.h).
#include <sofia-sip/msg_types.h>

namespace platform::sipparse {

// The largest message either adapter reads (a UDP datagram's limit): a
// longer one is refused before its headers are read into lists.
inline constexpr unsigned kMaxMessageBytes = 65536;

// The class, made once; valid for the life of the process.
msg_mclass_t const* SipMessageClass();

}  // namespace platform::sipparse
