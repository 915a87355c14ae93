/*
 * Turns single bytes into whole messages for the sink. feed() hands status bytes to feed_status(),
 * which starts or ends a message, and data bytes to feed_data(), which fills it; a finished one
 * leaves through deliver(). A real-time byte goes straight to the sink and leaves the message
 * being built untouched.
 */
#include "midi_parser.h"

namespace play {

int midi_data_length(uint8_t status) {
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 2;
    case 0xC0:
    case 0xD0: return 1;
    default: break;
    }
    switch (status) {
    case 0xF0: return -1;
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}

void MidiParser::deliver() {
    ++messages_;
    if (sink_) sink_(msg_);
}

void MidiParser::feed(uint8_t b) {
    if (b >= 0xF8) {  // real time: a message of its own, anywhere
        MidiMessage rt;
        rt.status = b;
        ++messages_;
        if (sink_) sink_(rt);
        return;
    }
    if (b & 0x80) feed_status(b);
    else feed_data(b);
}

void MidiParser::feed_status(uint8_t b) {
    if (in_sysex_) {
        in_sysex_ = false;
        if (b == 0xF7) {
            deliver();
            return;
        }
        // A status byte ends an unterminated system exclusive; it is dropped.
    }
    msg_ = MidiMessage{};
    msg_.status = b;
    have_ = 0;
    if (b == 0xF0) {
        in_sysex_ = true;
        running_ = 0;
        need_ = 0;
        return;
    }
    need_ = midi_data_length(b);
    running_ = b < 0xF0 ? b : 0;  // system common cancels running status
    if (need_ == 0) {
        // An F7 with no system exclusive open is dropped; clearing the status below makes data
        // bytes after it stray.
        if (b != 0xF7) deliver();
        msg_.status = 0;
    }
}

void MidiParser::feed_data(uint8_t b) {
    if (in_sysex_) {
        msg_.sysex.push_back(b);
        return;
    }
    // Running status: in 90 3C 40 3E 40, need_ is 0 after the first note, so 3E starts a second
    // message from running_.
    if (msg_.status == 0 || need_ == 0) {
        if (running_ == 0) return;  // a stray data byte
        msg_ = MidiMessage{};
        msg_.status = running_;
        need_ = midi_data_length(running_);
        have_ = 0;
    }
    if (have_ == 0) msg_.data1 = b;
    else msg_.data2 = b;
    if (++have_ == need_) {
        deliver();
        need_ = 0;
        have_ = 0;
    }
}

}  // namespace play
