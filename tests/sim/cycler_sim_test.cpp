// The simulated cycler's command model on a hand-driven clock: the reply
// forms the program parses, the flash session with its guards and order,
// the stored programs, the faults and the state file.
#include <gtest/gtest.h>

#include "SimHarness.h"
#include "flash/GuardPair.h"
#include "sim/Packages.h"

using namespace nvx::sim;
using nvx::sim::test::flashCommand;
using nvx::sim::test::SimHarness;

namespace {

// Drives a CyclerSim through SimHarness: a test sends lines, reads the answer with take() or
// takeLines(), then asks the simulator for its mode, sections, folders or state dump. Time moves
// only when the harness moves it, so an undelayed reply is there as soon as send() returns, while
// sendImage() spends 100 ms on each line. Flash tests must keep the order mask, flash 0, erase,
// section command, records, termination. Options made here turn receive mode off, so that a Bivex
// reads commands too; the receive-mode test builds its own.
SimOptions options(Model m) {
    SimOptions o;
    o.model = m;
    o.receiveMode = false;
    return o;
}

// No reply may begin like a termination ("C") or an error ("E") unless it is
// one; inside a line any letter may stand, as on a real cycler.
void expectInformation(const std::string& reply) {
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply[0], 'C') << reply;
    EXPECT_NE(reply[0], 'E') << reply;
}

}  // namespace

TEST(CyclerIdentity, IdentificationCarriesSerialInThirdFieldAndModelDigitAt18) {
    const struct {
        Model model;
        char digit;
    } cases[] = {{Model::Helion, '0'}, {Model::Quorva, '2'}, {Model::Bivex, '1'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.model));
        SimOptions o = options(c.model);
        o.serial = "SN-77";
        SimHarness h(o);
        h.send("*IDN?");
        const std::string reply = h.take();
        ASSERT_GE(reply.size(), 18u);
        // Index 17 is the eighteenth character: in a reply that begins NORVANE,AXR-605/M0 it is
        // the 0 after the M, the digit for a Helion.
        EXPECT_EQ(reply[17], c.digit);
        EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
        EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 3);
        EXPECT_EQ(reply.rfind("NORVANE,AXR-6", 0), 0u) << "the maker in capitals, as printed";
        // The right side is the position of the second comma. Finding the serial with its leading
        // comma there puts it in the third field, not merely somewhere in the line.
        EXPECT_EQ(reply.find(",SN-77,"), reply.find(',', reply.find(',') + 1));
        expectInformation(reply);
    }
}

TEST(CyclerIdentity, TestModeBootModeAndReset) {
    SimHarness h(options(Model::Helion));
    h.send("TESTMODE 6381;");
    EXPECT_EQ(h.take(), "");
    EXPECT_TRUE(h.sim.testMode());
    // A wrong number is refused with E7 but does not end the test mode already on, as the check
    // after the wrong reset shows.
    h.send("TESTMODE 6380;");
    EXPECT_EQ(h.take().rfind("E7 ", 0), 0u);
    h.send("FLASH?");
    EXPECT_EQ(h.take(), "") << "only the boot loader answers the boot-mode query";

    h.send("Reset WRONG");
    EXPECT_EQ(h.take().rfind("E6 ", 0), 0u);
    EXPECT_TRUE(h.sim.testMode());
    // The right serial is accepted without a reply, and the reset clears test mode. Reset and
    // RESET both reach the same command.
    h.send("RESET " + h.sim.serial());
    EXPECT_EQ(h.take(), "");
    EXPECT_FALSE(h.sim.testMode());

    SimOptions boot = options(Model::Quorva);
    boot.bootMode = true;
    SimHarness b(boot);
    b.send("*IDN?");
    b.send("FOLDERS?");
    EXPECT_EQ(b.take(), "") << "the boot loader neither identifies nor lists programs";
    b.send("FLASH?");
    const std::string reply = b.take();
    EXPECT_FALSE(reply.empty());
    expectInformation(reply);
}

