// The DOSBox configuration both DOSBox suites run under: a 386 at a fixed
// 20000 cycles (pcsim's default speed), no sound devices, and a C: drive
// that runs RUN.BAT and exits.
#pragma once
#include <filesystem>
#include <string>

inline std::string dosbox_conf(const std::filesystem::path& drive) {
    return "[sdl]\nfullscreen=false\n"
           "[dosbox]\nmemsize=16\n"
           "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 20000\n"
           "[mixer]\nnosound=true\n"
           "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
           "[speaker]\npcspeaker=false\ntandy=off\n"
           "[midi]\nmpu401=none\nmididevice=none\n"
           "[autoexec]\nmount c \"" +
           drive.string() + "\"\nc:\ncall RUN.BAT\nexit\n";
}
