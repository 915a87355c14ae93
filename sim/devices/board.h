// The board: the devices of this PC, built onto the bus in a fixed order
// (the order their timed events break ties in), and the loading of the
// program. A new device is a folder of its own under devices/ and one line
// in board.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/bus.h"

namespace pcsim {

class Bios;
class Pic;
class Pit;
class Keyboard;
class Video;
class Dos;
class DriverDouble;

class Board {
public:
    explicit Board(Bus& bus);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Load the .COM image at host path `program` with the command tail and
    // set the registers to run it; empty on success, otherwise the reason.
    std::string load(const std::vector<uint8_t>& image, const std::string& tail, const std::string& program);

private:
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Video> video_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<DriverDouble> driver_;
};

}  // namespace pcsim
