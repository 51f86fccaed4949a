#pragma once
// Messages the SIP library reads from TCP connections, followed from their
// first line to their end. On a stream the library reads nothing more of a
// connection once a message on it ends in error or over the size limit,
// whatever the cause (a start line no reader takes, a broken or doubled
// Content-Length, a body without one, a message too large): nothing then
// shows where the next message would start. The connection's owner never
// learns that its peer closed; counting those messages tells it when to
// look for such connections.
#include <sofia-sip/su_alloc.h>

#include <cstddef>

namespace platform::sipparse {

// Follows the message whose first line is being read into `messageHome`
// when it comes from a stream. The library reads a message's first line
// into the message's own memory, the message itself: the message class's
// start-line readers, reached only from the library's reading of a
// message, call this.
void FollowStreamMessage(su_home_t* messageHome);

// On the thread that parses, once the library has handled what it read:
// how many stream messages followed on this thread since the last call
// ended where the library stops reading their connection. Messages still
// arriving stay followed; the others are let go.
size_t TakeStoppedStreams();

}  // namespace platform::sipparse
