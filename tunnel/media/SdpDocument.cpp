#include "tunnel/media/SdpDocument.h"

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tunnel {
namespace {

// Lenient on what peers send (no per-line c= required, any network type),
// and the direction attributes are kept as written instead of regenerated.
constexpr int kParseFlags = sdp_f_anynet | sdp_f_insane | sdp_f_c_missing | sdp_f_mode_manual;
constexpr int kPrintFlags = sdp_f_mode_manual;

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) != 0 || std::strchr("-!#$%&'*+.^_`{|}~", c) != nullptr;
}

// Splits at runs of blanks, as the library's parser does.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool AllOf(std::string_view text, bool (*allowed)(unsigned char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!allowed(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsProtoChar(unsigned char c) { return IsTokenChar(c) || c == '/'; }

// "media port[/count] proto fmt...": the library's parser, given a format it
// cannot read after a transport that is not RTP, never gets past that byte
// and allocates an entry for it again and again until memory runs out. So
// every m= line is read here first, and one that is not made of these
// fields is not handed to it.
bool MediaLineReadable(std::string_view value) {
    const std::vector<std::string_view> fields = Fields(value);
    if (fields.size() < 3 || !AllOf(fields[0], IsTokenChar)) return false;
    std::string_view port = fields[1];
    const size_t slash = port.find('/');
    // A port is 16 bits: a larger number would reach the relay cut short.
    const std::string_view number = port.substr(0, slash);
    if (!AllOf(number, IsDigit) || number.size() > 5 || std::stoul(std::string(number)) > 65535) return false;
    if (slash != std::string_view::npos && !AllOf(port.substr(slash + 1), IsDigit)) return false;
    if (!AllOf(fields[2], IsProtoChar)) return false;
    for (size_t i = 3; i < fields.size(); ++i)
        if (!AllOf(fields[i], IsTokenChar)) return false;
    return true;
}

// Lines as the library's parser takes them: split at CR and LF, blanks
// before the type skipped. Empty when every m= line can be read, else why not.
std::string UnreadableMediaLine(std::string_view text) {
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (line.size() < 2 || line[0] != 'm' || line[1] != '=') continue;
        ++number;
        if (!MediaLineReadable(line.substr(2))) return "m= line " + std::to_string(number) + " cannot be read";
    }
    return "";
}

}  // namespace

struct SdpDocument::Impl {
    sdp_parser_t* parser = nullptr;
    sdp_session_t* session = nullptr;
    ~Impl() {
        if (parser) sdp_parser_free(parser);
    }
    su_home_t* home() const { return sdp_parser_home(parser); }
    sdp_media_t* media(size_t index) const {
        sdp_media_t* m = session->sdp_media;
        for (size_t i = 0; m && i < index; ++i) m = m->m_next;
        if (!m) throw std::out_of_range("no such media line");
        return m;
    }
    sdp_connection_t* connection(const std::string& address) const {
        auto* c = static_cast<sdp_connection_t*>(su_zalloc(home(), sizeof(sdp_connection_t)));
        if (!c) throw std::bad_alloc();
        c->c_size = sizeof *c;
        c->c_nettype = sdp_net_in;
        c->c_addrtype = sdp_addr_ip4;
        c->c_address = su_strdup(home(), address.c_str());
        return c;
    }
};

SdpDocument::SdpDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdpDocument::~SdpDocument() = default;

std::unique_ptr<SdpDocument> SdpDocument::parse(const std::string& text, std::string* error) {
    auto fail = [error](std::string why) -> std::unique_ptr<SdpDocument> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    // The parser reads a C string: what follows a NUL would be dropped
    // from the description without a word.
    if (text.find('\0') != std::string::npos) return fail("a NUL byte in the description");
    if (std::string why = UnreadableMediaLine(text); !why.empty()) return fail(why);
    auto impl = std::make_unique<Impl>();
    impl->parser = sdp_parse(nullptr, text.data(), static_cast<issize_t>(text.size()), kParseFlags);
    if (!impl->parser) return fail("out of memory");
    if (const char* why = sdp_parsing_error(impl->parser)) return fail(why);
    impl->session = sdp_session(impl->parser);
    if (!impl->session) return fail("no session");
    // What it read, it must be able to write back out once rewritten.
    sdp_printer_t* printer = sdp_print(nullptr, impl->session, nullptr, 0, kPrintFlags);
    if (!printer) return fail("out of memory");
    std::string unprintable = sdp_printing_error(printer) ? sdp_printing_error(printer) : "";
    sdp_printer_free(printer);
    if (!unprintable.empty()) return fail(unprintable);
    return std::unique_ptr<SdpDocument>(new SdpDocument(std::move(impl)));
}

std::string SdpDocument::sessionAddress() const {
    const sdp_connection_t* c = impl_->session->sdp_connection;
    return c && c->c_address ? c->c_address : "";
}

size_t SdpDocument::mediaCount() const {
    size_t count = 0;
    for (const sdp_media_t* m = impl_->session->sdp_media; m; m = m->m_next) ++count;
    return count;
}

SdpDocument::Media SdpDocument::media(size_t index) const {
    const sdp_media_t* m = impl_->media(index);
    Media out;
    out.port = m->m_port;
    out.protocol = m->m_proto_name ? m->m_proto_name : "";
    if (const sdp_attribute_t* a = sdp_attribute_find(m->m_attributes, "rtcp"))
        out.rtcp = a->a_value ? a->a_value : "";
    if (m->m_connections && m->m_connections->c_address) out.address = m->m_connections->c_address;
    return out;
}

bool SdpDocument::onHold() const {
    auto direction = [](const sdp_attribute_t* attributes) -> const char* {
        for (const char* name : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (sdp_attribute_find(attributes, name)) return name;
        return nullptr;
    };
    const char* sessionDirection = direction(impl_->session->sdp_attributes);
    const sdp_connection_t* sessionConnection = impl_->session->sdp_connection;
    bool any = false;
    for (const sdp_media_t* m = impl_->session->sdp_media; m; m = m->m_next) {
        if (m->m_port == 0) continue;
        any = true;
        const char* mode = direction(m->m_attributes);
        if (!mode) mode = sessionDirection;
        const sdp_connection_t* c = m->m_connections ? m->m_connections : sessionConnection;
        const bool parked = c && c->c_address && std::strcmp(c->c_address, "0.0.0.0") == 0;
        if (!parked && (!mode || std::strcmp(mode, "sendrecv") == 0)) return false;
    }
    return any;
}

void SdpDocument::setSessionAddress(const std::string& address) {
    impl_->session->sdp_connection = impl_->connection(address);
}

void SdpDocument::setMediaPort(size_t index, unsigned long port) { impl_->media(index)->m_port = port; }

void SdpDocument::replaceMediaAddress(size_t index, const std::string& address) {
    sdp_media_t* m = impl_->media(index);
    if (m->m_connections) m->m_connections = impl_->connection(address);
}

void SdpDocument::removeRtcpAttribute(size_t index) {
    sdp_media_t* m = impl_->media(index);
    while (sdp_attribute_remove(&m->m_attributes, "rtcp")) {
    }
}

std::string SdpDocument::print() const {
    sdp_printer_t* printer = sdp_print(nullptr, impl_->session, nullptr, 0, kPrintFlags);
    if (!printer) throw std::bad_alloc();
    std::string text;
    const char* error = sdp_printing_error(printer);
    if (!error) text.assign(sdp_message(printer), static_cast<size_t>(sdp_message_size(printer)));
    sdp_printer_free(printer);
    if (error) throw std::runtime_error(std::string("SDP not printable: ") + error);
    return text;
}

}  // namespace tunnel
