#pragma once
// Reads a PIDF document from text that arrived from a peer. The text is
// treated as hostile: documents with a document type declaration (and so any
// entity definition) are refused, nothing is fetched from the network, and
// size, nesting and tuple count are bounded (Limits).
#include <string>
#include <string_view>

#include "platform/pidf/PidfDocument.h"

namespace pidf {

// True and out filled for a well-formed presence document within limits;
// false with a short reason in error otherwise (out is then cleared).
bool ReadDocument(std::string_view xml, Document& out, std::string* error = nullptr,
                  const Limits& limits = Limits());

}  // namespace pidf