TEST(CyclerIdentity, ResetAfterAnInterruptedFlashStartsTheBootLoader) {
    SimHarness h(options(Model::Helion));
    h.prepareFlash(Model::Helion);
    // The erase has run and no section has been written, so the restart finds no complete firmware
    // to run.
    h.send("Reset " + h.sim.serial());
    EXPECT_TRUE(h.sim.bootMode());
    // Drops the replies to the erase sequence, so that the empty answer below speaks for the boot
    // loader alone.
    h.take();
    h.send("*IDN?");
    EXPECT_EQ(h.take(), "");
}

TEST(CyclerLines, AnyTerminatorAndAnySplitGiveTheSameLines) {
    for (const std::string eol : {"\r", "\n", "\r\n"}) {
        SimHarness h(options(Model::Helion));
        // The backspace removes the X, which leaves *IDN?. The doubled terminator makes an empty
        // line, which must not be recorded as a command; with CR LF the same holds for the gap
        // between the two bytes.
        const std::string bytes =
            "*IDX\b"
            "N?" +
            eol + eol + "TESTMODE 6381;" + eol;
        for (char c : bytes) h.sim.receive(std::string(1, c));  // one byte at a time
        EXPECT_EQ(h.sim.lines(), (std::vector<std::string>{"*IDN?", "TESTMODE 6381;"}));
        EXPECT_TRUE(h.sim.testMode());
        // One line comes back because *IDN? is answered and the right TESTMODE number is accepted
        // in silence.
        EXPECT_EQ(h.takeLines().size(), 1u);
    }
}

// Run for Helion and Quorva; a Bivex has no place here, as it answers flash commands with a
// question mark.
class WholeFlash : public ::testing::TestWithParam<Model> {};

TEST_P(WholeFlash, EveryImageLandsInItsSectionAndOnlyTerminationsAnswerC) {
    const Model model = GetParam();
    SimHarness h(options(model));
    PackageOptions pkg;
    pkg.records = 30;
    h.prepareFlash(model);
    EXPECT_TRUE(h.sim.folders().empty()) << "erasing loses the stored programs";
    for (const auto& line : h.takeLines()) EXPECT_EQ(line.rfind("Flash ", 0), 0u) << line;

    int terminations = 0;
    for (const auto& entry : imageSequence(model)) {
        SCOPED_TRACE(entry.file);
        const std::string image = sampleImage(entry.file, entry.offset, pkg);
        h.send(flashCommand(entry.section, entry.offset));
        // Three seconds pass before the first record, so whatever the cycler says while it waits
        // is also put through the reply checks below.
        h.advance(3000);
        h.sendImage(image);
        // A line that begins with C is counted as a termination, and the total must equal the
        // number of images. An information line that happened to begin with C would therefore
        // upset the count.
        for (const auto& line : h.takeLines()) {
            ASSERT_FALSE(line.empty());
            if (line[0] == 'C') ++terminations;
            EXPECT_NE(line[0], 'E') << line;
            if (line[0] != 'C') expectInformation(line);
        }
        const Section* sec = h.sim.section(entry.section);
        ASSERT_NE(sec, nullptr);
        EXPECT_TRUE(sec->complete);
        EXPECT_EQ(sec->records, 30);
        EXPECT_EQ(sec->header, entry.file);
        // The expected memory is decoded from the image text by flashOfImage(), so addresses and
        // data are both compared, not just the number of records.
        EXPECT_EQ(sec->memory, *flashOfImage(image));
    }
    EXPECT_EQ(terminations, static_cast<int>(imageSequence(model).size()));
    EXPECT_EQ(h.sim.firmware(), Firmware::Complete);
}

// The model's name becomes the test's suffix, so toString() must give letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Models, WholeFlash, ::testing::Values(Model::Helion, Model::Quorva),
                         [](const auto& info) { return std::string(toString(info.param)); });

