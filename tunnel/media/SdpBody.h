#pragma once
// Where a SIP message's session description sits in its body: the whole body
// (application/sdp), or the one part of a multipart body that is one. The
// relay rewrites the description where it sits and leaves the rest of the
// body (other parts, boundaries, part headers) as it came, and looks into
// parts that are multipart themselves. A description in a coding the relay
// does not read (a Content-Encoding other than identity, or a part's
// transfer encoding) is found but not taken out; so is one that may sit in
// a multipart body the relay cannot split at its boundary.
#include <string>

namespace tunnel {

class SdpBody {
public:
    // contentType and contentEncoding: the message's header values ("" for none).
    static SdpBody find(const std::string& contentType, const std::string& contentEncoding, const std::string& body);

    // The body holds a session description, readable or not.
    bool found() const { return found_; }
    // Why the description cannot be taken out ("" when it can): it is in a
    // coding the relay does not read, the body holds more than one, or a
    // multipart body cannot be split.
    const std::string& problem() const { return problem_; }
    // The coding that keeps it from being read ("" when there is none).
    const std::string& encoding() const { return encoding_; }
    const std::string& sdp() const { return sdp_; }
    // The whole body with the description replaced by this one.
    std::string with(const std::string& sdp) const;

private:
    bool found_ = false;
    std::string problem_, encoding_, sdp_, body_;
    size_t start_ = 0, length_ = 0;
};

}  // namespace tunnel
