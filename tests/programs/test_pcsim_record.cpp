// pcsim's record of what the digital voice played: the bytes are counted
// and hashed as they play, and kept only where they are asked for, so a
// long file does not fill memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/trace/sha256.h"
#include "test_pcsim_support.h"
#include "test_scratch.h"

using pcsim::run;

TEST(PcsimRecord, HashOfBytesInPiecesIsTheHashOfTheWhole) {
    EXPECT_EQ(pcsim::sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(pcsim::sha256_hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits in the block the data ends in.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(pcsim::sha256_hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
    for (size_t piece : {1, 3, 55, 63, 64, 65, 200, 1000}) {
        pcsim::Sha256 h;
        for (size_t at = 0; at < data.size(); at += piece)
            h.update(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(h.hex_digest(), pcsim::sha256_hex(data.data(), data.size())) << "pieces of " << piece;
    }
}

TEST(PcsimRecord, UnkeptBytesAreStillCountedAndHashed) {
    auto kept = run(fixture_config("voice"));
    ASSERT_EQ(kept.exit_code, 5) << kept.fault;
    ASSERT_EQ(kept.pcm.size(), 5000u);

    auto cfg = fixture_config("voice");
    cfg.keep_pcm = false;
    cfg.log_voice = false;
    auto lean = run(cfg);
    EXPECT_EQ(lean.exit_code, 5);
    EXPECT_TRUE(lean.pcm.empty());
    EXPECT_TRUE(lean.callbacks.empty());
    EXPECT_TRUE(lean.buffers.empty());
    EXPECT_EQ(lean.pcm_bytes, 5000u);
    EXPECT_EQ(lean.pcm_sha256, pcsim::sha256_hex(kept.pcm.data(), kept.pcm.size()));
    EXPECT_EQ(lean.pcm_sha256, kept.pcm_sha256);
    // The rest of the run is the same.
    lean.callbacks = kept.callbacks;
    lean.buffers = kept.buffers;
    EXPECT_EQ(lean.to_json(), kept.to_json());

    // A WAV file of the bytes keeps them whatever keep_pcm says.
    ScratchDir dir;
    cfg.pcm_path = dir.file("played.wav");
    auto filed = run(cfg);
    EXPECT_EQ(filed.pcm, kept.pcm);
    EXPECT_EQ(std::filesystem::file_size(cfg.pcm_path), 44u + 5000u);
}

// A front end that takes the MIDI bytes and driver calls through its hooks
// keeps neither list, nor the DOS calls: a long file would fill memory.
TEST(PcsimRecord, UnloggedMidiAndDosCallsStillReachTheHooks) {
    auto kept = run(fixture_config("midi"));
    ASSERT_EQ(kept.exit_code, 0) << kept.fault;
    ASSERT_FALSE(kept.midi.empty());
    ASSERT_FALSE(kept.dos_calls.empty());

    auto cfg = fixture_config("midi");
    cfg.log_midi = false;
    cfg.log_dos = false;
    std::vector<pcsim::MidiByte> heard;
    std::vector<int> calls;
    cfg.hooks.midi = [&](uint64_t t, uint8_t b) { heard.push_back({t, b}); };
    cfg.hooks.driver_call = [&](const pcsim::DriverCall& c) { calls.push_back(c.fn); };
    auto lean = run(cfg);
    EXPECT_EQ(lean.exit_code, 0);
    EXPECT_TRUE(lean.midi.empty());
    EXPECT_TRUE(lean.dos_calls.empty());
    EXPECT_EQ(lean.dos_call_count, kept.dos_call_count);
    ASSERT_EQ(heard.size(), kept.midi.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].t_us, kept.midi[i].t_us) << i;
        EXPECT_EQ(heard[i].byte, kept.midi[i].byte) << i;
    }
    std::vector<int> kept_calls, lean_calls;
    for (const auto& c : kept.driver_calls) kept_calls.push_back(c.fn);
    for (const auto& c : lean.driver_calls) lean_calls.push_back(c.fn);
    EXPECT_EQ(calls, kept_calls);  // every call reaches the hook
    kept_calls.erase(std::remove(kept_calls.begin(), kept_calls.end(), 16), kept_calls.end());
    EXPECT_EQ(lean_calls, kept_calls);  // and the list keeps all but the MIDI bytes'
    EXPECT_EQ(lean.virtual_us, kept.virtual_us);
    EXPECT_EQ(lean.instructions, kept.instructions);

    // A MIDI file of the bytes keeps them whatever log_midi says.
    ScratchDir dir;
    cfg.midi_path = dir.file("sent.mid");
    auto filed = run(cfg);
    EXPECT_EQ(filed.midi.size(), kept.midi.size());
}
