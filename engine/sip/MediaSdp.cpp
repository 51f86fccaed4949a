/*
 * Reads a remote SDP into Session and Medium structures, derives from them the remote direction,
 * the first medium's address and a MediaDescription, writes the local audio SDP, and rewrites c=
 * addresses in text. Parse attaches each c= and a= line to the latest m= line, or to the session
 * before the first one. Attributes are kept as raw "name:value" strings and looked up by name
 * afterwards.
 */
#include "engine/sip/MediaSdp.h"

#include <cstdlib>
#include <sstream>

namespace sdp {

namespace {

// "rtpmap:0 PCMU/8000" gives rtpmap; a flag such as "sendrecv" is its own name.
std::string AttributeName(const std::string& a) {
    size_t colon = a.find(':');
    return colon == std::string::npos ? a : a.substr(0, colon);
}

// A flag without a colon has an empty value.
std::string AttributeValue(const std::string& a) {
    size_t colon = a.find(':');
    return colon == std::string::npos ? std::string() : a.substr(colon + 1);
}

bool Has(const std::vector<std::string>& attributes, const char* name) {
    for (const std::string& a : attributes)
        if (AttributeName(a) == name) return true;
    return false;
}

// "IN IP4 addr" -> addr
std::string ConnectionAddress(const std::string& value) {
    // Fields split on whitespace, and a missing field leaves address empty; any part after '/' is
    // dropped.
    std::istringstream in(value);
    std::string net, type, address;
    in >> net >> type >> address;
    size_t slash = address.find('/');
    if (slash != std::string::npos) address.resize(slash);
    return address;
}

// Numbers from the peer are kept within what their field can hold: a port past
// 65535 or a payload type past 127 is no value at all.
bool ToInt(const std::string& text, int& out, long max = 0x7fffffff) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol skips leading whitespace and stops at the first non-digit, so "96abc" reads 96. On
    // failure out is untouched and the caller's default stands.
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0 || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

// Parallel arrays whose order is the precedence when several direction attributes are present.
const char* const kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
const int kDirectionValues[] = {kSendRecv, kSendOnly, kRecvOnly, kInactive};

}  // namespace

bool Parse(const std::string& text, Session& out) {
    // out is reset first, so it holds only this text's contents, even when false is returned.
    out = Session();
    bool sawVersion = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines not of the form "x=..." are skipped.
        if (line.size() < 2 || line[1] != '=') continue;
        char kind = line[0];
        std::string value = line.substr(2);
        // Taken before the switch, so the c= and a= lines after an m= line go to that new medium.
        Medium* medium = out.media.empty() ? nullptr : &out.media.back();
        switch (kind) {
        case 'v':
            sawVersion = true;
            break;
        case 'c':
            if (medium) medium->connection = ConnectionAddress(value);
            else out.connection = ConnectionAddress(value);
            break;
        case 'a':
            if (medium) medium->attributes.push_back(value);
            else out.attributes.push_back(value);
            break;
        case 'm': {
            Medium m;
            std::istringstream fields(value);
            std::string port, proto, fmt;
            fields >> m.media >> port >> proto;
            size_t slash = port.find('/');
            if (slash != std::string::npos) port.resize(slash);
            // An unreadable port leaves 0; "49170/2" keeps 49170. In "m=audio 49170 RTP/AVP 0 8
            // 101" the payloads are 0, 8 and 101; non-numeric formats and any above 127 are
            // dropped.
            ToInt(port, m.port, 65535);
            while (fields >> fmt) {
                int pt = 0;
                if (ToInt(fmt, pt, 127)) m.payloads.push_back(pt);
            }
            out.media.push_back(std::move(m));
            break;
        }
        default:
            break;
        }
    }
    // Success rests only on a v= line; media are filled in either way.
    return sawVersion;
}

int RemoteDirection(const Session& session) {
    // Directions are tried in array order against both lists, so a session-level sendrecv wins
    // over a media-level sendonly.
    if (!session.media.empty()) {
        const Medium& first = session.media.front();
        for (int i = 0; i < 4; ++i)
            if (Has(first.attributes, kDirections[i]) || Has(session.attributes, kDirections[i]))
                return kDirectionValues[i];
    }
    for (int i = 0; i < 4; ++i)
        if (Has(session.attributes, kDirections[i])) return kDirectionValues[i];
    // The old way of putting a call on hold: a session connection to nowhere.
    return session.connection == "0.0.0.0" ? kSendOnly : kSendRecv;
}

int RemoteDirection(const std::string& text) {
    Session session;
    // Parse's result is ignored: text without v= is still judged by what it held.
    Parse(text, session);
    return RemoteDirection(session);
}

