#pragma once
// libxml2 set-up shared by the reader and the writer (internal to this library).

namespace pidf::detail {

// Initialises libxml2 once per process, from whichever thread comes first.
void EnsureXmlInitialised();

}  // namespace pidf::detail
