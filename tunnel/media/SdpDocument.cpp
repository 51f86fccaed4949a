#include "tunnel/media/SdpDocument.h"

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <cstring>
#include <stdexcept>

namespace tunnel {
namespace {

// Lenient on what peers send (no per-line c= required, any network type),
// and the direction attributes are kept as written instead of regenerated.
constexpr int kParseFlags = sdp_f_anynet | sdp_f_insane | sdp_f_c_missing | sdp_f_mode_manual;
constexpr int kPrintFlags = sdp_f_mode_manual;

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

std::unique_ptr<SdpDocument> SdpDocument::parse(const std::string& text) {
    auto impl = std::make_unique<Impl>();
    impl->parser = sdp_parse(nullptr, text.data(), static_cast<issize_t>(text.size()), kParseFlags);
    if (!impl->parser || sdp_parsing_error(impl->parser)) return nullptr;
    impl->session = sdp_session(impl->parser);
    if (!impl->session) return nullptr;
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