// Each case gets a new cycler, brings it to a given point with lines that must pass, then sends
// one line that must be refused with the given code.
TEST(FlashSession, RefusesWrongGuardsWrongModelAndWrongOrder) {
    const std::string g =
        std::to_string(nvx::flash::kGuard1) + "," + std::to_string(nvx::flash::kGuard2);
    // A valid S1 record: 13 hex counts 19 bytes, two of address, sixteen of data and the checksum.
    // The bytes before the checksum add up to 2D5 hex; the low byte D5 inverted is 2A. The bad
    // checksum case ends in 2B and differs in nothing else.
    const std::string rec = "S1130000285F245F2212226A000424290008237C2A";
    const struct {
        const char* name;
        Model model;
        std::vector<std::string> lines;  // the last one must be refused
        const char* code;
    } cases[] = {
        {"record before any section", Model::Helion, {rec}, "E3"},
        {"flash 0 before the mask", Model::Helion, {"flash 0;"}, "E3"},
        {"erase before flash 0", Model::Helion, {"flashmask 33277;", "nuke " + g + ";"}, "E3"},
        {"section before the erase",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", flashCommand("JUMP", 0)},
         "E3"},
        {"erase with wrong guards",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke 1,2;"},
         "E4"},
        {"erase with swapped guards",
         Model::Quorva,
         {"flashmask 33277,33277;", "flash 0,0;",
          "nuke " + std::to_string(nvx::flash::kGuard2) + "," +
              std::to_string(nvx::flash::kGuard1) + ";"},
         "E4"},
        {"section with wrong guards",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";",
          flashCommand("JUMP", 0, nvx::flash::kGuard1, 0)},
         "E4"},
        {"quorva mask on a helion", Model::Helion, {"flashmask 33277,33277;"}, "E5"},
        {"helion flash 0 on a quorva", Model::Quorva, {"flashmask 33277,33277;", "flash 0;"}, "E5"},
        {"quorva section on a helion",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";", flashCommand("QJMP", 0)},
         "E5"},
        {"wrong offset",
         Model::Quorva,
         {"flashmask 33277,33277;", "flash 0,0;", "nuke " + g + ";", flashCommand("TMAI", 64)},
         "E5"},
        {"missing semicolon", Model::Helion, {"flashmask 33277"}, "E5"},
        {"bad checksum",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";", flashCommand("JUMP", 0),
          "S1130000285F245F2212226A000424290008237C2B"},
         "E2"},
        {"bad record",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";", flashCommand("JUMP", 0),
          "S1130000285F"},
         "E1"},
        {"record after the termination",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";", flashCommand("JUMP", 0), "S9030000FC",
          rec},
         "E3"},
        {"next section before the termination",
         Model::Helion,
         {"flashmask 33277;", "flash 0;", "nuke " + g + ";", flashCommand("JUMP", 0), rec,
          flashCommand("CTRL", 16)},
         "E3"},
        {"flash commands on a bivex", Model::Bivex, {"flashmask 33277;"}, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimHarness h(options(c.model));
        // Sends all but the last line; a case with a single line skips the loop.
        for (size_t i = 0; i + 1 < c.lines.size(); ++i) h.send(c.lines[i]);
        // Reading the replies here also empties the buffer, so the one line expected below can
        // only answer the refused command.
        for (const auto& line : h.takeLines()) ASSERT_NE(line[0], 'E') << line;
        h.send(c.lines.back());
        const auto reply = h.takeLines();
        ASSERT_EQ(reply.size(), 1u);
        // Compares as many characters as the code has: two for E3, one for the question mark of
        // the Bivex.
        EXPECT_EQ(reply[0].substr(0, std::string(c.code).size()), c.code) << reply[0];
    }
}

TEST(FlashSession, WrongGuardsEraseNothing) {
    SimHarness h(options(Model::Helion));
    h.send("flashmask 33277;");
    h.send("flash 0;");
    // The second guard is one too high, 11731 for 11730. Everything before it was accepted, so the
    // guards alone stand between this command and the erase.
    h.send("nuke 24651,11731;");
    EXPECT_EQ(h.sim.folders(), CyclerSim::samplePrograms());
    EXPECT_EQ(h.sim.firmware(), Firmware::Factory);
}

TEST(FlashSession, TalksAtLeastEveryKeepAliveWhileASectionStreams) {
    SimHarness h(options(Model::Helion));
    h.prepareFlash(Model::Helion);
    h.send(flashCommand("MAIN", 120));
    h.take();
    std::vector<int64_t> outputs;
    // Replaces the harness's own output function, so from here on take() would return nothing;
    // what is kept is the time of each write.
    h.sim.setOutput([&](const std::string&) { outputs.push_back(h.now()); });
    PackageOptions pkg;
    pkg.records = 200;  // 20 s of streaming
    h.sendImage(sampleImage("AXRMAIN.0", 120, pkg));
    ASSERT_GE(outputs.size(), 8u);
    // Neither the erase nor the section command moved the clock, so streaming starts at 0 and the
    // first gap is measured from there.
    int64_t last = 0;
    for (int64_t t : outputs) {
        // This loop cannot see a silence after the last write. The minimum of eight writes above
        // covers that: a single early write would pass the loop but not the count.
        EXPECT_LE(t - last, 2100);
        last = t;
    }
    // Once the section is complete the cycler is quiet again.
    const size_t n = outputs.size();
    h.advance(20000);
    EXPECT_EQ(outputs.size(), n);
}

