// A plug-in object made inside a shared object and released by the program
// through the exported base.
#include "engine/mtobjects/MTReferencedTypeBase.h"

namespace {

class SampleObject : public MTObjects::MTReferencedTypeBase {
public:
    explicit SampleObject(int* destroyed) : destroyed_(destroyed) {}
    bool IsValidImpl() const override { return true; }

protected:
    ~SampleObject() override { ++*destroyed_; }

private:
    int* destroyed_;
};

}  // namespace

extern "C" TEVRA_EXPORT uint32_t SamplePluginAbiVersion() { return MTObjects::kPluginAbiVersion; }

extern "C" TEVRA_EXPORT MTObjects::MTReferencedTypeBase* CreateSampleObject(int* destroyed) {
    return new SampleObject(destroyed);
}