std::string Write(const MediaDescription& local, const char* direction) {
    std::ostringstream out;
    out << "v=0\r\n";
    out << "o=tevraVCE " << local.sessionId << ' ' << local.sessionVersion << " IN IP4 " << local.address << "\r\n";
    out << "s=" << local.sessionName << "\r\n";
    out << "c=IN IP4 " << local.address << "\r\n";
    out << "t=0 0\r\n";

    // A copy of the codecs, so the telephone event is appended last to both the m= line and the
    // rtpmap lines.
    std::vector<SL::ParamListHolder> formats = local.codecs;
    if (local.TelephoneEventPayload() != -1) formats.push_back(local.telephoneEvent);
    out << "m=audio " << local.rtpPort << " RTP/AVP";
    for (const SL::ParamListHolder& f : formats) out << ' ' << f.GetInt32(kFormatPayload);
    out << "\r\n";
    for (const SL::ParamListHolder& f : formats) {
        int pt = f.GetInt32(kFormatPayload);
        const char* name = f.GetString(kFormatName);
        // A format without a name writes an empty encoding name, e.g. "a=rtpmap:96 /8000".
        out << "a=rtpmap:" << pt << ' ' << (name ? name : "") << '/' << f.GetInt32(kFormatRate) << "\r\n";
        const char* fmtp = f.Exists(kFormatFmtp) ? f.GetString(kFormatFmtp) : nullptr;
        if (fmtp && *fmtp) out << "a=fmtp:" << pt << ' ' << fmtp << "\r\n";
    }
    out << "a=" << direction << "\r\n";
    // E.g. RTP on 4000 with RTCP on 4001 writes no a=rtcp; RTCP on 4005 writes "a=rtcp:4005".
    if (local.rtcpPort != local.rtpPort + 1) out << "a=rtcp:" << local.rtcpPort << "\r\n";
    return out.str();
}

std::string MediaAddress(const std::string& text) {
    Session session;
    // Also empty when Parse finds no v= line.
    if (!Parse(text, session) || session.media.empty()) return std::string();
    const Medium& first = session.media.front();
    return first.connection.empty() ? session.connection : first.connection;
}

std::string WithConnectionAddress(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Each line keeps its LF, and a CR stays in the line, so LF and CRLF endings are copied
        // unchanged.
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, next - start);
        if (line.compare(0, 2, "c=") == 0) {
            // Splits off the trailing CR/LF so the address is matched and replaced in the content,
            // and the ending is put back.
            size_t contentEnd = line.find_last_not_of("\r\n");
            std::string content = contentEnd == std::string::npos ? std::string() : line.substr(0, contentEnd + 1);
            std::string ending = line.substr(content.size());
            std::string address = ConnectionAddress(content.substr(2));
            // rfind takes the last occurrence of the address; a suffix after '/' stays behind the
            // new address.
            size_t at = address.empty() ? std::string::npos : content.rfind(address);
            if (address == from && at != std::string::npos) line = content.substr(0, at) + to + content.substr(at + address.size()) + ending;
        }
        out += line;
        start = next;
    }
    return out;
}

bool RemoteMedia(const Session& session, MediaDescription& out) {
    if (session.media.empty()) return false;
    const Medium& m = session.media.front();
    MediaDescription media;
    // The medium's own c= first, else the session's; with neither, the address is empty.
    media.address = m.connection.empty() ? session.connection : m.connection;
    media.rtpPort = m.port;
    // Defaults to the port after RTP, replaced by the first a=rtcp with a readable port, e.g.
    // "rtcp:53020 IN IP4 ..." gives 53020. The scan stops at that first a=rtcp even when its port
    // does not read.
    media.rtcpPort = m.port + 1;
    for (const std::string& a : m.attributes) {
        if (AttributeName(a) != "rtcp") continue;
        std::istringstream value(AttributeValue(a));
        std::string port;
        value >> port;
        int p = 0;
        if (ToInt(port, p, 65535)) media.rtcpPort = p;
        break;
    }
    for (int pt : m.payloads) {
        std::string name;
        int rate = 8000;
        std::string fmtp;
        // The value must start with the payload number followed by a space, so payload 1 does not
        // match "101 telephone-event/8000".
        std::string prefix = std::to_string(pt);
        for (const std::string& a : m.attributes) {
            std::string attrName = AttributeName(a);
            std::string value = AttributeValue(a);
            if (value.compare(0, prefix.size(), prefix) != 0 || value.size() <= prefix.size() ||
                value[prefix.size()] != ' ')
                continue;
            std::string rest = value.substr(prefix.size() + 1);
            if (attrName == "rtpmap") {
                size_t slash = rest.find('/');
                name = rest.substr(0, slash);
                if (slash != std::string::npos) {
                    std::string rateText = rest.substr(slash + 1);
                    size_t more = rateText.find('/');
                    if (more != std::string::npos) rateText.resize(more);
                    // "PCMU/8000" gives PCMU at 8000. A channel count after a second '/' is cut
                    // off, and an unreadable rate keeps 8000. A later matching rtpmap or fmtp
                    // overwrites an earlier one.
                    ToInt(rateText, rate);
                }
            } else if (attrName == "fmtp") {
                fmtp = rest;
            }
        }
        // Static payload types may come without an rtpmap line.
        if (name.empty()) {
            if (pt == 0) name = "PCMU";
            else if (pt == 3) name = "GSM";
            else if (pt == 8) name = "PCMA";
            else if (pt == 18) name = "G729";
        }
        SL::ParamListHolder format = MakeCodecFormat(name, pt, rate, fmtp);
        // A telephone-event payload goes to telephoneEvent, not to the codecs; a second one
        // replaces the first.
        if (name == "telephone-event") media.telephoneEvent = format;
        else media.codecs.push_back(format);
    }
    // out is written only when there is a medium.
    out = std::move(media);
    return true;
}

}  // namespace sdp
