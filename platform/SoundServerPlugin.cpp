#include "platform/SoundServerPlugin.h"

#include <alsa/asoundlib.h>
#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/Log.h"
#include "platform/Thread.h"

namespace platform {

namespace {

// The plugin's own device with its underrun report off; DEVICE as "pulse" takes it.
constexpr const char* kSpeakerPcm = "tevra_speaker";
constexpr const char* kSpeakerDefinition =
    "pcm.tevra_speaker {\n"
    "  @args [ DEVICE ]\n"
    "  @args.DEVICE { type string default \"\" }\n"
    "  type pulse\n"
    "  device $DEVICE\n"
    "  handle_underrun false\n"
    "}\n";

// The thread name the sound server's library gives its client threads.
constexpr const char* kClientThreadName = "threaded-ml";

// A sink name ALSA's argument syntax carries as it is.
bool PlainName(const std::string& name) {
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// ALSA's configuration with our device in it. It is ALSA's global tree, so
// it is looked for before each use: ALSA reads its files anew when they
// change, and PortAudio frees the tree when it ends.
bool SpeakerDefined() {
    if (snd_config_update() < 0 || !snd_config) return false;
    snd_config_t* found = nullptr;
    if (snd_config_search(snd_config, (std::string("pcm.") + kSpeakerPcm).c_str(), &found) == 0) return true;
    snd_input_t* in = nullptr;
    if (snd_input_buffer_open(&in, kSpeakerDefinition, -1) < 0) return false;
    const int error = snd_config_load(snd_config, in);
    snd_input_close(in);
    if (error < 0) Log(1, "* soundSystem() - ALSA refused the speaker's definition: %s\n", snd_strerror(error));
    return error >= 0;
}

// The sink that `alsaName` reaches through the plain PulseAudio plugin
// ("" for the server's default), or false when it is anything else.
bool PlainServerDevice(const std::string& alsaName, std::string& sink) {
    if (snd_config_update() < 0 || !snd_config) return false;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", alsaName.c_str(), &definition) < 0) return false;
    bool plain = true;
    bool pulse = false;
    sink.clear();
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, definition) {
        snd_config_t* field = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(field, &id) < 0 || !id) continue;
        const std::string name = id;
        const char* value = nullptr;
        if (name == "type") {
            pulse = snd_config_get_string(field, &value) == 0 && value && std::string(value) == "pulse";
        } else if (name == "device") {
            if (snd_config_get_string(field, &value) == 0 && value) sink = value;
            else plain = false;
        } else if (name != "hint" && name != "comment") {
            plain = false;  // options of its own (a fallback, a server): opened as it is
        }
    }
    snd_config_delete(definition);
    return pulse && plain && PlainName(sink);
}

}  // namespace

std::string PlaybackKeepingServerStream(const std::string& alsaName) {
    std::string sink;
    if (!PlainServerDevice(alsaName, sink) || !SpeakerDefined()) return std::string();
    return sink.empty() ? std::string(kSpeakerPcm) : std::string(kSpeakerPcm) + ":DEVICE=" + sink;
}

int RaiseSoundServerClientThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int raised = 0;
    while (dirent* entry = readdir(tasks)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != kClientThreadName) continue;
        if (RaiseThreadToRealtime(static_cast<pid_t>(std::atoi(entry->d_name)))) ++raised;
    }
    closedir(tasks);
    return raised;
}

}  // namespace platform
