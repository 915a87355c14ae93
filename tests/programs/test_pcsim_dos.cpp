// pcsim: loading a program, and the DOS and BIOS services with their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "test_pcsim_support.h"

using pcsim::run;

TEST(PcsimDos, OutputStreamsScreenAndExitCode) {
    auto r = run(fixture_config("hello"));
    EXPECT_EQ(r.end, "exit");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_text, "out\r\n");
    EXPECT_EQ(r.stderr_text, "err");
    EXPECT_EQ(r.screen, "screen");
}

// Neither way of ending carries an exit code, so the trace must give 0 rather than leave it unset.
// The return works because a COM program starts with a zero word on its stack and the PSP begins
// with an INT 20h.
TEST(PcsimDos, Int20AndReturnToThePspEndWithCodeZero) {
    for (const char* tail : {"", " r"}) {
        auto r = run(fixture_config("int20", tail));
        EXPECT_EQ(r.end, "exit") << tail;
        EXPECT_EQ(r.exit_code, 0) << tail;
        EXPECT_EQ(r.stdout_text, "x") << tail;
    }
}

TEST(PcsimDos, ProgramsOwnInt21HandlerChainsToDos) {
    auto r = run(fixture_config("hook21"));
    EXPECT_EQ(r.exit_code, 2);  // its handler saw the write and the 25h that unhooked it
    EXPECT_EQ(r.stdout_text, "hi");
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
}

TEST(PcsimDos, OutputHookSeesEachWriteAsItHappens) {
    auto cfg = fixture_config("hello");
    std::vector<std::pair<int, std::string>> seen;
    // The first argument tells where the text went: 1 is standard output, 2 standard error and 0
    // the screen.
    cfg.hooks.output = [&](int stream, const std::string& text) { seen.push_back({stream, text}); };
    run(cfg);
    // At least three, since the other letters of "screen" follow in calls of their own. The check
    // also keeps the indexing below within the vector.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(1, std::string("out\r\n")));
    EXPECT_EQ(seen[1], std::make_pair(2, std::string("err")));
    EXPECT_EQ(seen[2], std::make_pair(0, std::string("s")));  // the screen, one teletype call at a time
}

TEST(PcsimDos, CommandTailAndEnvironmentPath) {
    auto cfg = fixture_config("env");
    // Each argument is joined to the tail with a blank before it, giving " one two". That is 8
    // characters, the exit code expected below. A tail given whole, as in the second run, keeps
    // its double blanks.
    cfg.args = {"one", "two"};
    auto r = run(cfg);
    EXPECT_EQ(r.stdout_text, "[ one two]\r\nC:\\ENV.COM");
    EXPECT_EQ(r.exit_code, 8);
    auto exact = run(fixture_config("env", "  x  y"));
    EXPECT_EQ(exact.stdout_text, "[  x  y]\r\nC:\\ENV.COM");
}

// Gives each test a host folder to serve as the DOS drive, with names in mixed case so that
// lookups have to ignore case. The process id in the folder's name keeps test processes running
// side by side apart, and TearDown removes the folder with all that a test added.
class PcsimFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("pcsim_files_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "Sub");
        std::ofstream(dir / "data.txt", std::ios::binary) << "Hello, DOS world";
        std::ofstream(dir / "Sub" / "Inner.Bin", std::ios::binary) << "0123456789";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    pcsim::Config config(const std::string& name) {
        auto c = fixture_config("files", " " + name);
        c.drive = dir.string();
        return c;
    }
    std::filesystem::path dir;
};

// The output is the whole file followed by three bytes read again from offset 2: "0123456789" and
// then "234". The exit code is the file's size. No handle may be left open at exit.
TEST_F(PcsimFiles, OpenReadSeekCloseWithNamesInAnyCase) {
    struct Case {
        const char* name;
        const char* out;
        int size;
    } cases[] = {
        {"DATA.TXT", "Hello, DOS worldllo", 16},          {"data.txt", "Hello, DOS worldllo", 16},
        {"C:\\SUB\\INNER.BIN", "0123456789234", 10},      {"sub\\inner.bin", "0123456789234", 10},
        {"SUB\\..\\DATA.TXT", "Hello, DOS worldllo", 16},
    };
    for (auto& c : cases) {
        auto r = run(config(c.name));
        EXPECT_EQ(r.stdout_text, c.out) << c.name;
        EXPECT_EQ(r.exit_code, c.size) << c.name;
        EXPECT_EQ(r.at_exit.open_files, 0) << c.name;
    }
}