TEST(StoredPrograms, ListsAndDefinitionsInTheFormsTheProgramReads) {
    SimHarness h(options(Model::Quorva));
    h.send("FOLDERS?");
    EXPECT_EQ(h.take(), "3,\"MAIN\",\"USER1\",\"EMPTY\"\r\n");
    h.send("PROGRAMS? \"MAIN\"");
    EXPECT_EQ(h.take(), "2,\"PCR1\",\"PCR2\"\r\n");
    h.send("PROGRAMS? \"EMPTY\"");
    EXPECT_EQ(h.take(), "0\r\n");
    // An unknown folder is answered like an empty one, with a count of 0, whereas an unknown
    // program gets the error E8.
    h.send("PROGRAMS? \"NOSUCH\"");
    EXPECT_EQ(h.take(), "0\r\n");
    h.send("PROGRAM? \"LONGRUN\"");
    // LONGRUN is the first program of the second sample folder. The query names no folder, so the
    // search has to go beyond MAIN.
    EXPECT_EQ(h.take(), CyclerSim::samplePrograms()[1].programs[0].definition + "\r\n");
    h.send("PROGRAM? \"NOSUCH\"");
    EXPECT_EQ(h.take().rfind("E8 ", 0), 0u);
}

TEST(StoredPrograms, RestoreCommandsRebuildFoldersAndPrograms) {
    SimHarness h(options(Model::Helion));
    // The erase empties the stored programs, so the folders compared below come from the restore
    // commands alone.
    h.prepareFlash(Model::Helion);
    h.take();
    h.send("FOLDER \"MAIN\"");
    h.send("FOLDER \"A B\"");
    h.send("PROGRAM \"P1\"");
    h.send("STEP 95.0,0:30;HOLD 4.0;");
    h.send("BURN \"P1\",\"MAIN\"");
    h.send("PROGRAM \"S1\"");
    // The line after PROGRAM is stored as it stands. Were it examined first, the leading S1 would
    // send it to the record reader, which refuses records outside a section.
    h.send("S1 looks like a record but is a definition");  // taken as the definition
    h.send("BURN \"S1\",\"A B\"");
    h.send("PROGRAM \"P1\"");
    h.send("STEP 90.0,0:10;");
    h.send("BURN \"P1\",\"MAIN\"");  // same name again replaces it
    EXPECT_EQ(h.take(), "") << "the restore is never answered when all is well";
    const std::vector<Folder> want = {
        {"MAIN", {{"P1", "STEP 90.0,0:10;"}}},
        {"A B", {{"S1", "S1 looks like a record but is a definition"}}}};
    EXPECT_EQ(h.sim.folders(), want);

    // BURN uses up the pending definition, so repeating it has nothing to store and must not
    // disturb the P1 already there.
    h.send("BURN \"P1\",\"MAIN\"");
    EXPECT_EQ(h.take().rfind("E3 ", 0), 0u) << "burn without a definition";
    h.send("PROGRAM \"P2\"");
    h.send("X");
    // A definition is pending this time, so the E8 is for the unknown folder, and the folders stay
    // as they were.
    h.send("BURN \"P2\",\"NOSUCH\"");
    EXPECT_EQ(h.take().rfind("E8 ", 0), 0u);
    EXPECT_EQ(h.sim.folders(), want);
}

