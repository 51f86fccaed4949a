// What the settings store and the log cost: every text lookup and every
// setting re-reads its file, and every log line opens and closes the log.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/ICodecCatalog.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
#include "app/core/SpeedDialList.h"
#include "platform/IniFile.h"
#include "tests/ini/TempDir.h"

namespace {

void BM_GetStringFromEnglishFile(benchmark::State& state) {
    TempDir dir;
    std::filesystem::copy_file(TEVRA_ENGLISH_FILE, dir.File("strings_en.ini"));
    CPhoneSettings settings;
    settings.Load({dir.File("machine.ini"), dir.File("user"), dir.path(), dir.path()});
    for (auto _ : state) benchmark::DoNotOptimize(settings.GetString("main.title", "Tevra VoIP Client"));
}
BENCHMARK(BM_GetStringFromEnglishFile);

void BM_WriteOneKey(benchmark::State& state) {
    TempDir dir;
    std::string path = dir.File("Phone.ini");
    int i = 0;
    for (auto _ : state) platform::IniWriteString(path, "Global", "Volume", std::to_string(i++));
}
BENCHMARK(BM_WriteOneKey);

void BM_LoadAndSaveWithProfiles(benchmark::State& state) {
    TempDir dir;
    FixedCodecCatalog codecs({"PCMU", "PCMA", "GSM"});
    {
        CPhoneSettings seed;
        seed.SetCodecCatalog(&codecs);
        seed.Load({dir.File("machine.ini"), dir.File("user"), dir.path(), dir.path()});
        seed.profiles.resize(static_cast<size_t>(state.range(0)), seed.profiles[0]);
        seed.Save();
    }
    for (auto _ : state) {
        CPhoneSettings settings;
        settings.SetCodecCatalog(&codecs);
        settings.Load({dir.File("machine.ini"), dir.File("user"), dir.path(), dir.path()});
        settings.Save();
    }
}
BENCHMARK(BM_LoadAndSaveWithProfiles)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_LogLine(benchmark::State& state) {
    TempDir dir;
    CLogFile log;
    log.SetPath("VoipClient.Log", dir.path());
    for (auto _ : state) log.Write(1, "* registered() line %d\n", 1);
}
BENCHMARK(BM_LogLine);

// A speed-dial list of the given length saved over the file and read back,
// as the speed-dial dialog and the presence refresh do.
void BM_SaveAndLoadSpeedDials(benchmark::State& state) {
    TempDir dir;
    SpeedDialList list(dir.path());
    std::vector<SpeedDialList::Entry> entries;
    for (int i = 0; i < state.range(0); ++i) entries.push_back({"Desk " + std::to_string(i), std::to_string(2000 + i)});
    list.SetEntries(entries);
    for (auto _ : state) {
        list.Save(SpeedDialList::kFileName);
        list.Load(SpeedDialList::kFileName);
    }
    state.counters["entries"] = static_cast<double>(list.GetCount());
}
BENCHMARK(BM_SaveAndLoadSpeedDials)->Arg(100)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
