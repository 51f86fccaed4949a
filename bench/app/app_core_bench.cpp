// What the settings store and the log cost: every text lookup and every
// setting re-reads its file, and every log line opens and closes the log.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/ICodecCatalog.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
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

}  // namespace

BENCHMARK_MAIN();
