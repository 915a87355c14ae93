/*
 * Builds the devices on one bus, ties keyboard and DOS together with callbacks because each needs
 * the other, and passes program loading on to DOS.
 */
#include "sim/devices/board.h"

#include <cctype>

#include "sim/devices/bios/bios.h"
#include "sim/devices/dos/dos.h"
#include "sim/devices/driver_double/driver_double.h"
#include "sim/devices/keyboard/keyboard.h"
#include "sim/devices/pic/pic.h"
#include "sim/devices/pit/pit.h"
#include "sim/devices/video/video.h"

namespace pcsim {

namespace {
std::string dos_name_of(const std::string& path) {
    // With no slash, npos + 1 wraps to 0 and keeps the whole string, so out/game.com and game.com
    // both end as C:\GAME.COM.
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (auto& c : base) c = char(std::toupper((unsigned char)c));
    return "C:\\" + base;
}
}  // namespace

Board::Board(Bus& bus) {
    bios_ = std::make_unique<Bios>(bus);
    pic_ = std::make_unique<Pic>(bus);
    pit_ = std::make_unique<Pit>(bus);
    // dos_ is still null here; the callback reads it when called, so it must not run before dos_
    // is built below.
    keyboard_ = std::make_unique<Keyboard>(bus, *bios_, [this] { dos_->set_break(); });
    video_ = std::make_unique<Video>(bus);
    dos_ = std::make_unique<Dos>(bus, *bios_, [this] { return keyboard_->keys_to_come(); });
    driver_ = std::make_unique<DriverDouble>(bus);
}

// Defined here because unique_ptr needs the complete device types to delete them.
Board::~Board() = default;

std::string Board::load(const std::vector<uint8_t>& image, const std::string& tail, const std::string& program) {
    return dos_->start(image, tail, dos_name_of(program));
}

}  // namespace pcsim