TEST(Faults, EachFaultShowsOnTheWire) {
    auto streamed = [](Faults f, int records) {
        SimOptions o = options(Model::Helion);
        o.faults = f;
        SimHarness h(o);
        h.prepareFlash(Model::Helion);
        h.send(flashCommand("JUMP", 0));
        PackageOptions pkg;
        pkg.records = records;
        // Drops the replies to the erase and the section command, so the returned lines belong to
        // the image alone.
        h.take();
        h.sendImage(sampleImage("AXRJUMP.0", 0, pkg));
        return std::make_pair(h.takeLines(), h.sim.section("JUMP")->records);
    };
    {
        Faults f;
        f.errorAtRecord = 3;
        auto [lines, records] = streamed(f, 10);
        // Two lines are expected, the error and the answer to the termination: a refused record
        // does not end the section, and the other nine of ten are written.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("E9 record 3", 0), 0u) << lines[0];
        EXPECT_EQ(records, 9) << "the refused record is not written";
    }
    {
        Faults f;
        f.silentAfterRecord = 5;
        auto [lines, records] = streamed(f, 10);
        EXPECT_TRUE(lines.empty()) << "no termination reply once silent";
    }
    {
        Faults f;
        f.silent = true;
        SimOptions o = options(Model::Helion);
        o.faults = f;
        SimHarness h(o);
        h.send("*IDN?");
        // This number is not the accepted 6381, so the command would normally draw an error; a
        // silent cycler holds back errors as well as answers.
        h.send("TESTMODE 1;");
        EXPECT_EQ(h.take(), "");
    }
}

TEST(Faults, MutedCommandSlowAnswerAndNoisyLine) {
    SimOptions o = options(Model::Helion);
    o.faults.muteCommand = "PROGRAM?";
    // Counting starts at one, so of the four queries below the first two are answered and the
    // third and fourth are not.
    o.faults.muteFrom = 3;
    SimHarness muted(o);
    for (const char* p : {"PCR1", "PCR2", "LONGRUN", "PCR1"})
        muted.send(std::string("PROGRAM? \"") + p + "\"");
    EXPECT_EQ(muted.takeLines().size(), 2u);

    o = options(Model::Helion);
    o.faults.replyDelayMs = 700;
    SimHarness slow(o);
    slow.send("*IDN?");
    // Checks both sides of the limit: nothing at 699 ms, the whole reply at 700.
    slow.advance(699);
    EXPECT_EQ(slow.take(), "");
    slow.advance(1);
    EXPECT_EQ(slow.take(), slow.sim.identification() + "\r\n");

    auto noisy = [](uint64_t seed) {
        SimOptions n = options(Model::Helion);
        n.faults.garbleRate = 0.2;
        n.faults.dropRate = 0.1;
        n.faults.seed = seed;
        SimHarness h(n);
        for (int i = 0; i < 20; ++i) h.send("*IDN?");
        return h.take();
    };
    const std::string clean = [] {
        SimHarness h(options(Model::Helion));
        for (int i = 0; i < 20; ++i) h.send("*IDN?");
        return h.take();
    }();
    const std::string a = noisy(5);
    EXPECT_EQ(a, noisy(5)) << "same seed, same noise";
    EXPECT_NE(a, noisy(6));
    EXPECT_LT(a.size(), clean.size());
    // Dropping a tenth of the bytes should leave about 0.9 of the clean length, as garbled bytes
    // still count; the floor of 0.8 leaves room for chance.
    EXPECT_GT(a.size(), clean.size() * 8 / 10);
    // Neighbouring seeds at the very top of the range must also give different noise.
    EXPECT_NE(noisy(UINT64_MAX), noisy(UINT64_MAX - 1));

    // Small seeds start far apart: the first reply byte is hit about as
    // often as any other (0.3 of the time here), not for every seed.
    int firstHit = 0;
    // Adds one for each seed whose first byte was garbled or dropped. With 40 seeds and a rate of
    // 0.2 + 0.1, about 12 are expected, so the limits of 3 to 24 are wide but still catch a first
    // byte that is hit for nearly no seed or nearly every one.
    for (uint64_t seed = 1; seed <= 40; ++seed) firstHit += noisy(seed)[0] != clean[0];
    EXPECT_GT(firstHit, 2);
    EXPECT_LT(firstHit, 25);
}

