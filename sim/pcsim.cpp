// The library's entry points: a run, and its trace as JSON.
#include "sim/pcsim.h"

#include <cstdio>

#include "sim/cpu/machine.h"
#include "sim/trace/media_files.h"

namespace pcsim {

namespace {
// The MIDI file keeps every byte, not only the trace's first ones, up to
// this many (more than a day of dense music).
constexpr size_t kMidiFileBytes = size_t(1) << 24;
}  // namespace

Result run(const Config& cfg) {
    Config c = cfg;
    std::vector<MidiByte> midi;
    if (!cfg.midi_path.empty())
        c.hooks.midi = [&midi, front = cfg.hooks.midi](uint64_t t_us, uint8_t b) {
            if (midi.size() < kMidiFileBytes) midi.push_back({t_us, b});
            if (front) front(t_us, b);
        };
    Machine m(c);
    Result r = m.run();
    auto failed = [&r](const std::string& path) {
        if (r.output_error.empty()) r.output_error = "cannot write " + path;
        if (r.end == "exit" && r.fault.empty()) r.fault = r.output_error;
    };
    if (!cfg.pcm_path.empty() && !write_wav(cfg.pcm_path, r)) failed(cfg.pcm_path);
    if (!cfg.midi_path.empty() && !write_midi(cfg.midi_path, midi)) failed(cfg.midi_path);
    return r;
}

std::string com_image_problem(const std::vector<uint8_t>& image) {
    if (image.empty()) return "is empty: a .COM image holds at least one byte";
    if (image.size() > kMaxComBytes)
        return "is larger than " + std::to_string(kMaxComBytes) + " bytes, the most a .COM image holds";
    if ((image[0] == 'M' && image.size() > 1 && image[1] == 'Z') ||
        (image[0] == 'Z' && image.size() > 1 && image[1] == 'M'))
        return "is an EXE program (it starts with MZ); pcsim runs .COM images only";
    return {};
}

}  // namespace pcsim
