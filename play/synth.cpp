#include "synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "shell_text.h"

namespace play {

namespace {
// FluidSynth logs to the console by default, and the soundfont library
// under it through GLib; the player reports failures itself.
void quiet(int, const char*, void*) {}
void quiet_glib(const char*, int, const char*, void*) {}
using GlibLogHandler = void (*)(const char*, int, const char*, void*);
using GlibSetDefaultHandler = GlibLogHandler (*)(GlibLogHandler, void*);

// A SoundFont 2 file is a RIFF file of form "sfbk".
bool looks_like_sf2(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open soundfont " + shown_name(path) + ": " + std::strerror(errno);
        return false;
    }
    char h[12] = {};
    in.read(h, sizeof h);
    if (in.gcount() < 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "sfbk", 4) != 0) {
        error = shown_name(path) + " is not a SoundFont 2 file (.sf2)";
        return false;
    }
    return true;
}

// The emulator library carries its own copies of some GLib functions under
// GLib's names, which would take the place of GLib's own inside FluidSynth
// (and crash it). So FluidSynth is opened with its own symbol scope first.
struct Fluid {
// clang-format off
#define PV_FLUID_FUNCS(X) \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum) X(fluid_settings_setint) X(new_fluid_synth) \
    X(delete_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_noteon) X(fluid_synth_noteoff) \
    X(fluid_synth_key_pressure) X(fluid_synth_cc) X(fluid_synth_program_change) \
    X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_sysex) \
    X(fluid_synth_system_reset) X(fluid_synth_write_float) X(fluid_synth_get_sfont_by_id) \
    X(fluid_sfont_get_preset) X(fluid_preset_get_name) X(fluid_set_log_function)
// clang-format on
#define PV_FLUID_MEMBER(name) decltype(&::name) name = nullptr;
    PV_FLUID_FUNCS(PV_FLUID_MEMBER)
    bool ok = false;
    std::string error;

    Fluid() {
        // FluidSynth's OpenMP threads otherwise spin between blocks on cores
        // the simulator and the mixer need (a render took about 5% longer).
        // Read once, when the OpenMP library loads with FluidSynth; a
        // setting the user made stays.
        setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
        void* h = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!h) {
            error = dlerror();
            return;
        }
#define PV_FLUID_LOAD(name)                                      \
    name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
    if (!name) {                                                 \
        error = "libfluidsynth lacks " #name;                    \
        return;                                                  \
    }
        PV_FLUID_FUNCS(PV_FLUID_LOAD)
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, quiet, nullptr);
        // GLib as FluidSynth sees it (its own scope), when it has one.
        if (auto set = reinterpret_cast<GlibSetDefaultHandler>(dlsym(h, "g_log_set_default_handler")))
            set(quiet_glib, nullptr);
        ok = true;
    }
};

const Fluid& fl() {
    static const Fluid f;  // loaded once, kept for the process
    return f;
}
}  // namespace

Synth::Synth(const std::string& soundfont, unsigned rate, double gain, int cpu_cores) {
    if (!looks_like_sf2(soundfont, error_)) return;
    if (!fl().ok) {
        error_ = "cannot load the synthesizer: " + fl().error;
        return;
    }
    settings_ = fl().new_fluid_settings();
    fl().fluid_settings_setnum(settings_, "synth.sample-rate", rate);
    fl().fluid_settings_setnum(settings_, "synth.gain", gain);
    if (cpu_cores > 1) fl().fluid_settings_setint(settings_, "synth.cpu-cores", cpu_cores);
    synth_ = fl().new_fluid_synth(settings_);
    if (!synth_) {
        error_ = "cannot start the synthesizer";
        return;
    }
    sfont_id_ = fl().fluid_synth_sfload(synth_, soundfont.c_str(), 1);
    if (sfont_id_ < 0) error_ = "cannot load soundfont " + shown_name(soundfont) + ": FluidSynth cannot read it";
}

Synth::~Synth() {
    if (synth_) fl().delete_fluid_synth(synth_);
    if (settings_) fl().delete_fluid_settings(settings_);
}

void Synth::send(const MidiMessage& m) {
    if (!synth_) return;
    int ch = m.status & 0x0F;
    switch (m.status & 0xF0) {
    case 0x80: fl().fluid_synth_noteoff(synth_, ch, m.data1); return;
    case 0x90:
        if (m.data2 == 0) fl().fluid_synth_noteoff(synth_, ch, m.data1);
        else fl().fluid_synth_noteon(synth_, ch, m.data1, m.data2);
        return;
    case 0xA0: fl().fluid_synth_key_pressure(synth_, ch, m.data1, m.data2); return;
    case 0xB0: fl().fluid_synth_cc(synth_, ch, m.data1, m.data2); return;
    case 0xC0: fl().fluid_synth_program_change(synth_, ch, m.data1); return;
    case 0xD0: fl().fluid_synth_channel_pressure(synth_, ch, m.data1); return;
    case 0xE0: fl().fluid_synth_pitch_bend(synth_, ch, m.data1 | (m.data2 << 7)); return;
    default: break;
    }
    if (m.status == 0xF0 && !m.sysex.empty())
        fl().fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m.sysex.data()), static_cast<int>(m.sysex.size()),
                               nullptr, nullptr, nullptr, 0);
    else if (m.status == 0xFF) fl().fluid_synth_system_reset(synth_);
}

void Synth::reset() {
    if (synth_) fl().fluid_synth_system_reset(synth_);
}

void Synth::render_add(float* out, size_t n) {
    if (!synth_ || n == 0) return;
    if (n > cap_) {
        cap_ = n;
        l_.reset(new float[n]);
        r_.reset(new float[n]);
    }
    std::memset(l_.get(), 0, n * sizeof(float));
    std::memset(r_.get(), 0, n * sizeof(float));
    fl().fluid_synth_write_float(synth_, static_cast<int>(n), l_.get(), 0, 1, r_.get(), 0, 1);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] += l_[i];
        out[2 * i + 1] += r_[i];
    }
}

std::string Synth::preset_name(int bank, int program) const {
    if (sfont_id_ < 0) return {};
    fluid_sfont_t* sf = fl().fluid_synth_get_sfont_by_id(synth_, sfont_id_);
    if (!sf) return {};
    fluid_preset_t* p = fl().fluid_sfont_get_preset(sf, bank, program);
    return p ? fl().fluid_preset_get_name(p) : std::string{};
}

}  // namespace play
