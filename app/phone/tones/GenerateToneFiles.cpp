// Writes the call-progress tones the phone engine plays, as 8 kHz mono
// 16-bit WAV files, into the folder given as the only argument. Run at build
// time; the files are the program's own data.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;
// -13 dBFS for each of two components: loud enough, never clipping.
constexpr double kAmplitude = 0.22 * 32767.0;

struct Burst {
    double firstHz;
    double secondHz;  // 0: a single frequency
    int onMs;
    int offMs;
    bool ramps = true;  // off only for a tone that loops as one continuous sound
};

// A burst rises and falls over 5 ms so that its edges do not click.
void AppendBurst(std::vector<int16_t>& samples, const Burst& burst) {
    const int on = burst.onMs * kRate / 1000;
    const int ramp = burst.ramps ? 5 * kRate / 1000 : 0;
    for (int n = 0; n < on; ++n) {
        double t = static_cast<double>(n) / kRate;
        double v = std::sin(2 * kPi * burst.firstHz * t);
        if (burst.secondHz > 0) v += std::sin(2 * kPi * burst.secondHz * t);
        double envelope = 1.0;
        if (ramp && n < ramp) envelope = static_cast<double>(n) / ramp;
        if (ramp && on - n < ramp) envelope = static_cast<double>(on - n) / ramp;
        samples.push_back(static_cast<int16_t>(std::lround(v * kAmplitude * envelope)));
    }
    samples.insert(samples.end(), static_cast<size_t>(burst.offMs) * kRate / 1000, 0);
}

void PutLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    PutLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);  // PCM
    PutLe(out, 1, 2);  // mono
    PutLe(out, kRate, 4);
    PutLe(out, kRate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out += "data";
    PutLe(out, dataBytes, 4);
    for (int16_t s : samples) PutLe(out, static_cast<uint16_t>(s), 2);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    struct Tone {
        const char* file;
        std::vector<Burst> bursts;
    };
    const std::vector<Tone> tones{
        // Continuous; one second loops seamlessly (whole cycles of both components).
        {"Dialtone.wav", {{350, 440, 1000, 0, false}}},
        // What the caller hears while the far end rings.
        {"Alerting.wav", {{440, 480, 2000, 4000}}},
        // The local ring of an incoming call: a warble, twice, then quiet.
        {"Ringing.wav", {{1000, 0, 50, 0}, {1250, 0, 50, 0}, {1000, 0, 50, 0}, {1250, 0, 50, 0},
                         {1000, 0, 50, 0}, {1250, 0, 50, 0}, {1000, 0, 50, 0}, {1250, 0, 50, 0},
                         {1000, 0, 50, 0}, {1250, 0, 50, 200}, {1000, 0, 50, 0}, {1250, 0, 50, 0},
                         {1000, 0, 50, 0}, {1250, 0, 50, 0}, {1000, 0, 50, 0}, {1250, 0, 50, 0},
                         {1000, 0, 50, 0}, {1250, 0, 50, 0}, {1000, 0, 50, 0}, {1250, 0, 50, 2000}}},
        // One on/off cycle; the engine plays it three times.
        {"Busy.wav", {{480, 620, 500, 500}}},
    };
    for (const Tone& tone : tones) {
        std::vector<int16_t> samples;
        for (const Burst& burst : tone.bursts) AppendBurst(samples, burst);
        std::string path = folder + "/" + tone.file;
        if (!WriteWav(path, samples)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
