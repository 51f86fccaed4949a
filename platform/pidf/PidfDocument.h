#pragma once
// A presence document (PIDF) as plain values: the presence entity and its
// tuples, each with its attributes in document order, its basic status,
// contact, first note and timestamp. Elements of other namespaces (status
// extensions) are not kept.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pidf {

inline constexpr const char* kNamespace = "urn:ietf:params:xml:ns:pidf";
inline constexpr const char* kContentType = "application/pidf+xml";

struct Tuple {
    std::string id;
    // Every attribute of the tuple element but "id", in document order.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string basic;  // "open", "closed", or empty when the status has none
    std::optional<std::string> contact;
    std::optional<std::string> note;
    std::optional<std::string> timestamp;

    // The value of an attribute; empty when absent.
    std::string Attribute(const std::string& name) const {
        for (const auto& [key, value] : attributes)
            if (key == name) return value;
        return std::string();
    }
};

struct Document {
    std::string entity;
    std::vector<Tuple> tuples;
};

// Bounds on what a reader accepts. A document past any of them is refused
// as a whole, never read in part.
struct Limits {
    size_t maxBytes = 4u << 20;
    int maxDepth = 32;        // element nesting, the presence element being 1
    size_t maxTuples = 20000;
};

}  // namespace pidf
