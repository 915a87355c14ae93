// The library's entry points: a run, and its trace as JSON.
#include "sim/pcsim.h"

#include <cstdio>

#include "sim/cpu/machine.h"
#include "sim/trace/media_files.h"

namespace pcsim {

Result run(const Config& cfg) {
    Machine m(cfg);
    Result r = m.run();
    if (!cfg.pcm_path.empty() && !write_wav(cfg.pcm_path, r) && r.fault.empty())
        r.fault = "cannot write " + cfg.pcm_path;
    if (!cfg.midi_path.empty() && !write_midi(cfg.midi_path, r) && r.fault.empty())
        r.fault = "cannot write " + cfg.midi_path;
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
