/*
 * Turns pvplay's command line into an Options and holds the help text. parse_options() walks the
 * arguments once, parts files from options, and wraps each option in an OptionValue, which splits
 * off a value after "=" or takes the next argument; apply_option() then picks the field to set by
 * the option's name. The first error ends the walk and leaves its text in the caller's string.
 * parse_keys() is a separate step, as it needs a program path, and lets the simulator's own parser
 * read the key list.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "shell_text.h"
#include "synth.h"

namespace play {

std::string version_text() { return std::string("pvplay ") + PV_VERSION + "\n"; }

namespace {

// What pvplay does with its files.
const char* const kAbout =
    "usage: pvplay [options] [--] [FILE ...]\n"
    "Plays RIFF WAVE files through PVWAV.COM and MIDI files through PVMIDI.COM, the\n"
    "real DOS programs running in the PC simulator with the card's driver. Each file\n"
    "goes to the player its content calls for, whatever its name; a RIFF-wrapped MIDI\n"
    "file (RMID) is unwrapped for PVMIDI. FILE - is standard input; a FIFO is read the\n"
    "same way. Several files play one after the other; with --render they go into one\n"
    "file, in order. The output, the soundfont, the programs and every file are\n"
    "checked before the first one plays.\n"
    "\n";

// The options, up to the soundfont's default.
const char* const kOptionsHead =
    "Options (a value also as --option=value):\n"
    "  --render OUT, -F OUT  write the sound (44.1 kHz 16-bit stereo) instead of\n"
    "                      playing it, as fast as the machine allows. OUT appears\n"
    "                      only when every file played, and an earlier OUT stays\n"
    "                      until then; - (standard output), a FIFO or a device is\n"
    "                      written as the sound comes\n"
    "  --type T, -T T      OUT's type: wav, flac, ogg (or oga) or aiff (default: by\n"
    "                      OUT's extension; WAV for -, a FIFO or a device)\n"
    "  --gain G, -g G      loudness on the synthesizer's scale, 0 to 10 (default 0.2):\n"
    "                      the synthesizer's gain, and the digital voice's at G/0.2;\n"
    "                      a limiter keeps louder peaks from clipping\n"
    "  --cpu-cores N       the synthesizer renders on N threads, 1 to 256 (default 1)\n"
    "  --max-length L      play each file for at most L (seconds, or M:SS), faded out\n"
    "                      at the end; without it a MIDI file ends once it has been\n"
    "                      silent for 10 s\n"
    "  --soundfont SF2     the soundfont for MIDI (default ";

// The options after it.
const char* const kOptionsRest =
    ")\n"
    "  --keys \"MS:KEY ...\" key presses at virtual times, as the simulator's --keys\n"
    "                      (e.g. \"1500:, 3000:esc\"; KEY also esc, space, enter, break,\n"
    "                      up, down, left, right, f1 to f12: pcsim --help lists them)\n"
    "  -q, --quiet         no patch lines and no progress line\n"
    "  --examples DIR      with no FILE, play every .wav and .mid in DIR\n"
    "  --com-dir DIR       where PVWAV.COM and PVMIDI.COM are (default: the build)\n"
    "  --help, --version\n"
    "  --                  ends the options: every argument after it is a FILE\n"
    "\n";

// The keys that reach the player while it plays.
const char* const kKeys =
    "Keys while playing (live): a WAV file: Esc stop, P pause and resume, \",\" \".\"\n"
    "volume down and up, \"<\" \">\" pan left and right; Ctrl-C is ignored, as on DOS,\n"
    "and a second Ctrl-C ends pvplay. A MIDI file: any key or Ctrl-C stops it.\n"
    "Arrows, Home, End, PgUp, PgDn, Ins, Del and F1 to F12 (with Shift, Ctrl or Alt)\n"
    "reach the player as the PC's extended keys, as on DOS: they stop a MIDI file,\n"
    "and PVWAV ignores them. Ctrl-Z suspends pvplay, as it does any program. In a\n"
    "render, a Ctrl-C in a MIDI file ends pvplay and OUT is not written.\n"
    "\n";

// What each exit code means.
const char* const kExitCodes =
    "Exit codes:\n"
    "  0    every file played (to its end, or until a key stopped it)\n"
    "  1    a file was not played: the player refused it or found it corrupt, or it\n"
    "       cannot be read, or it is neither a WAV nor a MIDI file (a line says why)\n"
    "  2    the command line is wrong\n"
    "  3    the sound has nowhere to go or nothing to play it with: no sound device,\n"
    "       OUT cannot be written (or a write to it failed), the soundfont cannot be\n"
    "       loaded, or PVWAV.COM or PVMIDI.COM cannot be read\n"
    "  4    the DOS program did not end in the simulator (a fault or the time limit)\n"
    "  130  Ctrl-C ended pvplay: a second one, or one in a MIDI render\n"
    "  141  standard output was a pipe that closed (pvplay ends as on SIGPIPE)\n"
    "\n";

// Playing with no sound device.
const char* const kNoDevice =
    "Without a sound device, --render writes a file instead; SDL_AUDIODRIVER=dummy\n"
    "(silent) or SDL_AUDIODRIVER=disk (raw 16-bit stereo samples into the file\n"
    "SDL_DISKAUDIOFILE, by default sdlaudio.raw in the current folder) plays live\n"
    "without one.\n";

}  // namespace

std::string options_usage() {
    // kOptionsHead stops inside "(default " and kOptionsRest opens with the closing bracket, so
    // kDefaultSoundfont has to stay between the two.
    return std::string(kAbout) + kOptionsHead + kDefaultSoundfont + kOptionsRest + kKeys + kExitCodes + kNoDevice;
}

namespace {

// "90", "1.5", "2:30" or "1:02:03.5" as seconds; false when it is none of them.
bool parse_length(const std::string& text, double& seconds) {
    // Each further piece multiplies what came before by 60: "1:02:03.5" goes 1, then 1 * 60 + 2 =
    // 62, then 62 * 60 + 3.5 = 3723.5 seconds.
    seconds = 0;
    size_t from = 0;
    for (int part = 0; part < 3; ++part) {
        size_t colon = text.find(':', from);
        std::string piece = text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        char* end = nullptr;
        double v = std::strtod(piece.c_str(), &end);
        // The negated comparison also refuses "nan", which strtod accepts and which fails v >= 0.
        // A fraction is allowed in the last piece only, so "1.5:30" is refused while "1:30.5"
        // passes.
        if (piece.empty() || *end || !(v >= 0) || (colon != std::string::npos && piece.find('.') != std::string::npos))
            return false;
        seconds = seconds * 60 + v;
        // No colon follows, so this is the last piece and the sum is complete. A total of 0 is
        // refused, as are 1e7 seconds and more, infinity among them.
        if (colon == std::string::npos) return seconds > 0 && seconds < 1e7;
        from = colon + 1;
    }
    // Reached only when the third piece is followed by another colon, as in "1:2:3:4".
    return false;
}

// One option as it was typed, --name=value or --name value: its name, and
// its value or why it has none.
class OptionValue {
public:
    // The index is held by reference, so value() can move the caller's loop past an argument it
    // takes. Only a name that begins with "--" is split at its first "=": "--gain=0.5" becomes
    // --gain and 0.5, while "-g=0.5" stays whole and matches no option.
    OptionValue(int argc, char** argv, int& i, std::string& error)
        : argc_(argc), argv_(argv), i_(i), error_(error), name_(argv[i]) {
        if (name_.rfind("--", 0) == 0 && name_.find('=') != std::string::npos) {
            inline_value_ = name_.substr(name_.find('=') + 1);
            name_ = name_.substr(0, name_.find('='));
            has_inline_ = true;
        }
    }

    const std::string& name() const { return name_; }

    // The value after '=' or the next argument; WHAT is what the option
    // needs, and only "a value" may be empty.
    bool value(std::string& into, const char* what) {
        // The next argument is taken whatever it looks like. That lets "--render -" name standard
        // output, but it also means that "--render --quiet" takes --quiet as the file name.
        if (has_inline_) into = inline_value_;
        else if (i_ + 1 < argc_) into = argv_[++i_];
        else return fail(shown_name(name_) + " needs " + what);
        // The wording is also the switch: --keys passes exactly "a value" and may be empty, which
        // then counts as no keys. Changing that phrase here or in apply_option() changes what is
        // accepted.
        if (into.empty() && std::strcmp(what, "a value") != 0)
            return fail(shown_name(name_) + " needs " + what + ", not an empty one");
        return true;
    }

    // An option that takes no value sets INTO.
    bool flag(bool& into) {
        // Without this check "--quiet=no" would turn quiet on, its value ignored.
        if (has_inline_) return fail(shown_name(name_) + " takes no value");
        into = true;
        return true;
    }

    // Called before any value is taken, so argv_[i_] is still the whole argument as typed, "="
    // included, and that is what is looked up as a file name.
    bool unknown() {
        std::string text = "unknown option " + shown_name(name_);
        // A file whose name starts with "-" goes after "--".
        if (access(argv_[i_], F_OK) == 0) {
            std::string file = shown_name(argv_[i_]);
            text += " (for the file " + file + ", put -- before it: pvplay -- " + file + ")";
        }
        return fail(text);
    }

    // Returns false so that a caller can report the error and give up in one return statement.
    bool fail(const std::string& text) {
        error_ = text;
        return false;
    }

private:
    int argc_;
    char** argv_;
    // The loop counter of parse_options().
    int& i_;
    std::string& error_;
    std::string name_;
    std::string inline_value_;
    bool has_inline_ = false;
};

bool read_gain(OptionValue& v, double& gain) {
    std::string g;
    if (!v.value(g, "a number from 0 to 10")) return false;
    char* end = nullptr;
    gain = std::strtod(g.c_str(), &end);
    // Written as a negated range so that "nan" fails too. Text after the number, as in "0.5x",
    // leaves *end set and is refused. The field already holds the parsed number by then, so the
    // Options must not be used after a failure.
    if (*end || !(gain >= 0 && gain <= 10))
        return v.fail(v.name() + " " + shown_name(g) + ": give a number from 0 to 10");
    return true;
}

bool read_cpu_cores(OptionValue& v, int& cpu_cores) {
    std::string n;
    if (!v.value(n, "a number of threads from 1 to 256")) return false;
    char* end = nullptr;
    long cores = std::strtol(n.c_str(), &end, 10);
    // strtol gives the largest or smallest long for a number that does not fit, so an overflowing
    // value falls outside 1 to 256 and needs no errno check. The cast to int below relies on this
    // range.
    if (n.empty() || *end || cores < 1 || cores > 256)
        return v.fail(v.name() + " " + shown_name(n) + ": give a whole number from 1 to 256");
    cpu_cores = static_cast<int>(cores);
    return true;
}

bool read_max_length(OptionValue& v, double& max_length_s) {
    std::string l;
    if (!v.value(l, "a length (seconds, or M:SS)")) return false;
    if (!parse_length(l, max_length_s))
        return v.fail("--max-length " + shown_name(l) +
                      ": give a length above 0, in seconds (90, 1.5) or as M:SS (2:30)");
    return true;
}

// One option with its value into the Options; false with the error.
bool apply_option(OptionValue& v, Options& o) {
    // Names are compared whole, so a shortened one such as --rend is unknown. An option given
    // twice simply sets its field again, and the last one counts.
    const std::string& a = v.name();
    if (a == "--render" || a == "-F") return v.value(o.render, "a file name (- for standard output)");
    if (a == "--type" || a == "-T") return v.value(o.type, "a file type (wav, flac, ogg or aiff)");
    if (a == "--keys") return v.value(o.keys, "a value");
    if (a == "--soundfont") return v.value(o.soundfont, "a soundfont file");
    if (a == "--examples") return v.value(o.examples, "a folder");
    if (a == "--com-dir") return v.value(o.com_dir, "a folder");
    if (a == "--gain" || a == "-g") return read_gain(v, o.gain);
    if (a == "--cpu-cores") return read_cpu_cores(v, o.cpu_cores);
    if (a == "--max-length") return read_max_length(v, o.max_length_s);
    if (a == "-q" || a == "--quiet") return v.flag(o.quiet);
    if (a == "-h" || a == "--help") return v.flag(o.help);
    if (a == "--version") return v.flag(o.version);
    return v.unknown();
}

}  // namespace

// On failure the Options keep what was read up to the wrong argument, so the caller has to stop
// there.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is standard input and so counts as a file, as does an empty argument. Files
        // and options may be mixed in any order until "--".
        if (files_only || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            files_only = true;
            continue;
        }
        // Made afresh for each option, with i by reference: when a value is taken from the next
        // argument, i already stands on it and the loop's own step moves past it.
        OptionValue v(argc, argv, i, error);
        if (!apply_option(v, o)) return false;
    }
    return true;
}

bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error) {
    // A small command line for the simulator, whose first entry stands where a program's own name
    // goes.
    std::vector<std::string> args = {"pcsim", "--keys", spec, program};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not grow or change while argv is
    // in use.
    for (auto& s : args) argv.push_back(s.data());
    pcsim::Config cfg;
    std::string trace;
    if (!pcsim::parse_args(static_cast<int>(argv.size()), argv.data(), cfg, trace, error)) {
        error +=
            "; the syntax is blank-separated MS:KEY items, a virtual time in milliseconds and a key: one "
            "character, or esc, space, enter, break, up, down, left, right, home, end, pgup, pgdn, ins, del, "
            "f1 to f12 (e.g. --keys \"1500:p 3000:esc\")";
        return false;
    }
    // Only the keys are kept from the parsed configuration, and the caller's list stays as it was
    // when parsing fails.
    keys = cfg.keys;
    return true;
}

}  // namespace play
