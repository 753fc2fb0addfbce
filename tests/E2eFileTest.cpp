// The file a run loads before the ports open: flash files and update files, refused ones among
// them, and the export of one into the other.
#include "E2eFixture.h"

#include "platform/FileName.h"

namespace nq480::test {
namespace {

using platform::Utf8FromPath;

// ---- Before the ports open: the file ---------------------------------------------------------

TEST_F(EndToEnd, ExportShowsTheSaveAsLineBeforeItWrites) {
    const auto out = (dir_.path / "update.mid").string();
    const FlashRun run = Flash({"export", EXAMPLE, out});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(run.lines, ElementsAreArray(Join({OPEN_EXAMPLE, {"UH???"}})));
}

TEST_F(EndToEnd, ProgramRefusesABadFileBeforeItOpensAnyPort) {
    const auto bad = dir_.Write("bad.mot", "S107000001020304EF\n").string();
    const FlashRun run = Flash({"program", bad, "--api", "jack", "--in", "99", "--out", "99"});
    EXPECT_THAT(run.lines, testing::ElementsAre("Opening " + bad, "File is corrupted"));
    EXPECT_EQ(run.errors, "nq480-flash: " + bad +
                              ": line 1, column 17: checksum EF does not match the record, whose "
                              "bytes give EE\n");
    EXPECT_EQ(run.exitCode, 1);
}

// ---- Update files in place of the flash file -------------------------------------------------

TEST_F(EndToEnd, ProgramsFromAMidiFileAndVerifiesFromASysExFile) {
    StartSimulator();
    const auto midi = Utf8FromPath(dir_.path / "update.mid");
    const auto sysEx = Utf8FromPath(dir_.path / "update.syx");
    ASSERT_EQ(Flash({"export", EXAMPLE, midi}).exitCode, 0);
    // The SysEx file is converted from the MIDI file, not from the flash file.
    ASSERT_EQ(Flash({"export", midi, sysEx}).exitCode, 0);

    const std::vector<std::string> opening{"Opening " + midi, "File is OK", "Ready to upload to module"};
    const auto [program, programLost] = FlashUntilNothingLost(WithPorts({"program", midi}));
    if (programLost) {
        // Whatever was lost, the file's lines come first, and success means the image is there.
        const auto lines = AfterOpening(program);
        EXPECT_THAT(std::vector(lines.begin(), lines.begin() + std::min<long>(3, std::ssize(lines))),
                    ElementsAreArray(opening));
        EXPECT_EQ(Count(lines, "Programming completed successfully") == 1, program.exitCode == 0);
    } else {
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_THAT(AfterOpening(program),
                    ElementsAreArray(Join({opening, CHECKING, IDENTIFIED_AND_ERASED, {"Verifying data"},
                                           SUCCEEDED})));
    }
    if (program.exitCode != 0) return;
    EXPECT_TRUE(ReadFile(Dump()) == ImageBytes(ExampleImage())) << "the flash differs from the image";

    const auto [verify, verifyLost] = FlashUntilNothingLost(WithPorts({"verify", sysEx}));
    if (verifyLost && verify.exitCode != 0) return;
    EXPECT_EQ(verify.exitCode, 0) << verify.errors;
    EXPECT_THAT(verify.errors, HasSubstr("the module holds " + sysEx + ": all 65 blocks verified"));
}

TEST_F(EndToEnd, ProgramRefusesADamagedMidiFileBeforeItOpensAnyPort) {
    const auto midi = dir_.path / "damaged.mid";
    ASSERT_EQ(Flash({"export", EXAMPLE, Utf8FromPath(midi)}).exitCode, 0);
    // The first block's event starts at byte 86; one of its data bytes no longer fits the sum.
    std::string bytes = ReadFile(midi);
    bytes.at(99) ^= 0x01;
    const auto damaged = Utf8FromPath(dir_.Write("damaged.mid", bytes));

    const FlashRun run = Flash({"program", damaged, "--api", "jack", "--in", "99", "--out", "99"});
    EXPECT_THAT(run.lines, testing::ElementsAre("Opening " + damaged, "File is corrupted"));
    EXPECT_THAT(run.errors, testing::StartsWith("nq480-flash: " + damaged +
                                                ": event 5 at byte 86: checksum "));
    EXPECT_EQ(Lines(run.errors).size(), 1u) << run.errors;
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(EndToEnd, ProgramRefusesAnImageWithoutBlocksUnlessAllowed) {
    StartSimulator();
    const auto empty = dir_.Write("empty.mot", "S9030000FC\n").string();
    auto args = WithPorts({"program", empty});
    const FlashRun refused = Flash(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.lines, testing::ElementsAre("Opening " + empty, "File is OK", "Ready to upload to module"));
    EXPECT_THAT(refused.errors, HasSubstr("no non-blank block to program"));

    args.push_back("--allow-empty");
    const FlashRun allowed = Flash(args);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.errors;
    // Only the allowed run reached the module: identify, erase, restart.
    EXPECT_EQ(Count(StopSimulator(), REQUEST), 3);
}

}  // namespace
}  // namespace nq480::test
