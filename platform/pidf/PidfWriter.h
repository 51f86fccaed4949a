#pragma once
// Writes a PIDF document (UTF-8, the PIDF namespace as default namespace).
// Text and attribute values are escaped; they must be valid UTF-8.
#include <string>

#include "platform/pidf/PidfDocument.h"

namespace pidf {

std::string WriteDocument(const Document& doc);

}  // namespace pidf
