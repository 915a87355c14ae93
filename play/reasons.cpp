/*
 * Explains after a run why a player refused a file. For WAV, the headers are read again from the
 * file and tested one by one; the first fault found gives the text and usually a sox command built
 * for it. For MIDI, the player's own output is searched for known phrases. Nothing is kept between
 * calls, and an empty Reason means no fault was found.
 */
#include "reasons.h"

#include "shell_text.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace play {

namespace {

// The top byte is cast before its shift: as a promoted int, a value of 128 or more would move into
// the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string format_name(unsigned tag) {
    switch (tag) {
    case 2: return "Microsoft ADPCM";
    case 3: return "32-bit float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x55: return "MP3";
    case 0xFFFE: return "extensible";
    default: return "not PCM";
    }
}

std::string tag_text(const uint8_t* p) {
    std::string t;
    // Bytes outside printable ASCII become '?', so a corrupt chunk name cannot put control codes
    // on the terminal: 'L' 'I' 'S' 0 shows as "LIS?".
    for (int i = 0; i < 4; ++i) t += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
    return "\"" + t + "\"";
}

// The conversion that gives PVWAV what it plays: 16-bit PCM, the chunks in
// its order, a rate it can take, and two channels at most (sox writes more
// with another format tag). Standard input (no name) converts in the pipe.
std::string sox_command(const std::string& named, bool rate_too, unsigned channels = 2) {
    std::string in = "-t wav -", out = "-t wav -";
    if (!named.empty()) {
        std::filesystem::path p(named);
        in = shell_word(named);
        // Written beside the input under a new name, so music/a.wav gives music/a-16.wav and the
        // source is kept.
        out = shell_word((p.parent_path() / (p.stem().string() + "-16.wav")).string());
    }
    // sox applies format options to the file name after them, so these describe the output.
    return "sox " + in + " -b 16 " + (rate_too ? "-r 48000 " : "") + (channels > 2 ? "-c 2 " : "") + out;
}

}  // namespace

Reason wav_reason(const std::string& path, const std::string& named) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b(1 << 16);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // A file shorter than the buffer ends the read early; gcount tells how much really came.
    b.resize(static_cast<size_t>(in.gcount()));
    auto short_file = [&](size_t need) {
        return Reason{"the file is " + std::to_string(b.size()) + " bytes long, shorter than its headers (" +
                          std::to_string(need) + " bytes)",
                      ""};
    };
    if (b.size() < 20) return short_file(44);
    if (std::memcmp(&b[12], "fmt ", 4) != 0)
        return {"its first chunk is " + tag_text(&b[12]) + ", where PVWAV needs \"fmt \"", sox_command(named, false)};
    uint32_t fsize = le32(&b[16]);
    // Summed in 64 bits, since a corrupt size near 4 GB would wrap in 32 and point back inside the
    // buffer.
    uint64_t data_at = 20 + static_cast<uint64_t>(fsize);
    // A full buffer means the file may go on past 64 KB, so only a shorter one proves the header
    // missing. With a format size of 18, data_at is 38 and 46 bytes are needed.
    if (b.size() < 36 || (data_at + 8 > b.size() && b.size() < (1u << 16)))
        return short_file(static_cast<size_t>(std::max<uint64_t>(44, data_at + 8)));
    unsigned tag = le16(&b[20]), channels = le16(&b[22]), bits = le16(&b[34]);
    uint32_t rate = le32(&b[24]);
    if (tag != 1)
        return {"its format tag is " + std::to_string(tag) + " (" + format_name(tag) +
                    "), where PVWAV plays PCM only (tag 1)",
                sox_command(named, rate > 65535, channels)};
    // The rate is passed along here too, so one command cures both faults.
    if (bits != 8 && bits != 16)
        return {"its samples are " + std::to_string(bits) + "-bit, where PVWAV plays 8- or 16-bit ones",
                sox_command(named, rate > 65535, channels)};
    if (rate > 65535)
        return {"its sample rate is " + std::to_string(rate) + " Hz, above the 65535 Hz PVWAV can play",
                sox_command(named, true, channels)};
    if (rate == 0) return {"its sample rate is 0 Hz", ""};
    if (data_at + 8 <= b.size() && std::memcmp(&b[data_at], "data", 4) != 0)
        return {"a " + tag_text(&b[data_at]) +
                    " chunk stands between \"fmt \" and \"data\", where PVWAV needs "
                    "\"data\" straight after \"fmt \"",
                sox_command(named, false, channels)};
    // Also reached when the header after "fmt " lies beyond the 64 KB read, where it cannot be
    // checked.
    return {};
}

std::string midi_reason(const std::string& text) {
    struct {
        const char* said;
        const char* means;
    } known[] = {
        {"EOF reached", "it is a corrupt MIDI file: it ends in the middle of its header or of a track"},
        {"Expecting MTrk", "it is a corrupt MIDI file: where a track should start, there is no \"MTrk\""},
        {"Expecting MThd", "it is not a MIDI file: it does not start with \"MThd\""},
        {"Out of memory", "a track is empty, or larger than the memory DOS has for it"},
        {"unable to open", "PVMIDI could not open it"},
    };
    // The first entry that matches wins, whatever else the text holds.
    for (auto& k : known)
        if (text.find(k.said) != std::string::npos) return k.means;
    // Anything else: the program's own words.
    size_t at = text.find("Error: ");
    if (at != std::string::npos) {
        std::string said = text.substr(at + 7);
        // Without a line end, find_first_of gives npos and substr keeps the whole rest.
        said = said.substr(0, said.find_first_of("\r\n"));
        return "PVMIDI said: " + said;
    }
    return "PVMIDI ended with exit code 1";
}

}  // namespace play