TEST_F(PcsimFiles, FailuresAndFaultsReachTheProgram) {
    EXPECT_EQ(run(config("missing.txt")).exit_code, 1);
    // The drive's root has nothing above it: no host file outside the drive.
    std::ofstream(dir.parent_path() / ("pcsim_outside_" + std::to_string(::getpid()))) << "outside";
    // The file really exists beside the drive folder, so a failed open shows that the path was
    // refused and not merely that nothing was there.
    EXPECT_EQ(run(config("..\\pcsim_outside_" + std::to_string(::getpid()))).exit_code, 1);
    // This climbs one step above the root. Stopping at the root instead would find data.txt there
    // and open it, so exit code 1 shows that such a path fails outright.
    EXPECT_EQ(run(config("SUB\\..\\..\\data.txt")).exit_code, 1);
    std::filesystem::remove(dir.parent_path() / ("pcsim_outside_" + std::to_string(::getpid())));
    auto cfg = config("data.txt");
    cfg.faults.open = true;
    EXPECT_EQ(run(cfg).exit_code, 1);
    cfg = config("data.txt");
    cfg.faults.read_n = 2;  // the first read works, the second fails
    auto r = run(cfg);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_text, "Hello, DOS world");
    // The program gives up at the failed read without closing the file, and the trace counts the
    // handle it left open.
    EXPECT_EQ(r.at_exit.open_files, 1);
}

TEST_F(PcsimFiles, ReadsCostTimeAtTheDiskRate) {
    std::ofstream(dir / "big.bin", std::ios::binary) << std::string(64, 'x');
    auto cfg = config("big.bin");
    cfg.disk_kbs = 1;  // 64 + 3 bytes at 1024 bytes a second: about 65 ms
    auto slow = run(cfg);
    cfg.disk_kbs = 2000;
    auto fast = run(cfg);
    // Taking the difference cancels the time both runs spend on everything but the disk. The fast
    // run's own reads, 67 bytes at 2000 KB a second, cost about 33 us, which the tolerance of 100
    // covers.
    EXPECT_NEAR(double(slow.virtual_us - fast.virtual_us), 67.0 / 1024 * 1e6, 100);
    // the BIOS tick at 54.9 ms came during the first read: DOS waits with interrupts on
    EXPECT_EQ(slow.interrupts.int8, 1u);
    EXPECT_EQ(fast.interrupts.int8, 0u);
}

TEST(PcsimDos, MemoryBlocksAndVectors) {
    auto r = run(fixture_config("mem"));
    EXPECT_EQ(r.exit_code, 0) << "step that failed";
    EXPECT_TRUE(r.violations.empty());
    EXPECT_EQ(r.at_exit.dos_blocks, 0);   // DOS frees the block still held at exit
    EXPECT_EQ(r.at_exit.held_blocks, 1);  // which the program never gave back
    // 200h paragraphs of 16 bytes are 8192 bytes.
    EXPECT_EQ(r.at_exit.held_paras, 0x200u);
    EXPECT_EQ(r.at_exit.vectors_changed, std::vector<int>{0x60});
    auto cfg = fixture_config("mem");
    cfg.faults.dosmem = true;
    r = run(cfg);
    EXPECT_EQ(r.exit_code, 20);
    // With allocation made to fail, the program ends at step 20 and has no block to leave behind.
    EXPECT_EQ(r.at_exit.held_blocks, 0);
    // Staying resident keeps them all: environment, program and its block.
    r = run(fixture_config("mem", " t"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.at_exit.dos_blocks, 3);
    EXPECT_EQ(r.at_exit.held_blocks, 1);
}

TEST(PcsimDos, KeysReadWithDirectInputAndBlockedWait) {
    auto cfg = fixture_config("keys");
    // The keys are listed out of order on purpose: the program must get them by their times, so "a
    // " is printed before the Esc at 30 ms ends it.
    cfg.keys = keys({{30, 27}, {10, 'a'}, {20, ' '}});
    auto r = run(cfg);
    EXPECT_EQ(r.end, "exit");
    EXPECT_EQ(r.stdout_text, "a ");
    EXPECT_GE(r.virtual_us, 30000u);  // the wait for Esc advanced the clock
    EXPECT_LT(r.virtual_us, 31000u);

    // Without an Esc the program waits for a key that cannot come. The run ends as blocked, with
    // no exit code, instead of idling on to the limit.
    cfg.keys = keys({{10, 'a'}});
    auto blocked = run(cfg);
    EXPECT_EQ(blocked.end, "blocked");
    EXPECT_FALSE(blocked.exit_code);
    EXPECT_EQ(blocked.stdout_text, "a");
}

TEST(PcsimDos, KeysLeftInTheBufferAtExit) {
    auto cfg = fixture_config("keys");
    // All three keys share one time and must keep their order: the Esc is read first and ends the
    // program, which leaves x and y in the buffer.
    cfg.keys = keys({{10, 27}, {10, 'x'}, {10, 'y'}});
    auto r = run(cfg);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.at_exit.keys_left, 2);
}

TEST(PcsimDos, UnsupportedCallsAreFaultsNamingTheCall) {
    auto r = run(fixture_config("badcall"));
    EXPECT_EQ(r.end, "fault");
    EXPECT_NE(r.fault.find("INT 21h AH=30h"), std::string::npos) << r.fault;
}
