/*
 * Turns wire messages into length-prefixed frames and back. Encode writes the type byte, then the
 * name, parameter list and integers each type carries. It checks every text, count and the body
 * size against the limits, and an exceeded limit yields an empty string. On the way in,
 * FrameReader buffers stream bytes and cuts off one body at a time for DecodeBody. DecodeBody
 * walks the body with a bounds-checked Cursor and accepts it only if every field parses and no
 * byte is left over; after one failure the reader stays failed.
 */
#include "platform/sl/SLWire.h"

namespace SL::wire {
namespace {

void PutU16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void PutU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Refuses a text over kMaxText before writing anything, so the caller can give up with the output
// unchanged; a 3-byte text adds 00 03 and the three bytes.
bool PutText(std::string& out, const std::string& text) {
    if (text.size() > kMaxText) return false;
    PutU16(out, static_cast<uint32_t>(text.size()));
    out += text;
    return true;
}

// Ready alone carries no name, and only Emit and Call carry a parameter list.
bool HasName(Type type) { return type != Type::Ready; }
bool HasParams(Type type) { return type == Type::Emit || type == Type::Call; }

// Reads fields in order from a body it does not own, so the string must outlive it. Each read
// first checks how many bytes remain and returns false rather than reading past the end.
class Cursor {
public:
    explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
    bool U16(uint32_t& value) {
        // pos_ never passes the size, so this subtraction cannot wrap.
        if (bytes_.size() - pos_ < 2) return false;
        value = (Byte(0) << 8) | Byte(1);
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& value) {
        if (bytes_.size() - pos_ < 4) return false;
        value = (Byte(0) << 24) | (Byte(1) << 16) | (Byte(2) << 8) | Byte(3);
        pos_ += 4;
        return true;
    }
    bool Char(char& value) {
        if (pos_ >= bytes_.size()) return false;
        value = bytes_[pos_++];
        return true;
    }
    bool Text(std::string& value) {
        uint32_t size = 0;
        // The declared length is checked against both kMaxText and the bytes left, so a declared
        // 4000 with 10 bytes remaining fails.
        if (!U16(size) || size > kMaxText || bytes_.size() - pos_ < size) return false;
        value.assign(bytes_, pos_, size);
        pos_ += size;
        return true;
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the shifted
    // result.
    uint32_t Byte(size_t offset) const { return static_cast<unsigned char>(bytes_[pos_ + offset]); }
    const std::string& bytes_;
    size_t pos_ = 0;
};

}  // namespace

// The body is built first so its size is known for the prefix; Ready gives the body 'R' alone and
// the frame 00 00 00 01 'R'.
std::string Encode(const Message& message) {
    std::string body(1, static_cast<char>(message.type));
    if (HasName(message.type) && !PutText(body, message.name)) return {};
    if (HasParams(message.type)) {
        if (message.params.size() > kMaxParams) return {};
        PutU16(body, static_cast<uint32_t>(message.params.size()));
        for (const Param& param : message.params) {
            // An integer goes as 'i', its name and four bytes of two's complement, so -1 is sent
            // as FF FF FF FF.
            if (const auto* number = std::get_if<int32_t>(&param.value)) {
                body.push_back('i');
                if (!PutText(body, param.name)) return {};
                PutU32(body, static_cast<uint32_t>(*number));
            } else {
                body.push_back('s');
                if (!PutText(body, param.name) || !PutText(body, std::get<std::string>(param.value))) return {};
            }
        }
    }
    if (message.type == Type::Hello) PutU32(body, static_cast<uint32_t>(message.arg1));
    if (message.type == Type::Emit) {
        PutU32(body, static_cast<uint32_t>(message.arg1));
        PutU32(body, static_cast<uint32_t>(message.arg2));
    }
    // Checked last because capped texts and parameters can still add up past 64 KiB.
    if (body.size() > kMaxBody) return {};
    std::string frame;
    PutU32(frame, static_cast<uint32_t>(body.size()));
    return frame + body;
}

bool DecodeBody(const std::string& body, Message& out) {
    Cursor in(body);
    char type = 0;
    if (!in.Char(type)) return false;
    // An unknown type byte fails before any field is read.
    switch (static_cast<Type>(type)) {
        case Type::Hello:
        case Type::RegisterSlot:
        case Type::RegisterSignal:
        case Type::Ready:
        case Type::Emit:
        case Type::Call: break;
        default: return false;
    }
    // Parsing goes into a local, so out changes only when the whole body is accepted.
    Message message;
    message.type = static_cast<Type>(type);
    if (HasName(message.type) && !in.Text(message.name)) return false;
    if (HasParams(message.type)) {
        uint32_t count = 0;
        if (!in.U16(count) || count > kMaxParams) return false;
        for (uint32_t i = 0; i < count; ++i) {
            char kind = 0;
            Param param;
            if (!in.Char(kind) || !in.Text(param.name)) return false;
            if (kind == 'i') {
                uint32_t number = 0;
                if (!in.U32(number)) return false;
                param.value = static_cast<int32_t>(number);
            } else if (kind == 's') {
                std::string text;
                if (!in.Text(text)) return false;
                param.value = std::move(text);
            } else {
                return false;
            }
            message.params.push_back(std::move(param));
        }
    }
    uint32_t number = 0;
    if (message.type == Type::Hello) {
        if (!in.U32(number)) return false;
        message.arg1 = static_cast<int32_t>(number);
    }
    if (message.type == Type::Emit) {
        if (!in.U32(number)) return false;
        message.arg1 = static_cast<int32_t>(number);
        if (!in.U32(number)) return false;
        message.arg2 = static_cast<int32_t>(number);
    }
    // Trailing bytes make the body invalid even when every field parsed.
    if (!in.AtEnd()) return false;
    out = std::move(message);
    return true;
}

void FrameReader::Feed(const char* data, size_t size) {
    // Once failed, new bytes are dropped so the buffer cannot grow.
    if (!bad_) buffer_.append(data, size);
}

FrameReader::Result FrameReader::Next(Message& out) {
    if (bad_) return Result::Bad;
    if (buffer_.size() < 4) return Result::NeedMore;
    uint32_t length = 0;
    // Reads the big-endian length without consuming it, so a partial frame stays buffered for the
    // next call.
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
    // With a zero or oversized length the framing is lost, so the reader fails for good.
    if (length == 0 || length > kMaxBody) {
        bad_ = true;
        buffer_.clear();
        return Result::Bad;
    }
    // A 10-byte body waits until 14 bytes are buffered.
    if (buffer_.size() - 4 < length) return Result::NeedMore;
    std::string body = buffer_.substr(4, length);
    // Only this frame is removed; bytes of the frames that follow stay for the next call.
    buffer_.erase(0, 4 + static_cast<size_t>(length));
    if (!DecodeBody(body, out)) {
        bad_ = true;
        buffer_.clear();
        return Result::Bad;
    }
    return Result::Message;
}

}  // namespace SL::wire
