#pragma once
// The frames between this library and a telephony bridge on the per-user
// local socket. A frame is a 32-bit big-endian body length (1 to kMaxBody)
// and the body: one type byte, then the type's fields. Texts are a 16-bit
// big-endian length and the bytes; integers 32-bit big-endian; a parameter
// list is a 16-bit count and per value a kind byte ('i' or 's'), its name and
// its value. Anything that does not parse exactly is refused, never guessed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace SL::wire {

inline constexpr size_t kMaxBody = 64 * 1024;
inline constexpr size_t kMaxText = 4096;
inline constexpr size_t kMaxParams = 256;

enum class Type : char {
    Hello = 'H',           // client to bridge: client name, port
    RegisterSlot = 'S',    // client to bridge: slot name
    RegisterSignal = 'G',  // client to bridge: signal name
    Ready = 'R',           // client to bridge: registration complete
    Emit = 'E',            // client to bridge: signal name, parameters, two integers
    Call = 'C',            // bridge to client: slot name, parameters
};

struct Param {
    std::string name;
    std::variant<int32_t, std::string> value;
    bool operator==(const Param&) const = default;
};

struct Message {
    Type type = Type::Ready;
    std::string name;  // client, slot or signal name
    std::vector<Param> params;
    int32_t arg1 = 0;  // Hello: the port; Emit: the first integer
    int32_t arg2 = 0;  // Emit: the second integer
    bool operator==(const Message&) const = default;
};

// The whole frame, length prefix included; empty when a field is over its limit.
std::string Encode(const Message& message);

// Collects bytes from a stream and cuts them into messages.
class FrameReader {
public:
    enum class Result { NeedMore, Message, Bad };

    void Feed(const char* data, size_t size);
    // Bad stays Bad: the stream cannot be trusted after a broken frame.
    Result Next(Message& out);

private:
    std::string buffer_;
    bool bad_ = false;
};

bool DecodeBody(const std::string& body, Message& out);

}  // namespace SL::wire
