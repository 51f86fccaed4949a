#pragma once
// SDP text for one call's audio stream: writing the local offer or answer
// from a MediaDescription, and reading a peer's SDP back into one. The writer
// is our own so the lines come out exactly as the call needs them; the reader
// takes what the call uses and skips everything else.
#include <string>
#include <vector>

#include "engine/media/MediaDescription.h"

namespace sdp {

// Direction numbers of a remote SDP.
enum Direction : int { kInactive = 0, kSendRecv = 1, kSendOnly = 2, kRecvOnly = 3 };

struct Medium {
    std::string media;  // "audio"
    int port = 0;
    std::string connection;  // address of its own c= line, empty without one
    std::vector<int> payloads;
    std::vector<std::string> attributes;  // "name" or "name:value"
};

struct Session {
    std::string connection;  // session-level c= address
    std::vector<std::string> attributes;
    std::vector<Medium> media;
};

// Tolerant parse: unknown lines are skipped; false when the text has no "v=" line.
bool Parse(const std::string& text, Session& out);

// 0 inactive, 1 sendrecv, 2 sendonly, 3 recvonly; see the definition for the rules.
int RemoteDirection(const Session& session);
int RemoteDirection(const std::string& text);

// The local SDP: origin user "tevraVCE", one audio medium with the codecs, the
// telephone event when it has a payload, the direction attribute, and
// "a=rtcp" only when RTCP is not on the port after RTP.
std::string Write(const MediaDescription& local, const char* direction);

// The first medium of a remote SDP as a MediaDescription; false without media.
bool RemoteMedia(const Session& session, MediaDescription& out);

// Where the first medium's audio goes: its own c= address, else the
// session's; empty without media or without either.
std::string MediaAddress(const std::string& text);
// The text with every c= line naming address `from` naming `to` instead;
// every other byte stays.
std::string WithConnectionAddress(const std::string& text, const std::string& from, const std::string& to);

}  // namespace sdp
