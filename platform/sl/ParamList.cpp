/*
 * Parameter lists are ParamListData objects, each a name-ordered map of int32 or string values,
 * filed in the HandleTable under kind ParamList. The C functions look a list up by its handle on
 * every call. ParamListHolder keeps both its handle and a shared_ptr to the data, so its getters
 * and setters never touch the table. It closes its handle when it is destroyed or reassigned.
 * Copying a holder deep-copies the map into a new table entry. ParamsOf and ListFromParams convert
 * between lists and wire parameters.
 */
#include "platform/sl/ParamList.h"

#include <map>
#include <string>
#include <utility>
#include <variant>

#include "platform/sl/HandleTable.h"

namespace SL {

struct ParamListData {
    // std::less<> lets find take a string_view, so lookups do not build a std::string.
    std::map<std::string, std::variant<int32_t, std::string>, std::less<>> values;
};

namespace {

std::shared_ptr<ParamListData> ListOf(HSLPARAMLIST handle) {
    // The invalid handle is rejected before the table is locked; Find itself returns null for an
    // unknown handle or one of another kind.
    if (handle == INVALID_SL_HANDLE) return nullptr;
    return std::static_pointer_cast<ParamListData>(
        HandleTable::Instance().Find(reinterpret_cast<uintptr_t>(handle), HandleKind::ParamList));
}

HSLPARAMLIST File(std::shared_ptr<ParamListData> data) {
    // The handle is the table's entry number cast to the pointer type; entry numbers start at 1
    // and are never reused.
    return reinterpret_cast<HSLPARAMLIST>(HandleTable::Instance().Add(HandleKind::ParamList, std::move(data)));
}

template <class Value>
int32_t SetValue(HSLPARAMLIST handle, const char* name, Value&& value) {
    if (name == nullptr) return SL_INVALID_ARGUMENT;
    auto list = ListOf(handle);
    if (!list) return SL_INVALID_HANDLE;
    // This replaces a value of either type: setting "rate" to 8000 and then to "x" leaves one
    // entry, a string.
    list->values.insert_or_assign(std::string(name), std::forward<Value>(value));
    return SL_OK;
}

}  // namespace

ParamListHolder::ParamListHolder() = default;

ParamListHolder::ParamListHolder(HSLPARAMLIST handle) {
    // An unknown handle leaves the holder invalid, and no table entry is filed for it.
    if (auto source = ListOf(handle)) Adopt(std::make_shared<ParamListData>(*source));
}

ParamListHolder::ParamListHolder(const ParamListHolder& other) {
    if (other.data_) Adopt(std::make_shared<ParamListData>(*other.data_));
}

ParamListHolder::ParamListHolder(ParamListHolder&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_SL_HANDLE)), data_(std::move(other.data_)) {}

ParamListHolder& ParamListHolder::operator=(const ParamListHolder& other) {
    // This builds a copy and move-assigns it, which closes this holder's old handle before taking
    // the new one.
    if (this != &other) *this = ParamListHolder(other);
    return *this;
}

ParamListHolder& ParamListHolder::operator=(ParamListHolder&& other) noexcept {
    if (this != &other) {
        // The old handle is closed first; otherwise its table entry would stay filed with nothing
        // left to close it.
        Close();
        handle_ = std::exchange(other.handle_, INVALID_SL_HANDLE);
        data_ = std::move(other.data_);
    }
    return *this;
}

ParamListHolder::~ParamListHolder() { Close(); }

ParamListHolder ParamListHolder::NewList() {
    ParamListHolder list;
    list.Adopt(std::make_shared<ParamListData>());
    return list;
}

void ParamListHolder::Adopt(std::shared_ptr<ParamListData> data) {
    // The table and the holder each hold a reference, so the data lives until both let go. Setters
    // keep working through data_ even after the handle is closed elsewhere.
    data_ = data;
    handle_ = File(std::move(data));
}

void ParamListHolder::Close() {
    if (handle_ != INVALID_SL_HANDLE) SLCloseHandle(handle_);
    handle_ = INVALID_SL_HANDLE;
    data_.reset();
}

bool ParamListHolder::SetString(const char* name, const char* value) {
    if (!data_ || name == nullptr || value == nullptr) return false;
    // This writes through data_ directly, with no handle lookup.
    data_->values.insert_or_assign(std::string(name), std::string(value));
    return true;
}

bool ParamListHolder::SetInt32(const char* name, int32_t value) {
    if (!data_ || name == nullptr) return false;
    data_->values.insert_or_assign(std::string(name), value);
    return true;
}

const char* ParamListHolder::GetString(const char* name) const {
    if (!data_ || name == nullptr) return nullptr;
    auto it = data_->values.find(std::string_view(name));
    if (it == data_->values.end()) return nullptr;
    // get_if gives null when the entry holds an integer, so such a name reads as null.
    const auto* text = std::get_if<std::string>(&it->second);
    return text ? text->c_str() : nullptr;
}

int32_t ParamListHolder::GetInt32(const char* name) const {
    if (!data_ || name == nullptr) return 0;
    auto it = data_->values.find(std::string_view(name));
    if (it == data_->values.end()) return 0;
    const auto* number = std::get_if<int32_t>(&it->second);
    return number ? *number : 0;
}

bool ParamListHolder::Exists(const char* name) const {
    if (!data_ || name == nullptr) return false;
    return data_->values.find(std::string_view(name)) != data_->values.end();
}

// An invalid holder counts 0.
int ParamListHolder::Count() const { return data_ ? static_cast<int>(data_->values.size()) : 0; }

}  // namespace SL

extern "C" HSLPARAMLIST SLCreateParamList() { return SL::File(std::make_shared<SL::ParamListData>()); }

extern "C" int32_t SLSetInt32Value(HSLPARAMLIST list, const char* name, int32_t value) {
    return SL::SetValue(list, name, value);
}

extern "C" int32_t SLSetStringValue(HSLPARAMLIST list, const char* name, const char* value) {
    // The null check is here because building a std::string from null is undefined; SetValue
    // checks only the name and the handle.
    if (value == nullptr) return SL_INVALID_ARGUMENT;
    return SL::SetValue(list, name, std::string(value));
}

#include "platform/sl/ParamListWire.h"

namespace SL {

// The map is iterated in name order, and each variant alternative is copied into a Param of the
// same type.
std::optional<std::vector<wire::Param>> ParamsOf(HSLPARAMLIST handle) {
    auto list = ListOf(handle);
    if (!list) return std::nullopt;
    std::vector<wire::Param> params;
    for (const auto& [name, value] : list->values) {
        if (const auto* number = std::get_if<int32_t>(&value)) params.push_back({name, *number});
        else params.push_back({name, std::get<std::string>(value)});
    }
    return params;
}

ParamListHolder ListFromParams(const std::vector<wire::Param>& params) {
    ParamListHolder list = ParamListHolder::NewList();
    // NewList always gives a valid list and wire names are never null, so each setter here
    // succeeds.
    for (const wire::Param& param : params) {
        if (const auto* number = std::get_if<int32_t>(&param.value)) list.SetInt32(param.name.c_str(), *number);
        else list.SetString(param.name.c_str(), std::get<std::string>(param.value).c_str());
    }
    return list;
}

}  // namespace SL
