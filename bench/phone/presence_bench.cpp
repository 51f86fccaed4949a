// Presence filing and the contact-list rebuild, at the sizes of a large
// phone system. Each must fit in one frame (16 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "PresenceScript.h"
#include "app/core/ISpeedDialList.h"
#include "app/core/IWindowServices.h"
#include "app/phone/PhonePresence.h"

namespace {

// 2,000 tuples as one large NOTIFY brings them: 600 extensions, 50 lines,
// 10 queues, 5 park orbits, and calls on all of them (queue calls with
// agents, parked calls, conversations).
std::vector<PresenceInfo> Tuples2000() {
    // Builds 600 + 50 + 10 + 5 = 665 fixed tuples first; the call loop below fills the remaining
    // 1,335, so the vector holds exactly 2,000.
    std::vector<PresenceInfo> tuples;
    auto add = [&](const std::string& line) { tuples.push_back(phone_test::Tuple(line)); };
    for (int i = 0; i < 600; ++i) {
        const std::string n = std::to_string(2000 + i);
        // Every third extension gets away=6 and the others away=9: i=0 gives 6, i=1 and i=2 give
        // 9.
        add("Dn" + n + " + dn=" + n + " type=extn name=User" + n + " away=" + std::to_string(i % 3 ? 9 : 6));
    }
    for (int i = 0; i < 50; ++i) add("Dn9" + std::to_string(i) + " + dn=9" + std::to_string(100 + i) + " type=line");
    for (int i = 0; i < 10; ++i) add("Dnq" + std::to_string(i) + " + dn=8" + std::to_string(10 + i) + " type=queu");
    for (int i = 0; i < 5; ++i) add("Dnp" + std::to_string(i) + " + dn=7" + std::to_string(10 + i) + " type=porb");
    int call = 0;
    // The call key is i / 2, so consecutive tuples share one call: i=0 and i=1 both use k0, i=2
    // and i=3 use k1. The agent cycles over extensions 2000 to 2599.
    while (tuples.size() < 2000) {
        const int i = call++;
        const std::string id = "Cn" + std::to_string(i);
        const std::string key = "k" + std::to_string(i / 2);
        const std::string agent = std::to_string(2000 + i % 600);
        // The cases cycle by i % 4: a talking extension, a queue call with an agent contact, a
        // parked call, and a ringing extension.
        switch (i % 4) {
            case 0: add(id + " + dn=" + agent + " action=Talking call=" + key + " other-dn=555"); break;
            // For i=1 this gives dn=811, contact=2001qa.1@pbx and other-dn=811, the queue's own
            // number.
            case 1: add(id + " + dn=8" + std::to_string(10 + i % 10) + " action=Talking call=" + key +
                        " contact=" + agent + "qa.1@pbx other-dn=8" + std::to_string(10 + i % 10)); break;
            case 2: add(id + " + dn=7" + std::to_string(10 + i % 5) + " action=Parked call=" + key + " po=" + agent +
                        " contact=park" + std::to_string(i) + "@pbx"); break;
            default: add(id + " + dn=" + agent + " action=Ringing call=" + key); break;
        }
    }
    return tuples;
}

void BM_FileTuples(benchmark::State& state) {
    // The tuples are built once, outside the timed loop.
    const std::vector<PresenceInfo> tuples = Tuples2000();
    for (auto _ : state) {
        // Creating and destroying the collector is excluded from timing, so each iteration
        // measures only filing the 2,000 tuples and reading the extension map's size.
        state.PauseTiming();
        auto collector = std::make_unique<CPresenceCollector>();
        state.ResumeTiming();
        for (const PresenceInfo& info : tuples) collector->OnPresence(info);
        benchmark::DoNotOptimize(collector->GetExtensionMap().size());
        state.PauseTiming();
        collector.reset();
        state.ResumeTiming();
    }
    // Reports throughput per tuple: iterations times 2,000.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tuples.size()));
}
BENCHMARK(BM_FileTuples)->Unit(benchmark::kMillisecond);

// Stubs both interfaces with fixed answers. GetSpeedDialList returns this object, which lists 50
// entries; index 0 is "Speed 0" with number 500.
class BenchWindow : public IWindowServices, public ISpeedDialList {
public:
    int RunModal() override { return 0; }
    void PostExitCommand() override {}
    void PostRestore() override {}
    void PostDialNumber(const std::string&) override {}
    void PostLayoutRequest() override {}
    int GetAppliedColumnCount() const override { return 1; }
    void PostWrongVersionNotice() override {}
    void PostClose() override {}
    void PostQueuesRefresh() override {}
    void PostRestartNotice() override {}
    void GetViewFilter(bool& l, bool& e, bool& s) const override { l = e = s = true; }
    void UpdateScrollRange(int) override {}
    void RefreshContactLists() override {}
    IPhoneGui* GetPhoneGui() override { return nullptr; }
    void UpdateOwnPresence(const PresenceEntry&) override {}
    void OnCallPresence(const PresenceCallEntry&) override {}
    ISpeedDialList& GetSpeedDialList() override { return *this; }
    void Load(const std::string&) override {}
    bool GetEntry(int index, std::string& name, std::string& number) const override {
        name = "Speed " + std::to_string(index);
        number = std::to_string(500 + index);
        return true;
    }
    int GetCount() const override { return 50; }
};

// The whole rebuild the dispatcher runs after a batch, over 1,000 contacts
// (900 extensions, 50 lines, 50 speed dials) with 500 calls among them.
void BM_RebuildDisplayList(benchmark::State& state) {
    BenchWindow window;
    CPhonePresence::Environment env;
    // The presence object reaches the local window through this lambda. Every posted event is
    // reported as accepted, and the settings stay the same on every call.
    env.window = [&] { return &window; };
    env.postEvent = [](int, uint32_t) { return true; };
    env.settings = [] { return PresenceViewSettings{false, 1}; };
    CPhonePresence presence(env);
    for (int i = 0; i < 900; ++i) {
        const std::string n = std::to_string(3000 + i);
        presence.OnPresence(phone_test::Tuple("Dn" + n + " + dn=" + n + " type=extn name=U" + n));
    }
    for (int i = 0; i < 50; ++i)
        presence.OnPresence(phone_test::Tuple("Dnl" + std::to_string(i) + " + dn=9" + std::to_string(100 + i) + " type=line"));
    // Calls go to extensions 3000 to 3499, and each key k0 to k249 is shared by two of them.
    for (int i = 0; i < 500; ++i)
        presence.OnPresence(phone_test::Tuple("Cn" + std::to_string(i) + " + dn=" + std::to_string(3000 + i) +
                                              " action=Talking call=k" + std::to_string(i / 2)));
    // All filing happens before the loop and nothing changes between iterations, so each iteration
    // rebuilds the list from the same state.
    for (auto _ : state) {
        presence.RefreshLists();
        benchmark::DoNotOptimize(presence.GetDisplayList().size());
    }
    // Records how many entries the last rebuild listed, next to the timing.
    state.counters["listed"] = static_cast<double>(presence.GetDisplayList().size());
}
BENCHMARK(BM_RebuildDisplayList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
