// The synthesizer behind the card's MIDI input: FluidSynth with a General
// MIDI soundfont, driven one whole message at a time and rendered on demand.
#pragma once
#include <memory>
#include <string>

#include "midi_parser.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace play {

constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// FluidSynth's own default gain: dense General MIDI files stay near full
// scale with it, and the mixer's limiter takes care of the rest.
constexpr double kDefaultGain = 0.2;

class Synth {
public:
    // Loads the soundfont; ok() is false (and error() says why) when it fails.
    // cpu_cores: the threads it renders on (FluidSynth's synth.cpu-cores).
    Synth(const std::string& soundfont, unsigned rate, double gain = kDefaultGain, int cpu_cores = 1);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    bool ok() const { return sfont_id_ >= 0; }
    const std::string& error() const { return error_; }

    void send(const MidiMessage& m);
    // Silence and every channel back to its start, for the next file.
    void reset();
    // Adds n stereo frames into out (interleaved L R).
    void render_add(float* out, size_t n);
    // The soundfont's name for a preset, empty when it has none.
    std::string preset_name(int bank, int program) const;

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int sfont_id_ = -1;
    std::string error_;
    std::unique_ptr<float[]> l_, r_;
    size_t cap_ = 0;
};

}  // namespace play
