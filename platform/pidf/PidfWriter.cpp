/*
 * Builds a libxml2 tree for a presence document and writes it out as UTF-8 text. The tree has a
 * presence root with the entity attribute and the PIDF namespace as its default namespace. Under
 * it goes one tuple element per tuple, each with a status element and optional contact, note and
 * timestamp children. The tree is held by a unique_ptr, so it is freed on every return.
 */
#include "platform/pidf/PidfWriter.h"

#include <libxml/tree.h>

#include <memory>

#include "platform/pidf/PidfXml.h"

namespace pidf {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

}  // namespace

std::string WriteDocument(const Document& document) {
    detail::EnsureXmlInitialised();
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(X("1.0")));
    // If libxml2 cannot make a document, the result is the empty string.
    if (!doc) return std::string();
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("presence"), nullptr);
    xmlDocSetRootElement(doc.get(), root);
    // A null prefix makes this the default namespace, so the elements are written without a
    // prefix.
    xmlNs* ns = xmlNewNs(root, X(kNamespace), nullptr);
    xmlSetNs(root, ns);
    xmlNewProp(root, X("entity"), X(document.entity));
    for (const Tuple& t : document.tuples) {
        xmlNode* tuple = xmlNewChild(root, ns, X("tuple"), nullptr);
        xmlNewProp(tuple, X("id"), X(t.id));
        // Attributes named "id" are skipped, so the tuple's own id is the only id attribute and no
        // element gets a duplicate one.
        for (const auto& [name, value] : t.attributes)
            if (name != "id") xmlNewProp(tuple, X(name), X(value));
        xmlNode* status = xmlNewChild(tuple, ns, X("status"), nullptr);
        // The status element is always written, but basic is left out when it is empty.
        if (!t.basic.empty()) xmlNewTextChild(status, ns, X("basic"), X(t.basic));
        if (t.contact) xmlNewTextChild(tuple, ns, X("contact"), X(*t.contact));
        if (t.note) xmlNewTextChild(tuple, ns, X("note"), X(*t.note));
        if (t.timestamp) xmlNewTextChild(tuple, ns, X("timestamp"), X(*t.timestamp));
    }
    xmlChar* buffer = nullptr;
    int size = 0;
    // The final 1 asks for indented output; libxml2 allocates the buffer, and it is released with
    // xmlFree.
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    std::string text = buffer && size > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size))
                                          : std::string();
    if (buffer) xmlFree(buffer);
    return text;
}

}  // namespace pidf
