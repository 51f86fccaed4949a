#pragma once
// Text the SIP library writes of what it holds: one header's value, a URI, a
// whole message. Both SIP adapters read the library's text only through
// these.
//
// The library's own conversions cannot be read to a terminating NUL: its
// header encoders write a value's last string only when a byte beyond the
// string's NUL is free, yet report the value's full length, and its
// conversion of a header sizes the block for that length and one NUL, so a
// value that ends in a string (an Event package, a last parameter) of 127
// bytes or more comes back with its end unwritten and, where the encoder
// writes no NUL of its own, no NUL inside the block at all. These take the
// length the library reports, give its encoders the room they want, and
// never look for a NUL.
#include <sofia-sip/msg_types.h>
#include <sofia-sip/url.h>

#include <string>

namespace platform::sipparse {

// The value of one header (of one element of a list), as it would be sent;
// "" for no header, or one the library cannot write.
std::string HeaderText(msg_header_t const* header);

// The URI as text; "" for none.
std::string UrlText(url_t const* url);

// The whole message as it would be sent, its body included; "" when the
// library cannot write it.
std::string MessageText(msg_t* msg);

}  // namespace platform::sipparse
