#pragma once
// The settings store's view of the codec framework: the names of the codecs it
// offers, in its order of preference. The program hands in the codec factory;
// tests hand in a fixed list.
#include <string>
#include <vector>

class ICodecCatalog {
public:
    virtual ~ICodecCatalog() = default;
    virtual int GetCodecCount() const = 0;
    // Name of the codec at index (0 .. count-1); empty for any other index.
    virtual std::string GetCodecName(int index) const = 0;
};

// A fixed list of codec names.
class FixedCodecCatalog : public ICodecCatalog {
public:
    explicit FixedCodecCatalog(std::vector<std::string> names) : names_(std::move(names)) {}
    int GetCodecCount() const override { return static_cast<int>(names_.size()); }
    std::string GetCodecName(int index) const override {
        return index >= 0 && index < GetCodecCount() ? names_[static_cast<size_t>(index)] : std::string();
    }

private:
    std::vector<std::string> names_;
};
