#include "platform/pidf/PidfReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pidf/PidfXml.h"

namespace pidf {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

bool Fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

const char* Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// An element of the presence vocabulary: the PIDF namespace, or none at all
// (documents written without a namespace declaration are common enough).
bool IsPidf(const xmlNode* node, const char* localName) {
    if (node->type != XML_ELEMENT_NODE || std::strcmp(Name(node), localName) != 0) return false;
    return !node->ns || !node->ns->href ||
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), kNamespace) == 0;
}

std::string Text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return std::string();
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

std::string Trimmed(const std::string& text) {
    const char* ws = " \t\r\n";
    size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

std::string AttributeName(const xmlAttr* attr) {
    std::string name = reinterpret_cast<const char*>(attr->name);
    if (attr->ns && attr->ns->prefix) name = std::string(reinterpret_cast<const char*>(attr->ns->prefix)) + ":" + name;
    return name;
}

std::string AttributeValue(xmlDoc* doc, const xmlAttr* attr) {
    xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
    if (!value) return std::string();
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Deepest element nesting below node (node counting 1), stopping early once
// past limit. Iterative: the depth is what is being checked.
int Depth(const xmlNode* root, int limit) {
    struct Frame {
        const xmlNode* node;
        int depth;
    };
    std::vector<Frame> stack{{root, 1}};
    int deepest = 0;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.depth > deepest) deepest = f.depth;
        if (deepest > limit) return deepest;
        for (const xmlNode* c = f.node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) stack.push_back({c, f.depth + 1});
    }
    return deepest;
}

Tuple ReadTuple(xmlDoc* doc, const xmlNode* node) {
    Tuple tuple;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        std::string name = AttributeName(attr);
        std::string value = AttributeValue(doc, attr);
        if (name == "id") tuple.id = value;
        else tuple.attributes.emplace_back(std::move(name), std::move(value));
    }
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (IsPidf(child, "status")) {
            for (const xmlNode* s = child->children; s; s = s->next)
                if (IsPidf(s, "basic")) tuple.basic = Trimmed(Text(s));
        } else if (IsPidf(child, "contact")) {
            if (!tuple.contact) tuple.contact = Text(child);
        } else if (IsPidf(child, "note")) {
            if (!tuple.note) tuple.note = Text(child);
        } else if (IsPidf(child, "timestamp")) {
            if (!tuple.timestamp) tuple.timestamp = Text(child);
        }
    }
    return tuple;
}

}  // namespace

bool ReadDocument(std::string_view xml, Document& out, std::string* error, const Limits& limits) {
    out = Document();
    if (xml.empty()) return Fail(error, "empty body");
    if (xml.size() > limits.maxBytes || xml.size() > static_cast<size_t>(INT_MAX)) return Fail(error, "body too large");
    // A presence document needs no document type. Refusing any declaration
    // before parsing keeps entity definitions (and their expansion) out.
    if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos)
        return Fail(error, "document type declaration refused");

    detail::EnsureXmlInitialised();
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return Fail(error, "out of memory");
    // No network, no DTD loading, no entity substitution, no messages on stderr.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
    if (!doc) return Fail(error, "not well-formed XML");
    if (doc->intSubset || doc->extSubset) return Fail(error, "document type declaration refused");

    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !IsPidf(root, "presence")) return Fail(error, "not a presence document");
    if (Depth(root, limits.maxDepth) > limits.maxDepth) return Fail(error, "nested too deeply");

    Document result;
    for (const xmlAttr* attr = root->properties; attr; attr = attr->next)
        if (AttributeName(attr) == "entity") result.entity = AttributeValue(doc.get(), attr);
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!IsPidf(child, "tuple")) continue;
        if (result.tuples.size() >= limits.maxTuples) return Fail(error, "too many tuples");
        result.tuples.push_back(ReadTuple(doc.get(), child));
    }
    out = std::move(result);
    if (error) error->clear();
    return true;
}

}  // namespace pidf
