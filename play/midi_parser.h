// Assembles the bytes of a MIDI input stream into whole messages: running
// status, real-time bytes between data bytes, system exclusive up to F7.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace play {

struct MidiMessage {
    uint8_t status = 0;
    uint8_t data1 = 0, data2 = 0;
    std::vector<uint8_t> sysex;  // F0 messages: the bytes between F0 and F7
};

class MidiParser {
public:
    using Sink = std::function<void(const MidiMessage&)>;
    explicit MidiParser(Sink sink) : sink_(std::move(sink)) {}
    void feed(uint8_t byte);
    uint64_t messages() const { return messages_; }

private:
    void feed_status(uint8_t b);
    void feed_data(uint8_t b);
    void deliver();

    Sink sink_;
    MidiMessage msg_;
    uint8_t running_ = 0;  // channel status for running status; 0 = none
    int need_ = 0;         // data bytes the current message still lacks
    int have_ = 0;
    bool in_sysex_ = false;
    uint64_t messages_ = 0;
};

// Number of data bytes that follow a status byte (-1: variable, F0).
int midi_data_length(uint8_t status);

}  // namespace play
