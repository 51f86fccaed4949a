/*
 * Guards xmlInitParser with a function-local once_flag, so threads calling it at the same time
 * wait for one initialisation.
 */
#include "platform/pidf/PidfXml.h"

#include <libxml/parser.h>

#include <mutex>

namespace pidf::detail {

void EnsureXmlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace pidf::detail
