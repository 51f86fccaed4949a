#include "platform/pidf/PidfReader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/pidf/PidfXml.h"

namespace pidf {

namespace {

// The document is read as a stream of parser events: no tree is built, so
// memory stays near the size of what is kept, and a document past a limit
// stops the parser where the limit is crossed.
struct Reader {
    const Limits* limits = nullptr;
    xmlParserCtxt* ctxt = nullptr;
    Document doc;
    const char* failure = nullptr;
    int depth = 0;
    bool inTuple = false;
    bool inStatus = false;
    int statusDepth = 0;
    // The element whose text is being collected (all text below it).
    std::string* capture = nullptr;
    int captureDepth = 0;
    std::string basicText;

    void Stop(const char* reason) {
        if (!failure) failure = reason;
        xmlStopParser(ctxt);
    }
};

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// An element of the presence vocabulary: the PIDF namespace, or none at all
// (documents written without a namespace declaration are common enough).
bool IsPidf(const xmlChar* localName, const xmlChar* uri, const char* name) {
    return std::strcmp(C(localName), name) == 0 && (!uri || std::strcmp(C(uri), kNamespace) == 0);
}

std::string Trimmed(const std::string& text) {
    const char* ws = " \t\r\n";
    size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

// attributes: nb entries of localname, prefix, URI, value begin, value end.
void TakeAttributes(Reader& r, Tuple* tuple, int nb, const xmlChar** attributes) {
    for (int i = 0; i < nb; ++i) {
        const xmlChar** a = attributes + 5 * i;
        std::string name = a[1] ? std::string(C(a[1])) + ":" + C(a[0]) : std::string(C(a[0]));
        std::string value(C(a[3]), static_cast<size_t>(a[4] - a[3]));
        if (!tuple) {
            if (name == "entity") r.doc.entity = std::move(value);
        } else if (name == "id") {
            tuple->id = std::move(value);
        } else {
            tuple->attributes.emplace_back(std::move(name), std::move(value));
        }
    }
}

void StartElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
                  int nbAttributes, int, const xmlChar** attributes) {
    Reader& r = *static_cast<Reader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    if (r.failure) return;
    if (++r.depth > r.limits->maxDepth) return r.Stop("nested too deeply");
    if (r.depth == 1) {
        if (!IsPidf(localName, uri, "presence")) return r.Stop("not a presence document");
        TakeAttributes(r, nullptr, nbAttributes, attributes);
        return;
    }
    if (r.depth == 2) {
        if (!IsPidf(localName, uri, "tuple")) return;
        if (r.doc.tuples.size() >= r.limits->maxTuples) return r.Stop("too many tuples");
        r.doc.tuples.emplace_back();
        r.inTuple = true;
        TakeAttributes(r, &r.doc.tuples.back(), nbAttributes, attributes);
        return;
    }
    if (!r.inTuple || r.capture) return;
    Tuple& t = r.doc.tuples.back();
    if (r.depth == 3) {
        std::optional<std::string>* slot = nullptr;
        if (IsPidf(localName, uri, "status")) {
            r.inStatus = true;
            r.statusDepth = r.depth;
        } else if (IsPidf(localName, uri, "contact")) {
            slot = &t.contact;
        } else if (IsPidf(localName, uri, "note")) {
            slot = &t.note;
        } else if (IsPidf(localName, uri, "timestamp")) {
            slot = &t.timestamp;
        }
        if (slot && !*slot) {  // the first of each counts
            *slot = std::string();
            r.capture = &**slot;
            r.captureDepth = r.depth;
        }
    } else if (r.depth == 4 && r.inStatus && IsPidf(localName, uri, "basic")) {
        r.basicText.clear();
        r.capture = &r.basicText;
        r.captureDepth = r.depth;
    }
}

void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Reader& r = *static_cast<Reader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    if (r.failure) return;
    if (r.capture && r.depth == r.captureDepth) {
        if (r.capture == &r.basicText) r.doc.tuples.back().basic = Trimmed(r.basicText);
        r.capture = nullptr;
    }
    if (r.inStatus && r.depth == r.statusDepth) r.inStatus = false;
    if (r.depth == 2) r.inTuple = false;
    --r.depth;
}

void Characters(void* ctx, const xmlChar* text, int len) {
    Reader& r = *static_cast<Reader*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    if (r.capture && !r.failure) r.capture->append(C(text), static_cast<size_t>(len));
}

void InternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<Reader*>(static_cast<xmlParserCtxt*>(ctx)->_private)->Stop("document type declaration refused");
}

void Quiet(void*, const char*, ...) {}

bool Fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const {
        if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
};

}  // namespace

bool ReadDocument(std::string_view xml, Document& out, std::string* error, const Limits& limits) {
    out = Document();
    if (xml.empty()) return Fail(error, "empty body");
    if (xml.size() > limits.maxBytes || xml.size() > static_cast<size_t>(INT_MAX)) return Fail(error, "body too large");
    // A presence document needs no document type. Refusing any declaration
    // before parsing keeps entity definitions (and their expansion) out; the
    // parser is stopped as well should one get past this.
    if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos)
        return Fail(error, "document type declaration refused");

    detail::EnsureXmlInitialised();
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
        xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size())));
    if (!ctxt) return Fail(error, "out of memory");
    xmlSAXHandler* sax = static_cast<xmlSAXHandler*>(xmlMalloc(sizeof(xmlSAXHandler)));
    if (!sax) return Fail(error, "out of memory");
    std::memset(sax, 0, sizeof *sax);
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElementNs = StartElement;
    sax->endElementNs = EndElement;
    sax->characters = Characters;
    sax->cdataBlock = Characters;
    sax->internalSubset = InternalSubset;
    sax->warning = Quiet;
    sax->error = Quiet;
    sax->fatalError = Quiet;
    if (ctxt->sax) xmlFree(ctxt->sax);
    ctxt->sax = sax;
    Reader reader;
    reader.limits = &limits;
    // Room for every tuple up front: growing a vector of thousands of tuples
    // step by step costs more than reading them.
    size_t expected = 0;
    for (size_t pos = xml.find("tuple"); pos != std::string_view::npos && expected < limits.maxTuples;
         pos = xml.find("tuple", pos + 5))
        ++expected;
    reader.doc.tuples.reserve(expected / 2 + 1);
    reader.ctxt = ctxt.get();
    ctxt->_private = &reader;
    ctxt->userData = ctxt.get();
    // No network; character and predefined entity references decoded (there
    // is no document type, so there are no other entities); no messages.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt.get());
    if (reader.failure) return Fail(error, reader.failure);
    if (!ctxt->wellFormed) return Fail(error, "not well-formed XML");
    if (reader.depth != 0) return Fail(error, "not well-formed XML");
    out = std::move(reader.doc);
    if (error) error->clear();
    return true;
}

}  // namespace pidf
