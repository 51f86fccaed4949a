/*
 * Keeps the process-wide registry of codec formats and the loaders that make codecs from them. The
 * three built-in loaders are added first, then each acceptable plug-in from the codecs folder in
 * name order. Formats sit in a list in registration order and are served by index or by name and
 * rate. Loaders sit in a map keyed by the upper-cased format name, which CreateCodec uses to pick
 * the loader for a format.
 */
#include "engine/codecs/IMSRTPCodecFactoryImpl.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/codecs/BuiltinCodecLoaders.h"
#include "engine/codecs/MSDLLCodecLoader.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "platform/Log.h"
#include "platform/ProgramPaths.h"

namespace {

// The cast to unsigned char keeps toupper defined for bytes above 127; "pcmu" and "PCMU" both
// become the key "PCMU".
std::string UpperCase(const char* text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

IMSRTPCodecFactoryImpl::IMSRTPCodecFactoryImpl(const std::string& codecFolder) {
    AddLoader(new MSPCMUCodecLoader, "PCMU");
    AddLoader(new MSPCMACodecLoader, "PCMA");
    AddLoader(new MSGSMCodecLoader, "GSM");
    // An empty folder name skips plug-ins; Instance passes the data folder's "codecs" subfolder.
    if (!codecFolder.empty()) LoadPlugins(codecFolder);
}

IMSRTPCodecFactoryImpl::~IMSRTPCodecFactoryImpl() = default;

void IMSRTPCodecFactoryImpl::AddLoader(MTObjects::THolder<IRTPCodecLoader> loader, const std::string& key) {
    // Built-in keys are passed as literals already in upper case, so they match the upper-cased
    // lookup in CreateCodec; an invalid format list is not added to the list.
    loaders_.Set(key, loader);
    for (int index = 0, count = loader->GetNumberOfFormats(); index < count; ++index) {
        SL::ParamListHolder format = loader->GetFormatInfo(index);
        if (!!format) formats_.push_back(std::move(format));
    }
}

std::string IMSRTPCodecFactoryImpl::CodecFolder() {
    return (std::filesystem::path(platform::ProgramDataDir()) / "codecs").string();
}

void IMSRTPCodecFactoryImpl::LoadPlugins(const std::string& folder) {
    std::error_code error;
    std::vector<std::string> paths;
    // A missing or unreadable folder sets error and ends the scan without an exception; only
    // entries ending in ".so" are gathered.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() == ".so") paths.push_back(path.string());
    }
    // Name order, so that which plug-in takes over a name does not depend on
    // the order the file system lists them in.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) LoadPlugin(path);
}

void IMSRTPCodecFactoryImpl::LoadPlugin(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file is loaded, while directories and
    // missing paths are passed over silently.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Anyone who can write the file can run code in the phone.
    if (info.st_mode & S_IWOTH) {
        platform::Log(1, "* LoadPlugin() refused %s: writable by other users\n", path.c_str());
        return;
    }
    MTObjects::THolder<MSDLLCodecLoader> loader(new MSDLLCodecLoader(path));
    if (loader.IsEmpty()) {
        platform::Log(1, "* LoadPlugin() %s %s: %s\n", loader->AbiRefused() ? "refused" : "skipped", path.c_str(),
                      loader->Error().c_str());
        return;
    }
    int accepted = 0;
    for (int index = 0, count = loader->GetNumberOfFormats(); index < count; ++index) {
        SL::ParamListHolder format = loader->GetFormatInfo(index);
        // Invalid lists and formats without "c_name" are skipped and not counted in accepted.
        const char* name = !format ? nullptr : format.GetString("c_name");
        if (name == nullptr) continue;
        // Every listed format is registered under its own name, so each can be made.
        loaders_.Set(UpperCase(name), MTObjects::THolder<IRTPCodecLoader>(loader.Get()));
        formats_.push_back(std::move(format));
        ++accepted;
    }
    if (accepted == 0) platform::Log(1, "* LoadPlugin() skipped %s: no usable format\n", path.c_str());
    else platform::Log(1, "* LoadPlugin() loaded %s with %d formats\n", path.c_str(), accepted);
}

SL::ParamListHolder IMSRTPCodecFactoryImpl::FindFormat(SL::ParamListHolder query) {
    const char* name = query.GetString("c_name");
    if (name == nullptr) return {};
    // The first match in registration order wins: a query for "gsm" at 8000 finds the built-in GSM
    // format before any plug-in format with the same name and rate.
    const int32_t rate = query.GetInt32("c_srate");
    for (const auto& format : formats_) {
        const char* candidate = format.GetString("c_name");
        if (candidate && strcasecmp(candidate, name) == 0 && format.GetInt32("c_srate") == rate) return format;
    }
    return {};
}

SL::ParamListHolder IMSRTPCodecFactoryImpl::GetFormat(int index) {
    if (index < 0 || index >= static_cast<int>(formats_.size())) return {};
    return formats_[static_cast<size_t>(index)];
}

int IMSRTPCodecFactoryImpl::GetFormatCount() { return static_cast<int>(formats_.size()); }

MTObjects::THolder<IMSRTPCodec> IMSRTPCodecFactoryImpl::CreateCodec(SL::ParamListHolder format) {
    const char* name = format.GetString("c_name");
    if (name == nullptr) return {};
    // The name decides the loader, matched without regard to case: "pcma" finds the loader stored
    // under "PCMA".
    MTObjects::THolder<IRTPCodecLoader> loader = loaders_.Find(UpperCase(name));
    if (loader.IsEmpty()) return {};
    return loader->CreateCodec(std::move(format));
}

MTObjects::THolder<IMSRTPCodecFactoryImpl> IMSRTPCodecFactoryImpl::Instance() {
    // Made once under the guard of the function-local static and kept to the
    // end of the process: codecs made from plug-ins may outlive every other
    // static object, and their code must stay loaded.
    static auto* instance = new MTObjects::THolder<IMSRTPCodecFactoryImpl>(new IMSRTPCodecFactoryImpl(CodecFolder()));
    return *instance;
}

MTObjects::THolder<IMSRTPCodecFactory> GetCodecFactory() {
    return MTObjects::THolder<IMSRTPCodecFactory>(IMSRTPCodecFactoryImpl::Instance());
}

std::string GetCodecName(int index) {
    SL::ParamListHolder format = IMSRTPCodecFactoryImpl::Instance()->GetFormat(index);
    const char* name = format.GetString("c_name");
    return name ? std::string(name) : std::string();
}

// Counts formats, not loaders: with no plug-ins loaded it returns 3.
int GetCodecCount() { return IMSRTPCodecFactoryImpl::Instance()->GetFormatCount(); }
