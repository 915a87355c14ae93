/*
 * Wraps a FluidSynth synthesizer: MIDI messages go in through send(), and render_add() adds the
 * resulting sound to a caller's stereo buffer. Messages act on the synthesizer at once, so timing
 * comes from the caller, who renders up to a message's frame before sending it. The constructor
 * reports failure through error_, and without a synthesizer both calls do nothing.
 */
#include "synth.h"

#include <fluidsynth.h>

#include <cstring>

namespace play {

namespace {
// FluidSynth logs to the console by default; the player reports failures itself.
void quiet(int, const char*, void*) {}
}  // namespace

// The log functions are global to the library, so a static initializer replaces them once per
// process, before the first call that could log.
Synth::Synth(const std::string& soundfont, unsigned rate) {
    static bool muted = [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, quiet, nullptr);
        return true;
    }();
    (void)muted;
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", rate);
    // The default gain (0.2) is quiet beside the digital voice at full volume.
    fluid_settings_setnum(settings_, "synth.gain", 0.5);
    // The settings above have to be in place by now, since the synthesizer takes its sample rate
    // from them when it is created.
    synth_ = new_fluid_synth(settings_);
    if (!synth_) {
        error_ = "cannot start the synthesizer";
        return;
    }
    // The last argument resets the presets, so the channels pick their instruments from the new
    // soundfont.
    sfont_id_ = fluid_synth_sfload(synth_, soundfont.c_str(), 1);
    if (sfont_id_ < 0) error_ = "cannot load soundfont " + soundfont;
}

Synth::~Synth() {
    // The synthesizer goes first because it uses the settings until it is deleted.
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

void Synth::send(const MidiMessage& m) {
    if (!synth_) return;
    int ch = m.status & 0x0F;
    switch (m.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth_, ch, m.data1); return;
    case 0x90:
        // In MIDI a note-on with velocity 0 is a note-off.
        if (m.data2 == 0) fluid_synth_noteoff(synth_, ch, m.data1);
        else fluid_synth_noteon(synth_, ch, m.data1, m.data2);
        return;
    case 0xA0: fluid_synth_key_pressure(synth_, ch, m.data1, m.data2); return;
    case 0xB0: fluid_synth_cc(synth_, ch, m.data1, m.data2); return;
    case 0xC0: fluid_synth_program_change(synth_, ch, m.data1); return;
    case 0xD0: fluid_synth_channel_pressure(synth_, ch, m.data1); return;
    // Joins two 7-bit halves into 14 bits: data1 0 and data2 64 give 8192, the centre position.
    case 0xE0: fluid_synth_pitch_bend(synth_, ch, m.data1 | (m.data2 << 7)); return;
    default: break;
    }
    if (m.status == 0xF0 && !m.sysex.empty())
        fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m.sysex.data()),
                          static_cast<int>(m.sysex.size()), nullptr, nullptr, nullptr, 0);
    else if (m.status == 0xFF)
        fluid_synth_system_reset(synth_);
}

void Synth::render_add(float* out, size_t n) {
    if (!synth_ || n == 0) return;
    // The buffers only grow, so repeated blocks of the same size allocate nothing.
    if (n > cap_) {
        cap_ = n;
        l_.reset(new float[n]);
        r_.reset(new float[n]);
    }
    std::memset(l_.get(), 0, n * sizeof(float));
    std::memset(r_.get(), 0, n * sizeof(float));
    // Goes to separate buffers because the call overwrites its output, while out may already hold
    // other sound to keep.
    fluid_synth_write_float(synth_, static_cast<int>(n), l_.get(), 0, 1, r_.get(), 0, 1);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] += l_[i];
        out[2 * i + 1] += r_[i];
    }
}

// Empty when no soundfont is loaded or it has no such preset.
std::string Synth::preset_name(int bank, int program) const {
    if (sfont_id_ < 0) return {};
    fluid_sfont_t* sf = fluid_synth_get_sfont_by_id(synth_, sfont_id_);
    if (!sf) return {};
    fluid_preset_t* p = fluid_sfont_get_preset(sf, bank, program);
    return p ? fluid_preset_get_name(p) : std::string{};
}

}  // namespace play