TEST(StateFile, RoundTripsFlashProgramsAndIdentity) {
    SimOptions o = options(Model::Quorva);
    o.serial = "Q-1";
    SimHarness h(o);
    h.prepareFlash(Model::Quorva);
    PackageOptions pkg;
    pkg.records = 7;
    for (int i : {0, 9, 10}) {  // two complete sections and one cut short
        const auto& entry = imageSequence(Model::Quorva)[i];
        h.send(flashCommand(entry.section, entry.offset));
        std::string image = sampleImage(entry.file, entry.offset, pkg);
        // Cuts the third image just before an S2 record found at or after character 100. What
        // remains ends on a whole record but has no termination, so the section stays open.
        if (i == 10) image.resize(image.find("S2", 100));
        h.sendImage(image);
    }
    // The erase removed the sample programs, so the dump needs a folder and program of its own to
    // carry.
    h.send("FOLDER \"F\"");
    h.send("PROGRAM \"P\"");
    h.send("STEP 1,2;");
    h.send("BURN \"P\",\"F\"");
    const std::string dump = h.sim.dumpState();

    SimOptions fresh = options(Model::Quorva);
    SimHarness back(fresh);
    std::string error;
    ASSERT_TRUE(back.sim.loadState(dump, &error)) << error;
    std::string expected = dump;
    // The dump was taken before any restart and says boot-mode 0. Loading it acts like a start
    // with partial firmware, so that one flag turns to 1; the replaced text is 11 characters long
    // and the rest must match byte for byte.
    expected.replace(expected.find("boot-mode 0"), 11, "boot-mode 1");
    EXPECT_EQ(back.sim.dumpState(), expected);
    EXPECT_EQ(back.sim.serial(), "Q-1");
    EXPECT_EQ(back.sim.firmware(), Firmware::Partial);
    EXPECT_TRUE(back.sim.bootMode()) << "a half-written flash comes back in the boot loader";
    EXPECT_FALSE(back.sim.section("TCTL")->complete);
    EXPECT_EQ(back.sim.section("QJMP")->memory, *flashOfImage(sampleImage("QDRJUMP.0", 0, pkg)));
    EXPECT_NE(dump.find("sha256 " + back.sim.section("TJMP")->memory.digest()), std::string::npos);

    // A state saved by another model is refused, and the message names the model it belongs to.
    SimHarness helion(options(Model::Helion));
    EXPECT_FALSE(helion.sim.loadState(dump, &error));
    EXPECT_NE(error.find("quorva"), std::string::npos) << error;
    EXPECT_FALSE(helion.sim.loadState("something else\n", &error));
}

// Receive mode hands every byte to the plugged-in receiver and records
// what it reports; the Kermit engine plugs in the same way.
TEST(BivexReceiveMode, BytesGoToTheReceiverAndFilesEndUpInTheState) {
    struct EchoReceiver : FileReceiver {
        explicit EchoReceiver(FileReceiverContext c) : ctx(std::move(c)) {}
        void receive(std::string_view bytes) override {
            got += bytes;
            ctx.write("ack");
            // Reports the file once six bytes are in: after abc there are three, after def six. A
            // further call would report again with the longer contents.
            if (got.size() >= 6) ctx.fileReceived("dload.zip", got);
        }
        FileReceiverContext ctx;
        std::string got;
    };
    SimHarness h(SimOptions{.model = Model::Bivex});
    ASSERT_TRUE(h.sim.receiveMode());
    // Had these bytes been kept for the receiver, they would show up in the size and digest
    // checked below.
    h.send("*IDN?");
    EXPECT_EQ(h.take(), "") << "no receiver yet: bytes are dropped";

    h.sim.setFileReceiver(
        [](FileReceiverContext c) { return std::make_unique<EchoReceiver>(std::move(c)); });
    h.sim.receive("abc");
    h.sim.receive("def");
    EXPECT_EQ(h.take(), "ackack");
    ASSERT_EQ(h.sim.receivedFiles().size(), 1u);
    EXPECT_EQ(h.sim.receivedFiles()[0].size, 6u);
    // SHA-256 of "abcdef".
    EXPECT_EQ(h.sim.receivedFiles()[0].sha256,
              "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721");

    // The second Bivex never received anything, so the equal dumps show that the list of received
    // files is restored from the state text.
    SimHarness back(SimOptions{.model = Model::Bivex});
    ASSERT_TRUE(back.sim.loadState(h.sim.dumpState()));
    EXPECT_EQ(back.sim.dumpState(), h.sim.dumpState());
}
