// The recovery roads of the updater, as a service engineer lives them: the
// cycler is switched off, or its cable pulled, at one point of an update;
// then it is switched on again and the engineer does exactly what the
// updater's last message says ("Flash again", start the update again, or
// restore a backup folder), as often as it takes. Every row must end with
// the package's firmware on the cycler and the protocols it had before the
// update, and no run may report success with fewer protocols than were
// saved. Paced at 9600 bit/s with the replies handed over in pieces, on the
// virtual clock. The test prints the matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/PacedLine.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/Fakes.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSystem.h"
#include "support/UpdaterRig.h"
#include "updater/CommandLine.h"
#include "updater/History.h"
#include "updater/Updater.h"

namespace nvx::test {
namespace {

using updater::Phase;

enum class Fault { Killed, Cut };

// Where the fault strikes: once the cycler has taken the line that marks
// the point (its reply is lost), or, `before`, as that line is on its way.
struct Point {
    const char* name;
    std::function<bool(const sim::CyclerSim&, int programs)> reached;
    std::string before;  // the line that does not arrive
};

int count(const sim::CyclerSim& c, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(c.lines().begin(), c.lines().end(),
                      [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

int countAfter(const sim::CyclerSim& c, const std::string& mark, const std::string& prefix) {
    const auto& lines = c.lines();
    auto it = std::find_if(lines.rbegin(), lines.rend(),
                           [&](const std::string& l) { return l.rfind(mark, 0) == 0; });
    if (it == lines.rend()) return 0;
    return static_cast<int>(std::count_if(
        lines.rbegin(), it, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

int sectionRecords(const sim::CyclerSim& c, size_t index) {
    const auto& images = sim::imageSequence(c.model());
    const auto* s = c.section(images[index].section);
    return s ? s->records : 0;
}

class RecoveryMatrix : public ::testing::Test, public UpdaterRig {
public:
    RecoveryMatrix() {
        packages.records = 4;
        sim::writePackages(dir.file("drive_c/Program Files/Norvane/NVX"), packages);
    }

    // The cycler on COM1 through a line that can fail.
    void connect() {
        const int generation = ++m_generation;
        m_silent = false;
        sim::Pacing pacing;
        pacing.baud = 9600;
        pacing.chunkMin = 1;
        pacing.chunkMax = 7;
        pacing.seed = static_cast<uint64_t>(generation);
        auto line = sim::PacedLine::make(pacing, sim::virtualClock(loop),
                                         [this, generation](const std::string& bytes) {
                                             if (generation == m_generation && !m_silent)
                                                 ports.deliver(1, bytes);
                                         });
        cycler->setOutput([line](const std::string& bytes) { line->send(bytes); });
        ports.attach(1, [this, generation](const std::string& bytes) {
            loop.callAfter(0, [this, generation, bytes] {
                if (generation != m_generation || m_silent) return;
                if (!m_before.empty() && bytes.rfind(m_before, 0) == 0) {
                    m_before.clear();
                    m_faultAtMs = loop.nowMs();
                    strike();
                    return;
                }
                cycler->receive(bytes);
                if (m_trigger && m_trigger()) {
                    m_trigger = nullptr;
                    m_faultAtMs = loop.nowMs();
                    strike();
                }
            });
        });
    }

    void strike() {
        // Switched off: nothing goes in or out, its replies in flight are
        // lost. The cable pulled out of the computer's adapter: the port
        // itself fails.
        m_silent = true;
        if (m_fault == Fault::Cut) ports.loseDevice(1, "the device has been disconnected");
    }

    void powerCycle() {
        cycler->powerCycle();
        connect();
    }

    updater::Updater& makeUpdater() {
        updater::Options o;
        o.model = updater::Model::Helion;
        o.port = 1;
        o.wallClock = [this] {
            char text[32];
            std::snprintf(text, sizeof text, "2026-01-01T00:%02d:%02dZ", (m_clock / 60) % 60,
                          m_clock % 60);
            ++m_clock;
            return std::string(text);
        };
        up = std::make_unique<updater::Updater>(services(), dialogs, o);
        return *up;
    }

    bool runToEnd() {
        return loop.advanceUntil([this] { return up->finished(); }, 60 * 60 * 1000, 50);
    }

    bool firmwareExact() const {
        if (cycler->firmware() != sim::Firmware::Complete || cycler->bootMode()) return false;
        for (const auto& image : sim::imageSequence(sim::Model::Helion)) {
            const auto* section = cycler->section(image.section);
            const auto flash = sim::flashOfImage(readFile(dir.file(
                "drive_c/Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/" + image.file)));
            if (!section || !flash || section->memory.digest() != flash->digest()) return false;
        }
        return true;
    }

    sim::PackageOptions packages;
    std::unique_ptr<sim::CyclerSim> cycler;
    std::unique_ptr<updater::Updater> up;
    std::function<bool()> m_trigger;
    std::string m_before;
    Fault m_fault = Fault::Killed;
    int64_t m_faultAtMs = -1;
    int m_generation = 0;
    int m_clock = 0;
    bool m_silent = false;
};

// The folder a message names after "saved in ", up to " (".
std::string folderNamed(const std::string& text) {
    const std::string mark = "protocols saved in ";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    const size_t end = text.find(" (", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

TEST_F(RecoveryMatrix, EveryRoadEndsWithTheFirmwareAndTheSavedProtocols) {
    const auto& images = sim::imageSequence(sim::Model::Helion);
    const size_t last = images.size() - 1;
    const Point points[] = {
        {"identification", [](const auto& c, int) { return count(c, "*IDN?") == 1; }, ""},
        {"first reading", [](const auto& c, int) { return count(c, "PROGRAM?") == 2; }, ""},
        {"second reading", [](const auto& c, int n) { return count(c, "PROGRAM?") == n + 2; }, ""},
        {"flash init, before the erase",
         [](const auto& c, int) { return count(c, "flash 0") == 1; }, ""},
        {"flash init, after the erase", [](const auto& c, int) { return count(c, "nuke") == 1; },
         ""},
        {"first image", [](const auto& c, int) { return sectionRecords(c, 0) == 2; }, ""},
        {"middle image", [](const auto& c, int) { return sectionRecords(c, 4) == 2; }, ""},
        {"last image", [last](const auto& c, int) { return sectionRecords(c, last) == 2; }, ""},
        {"before the reset", nullptr, "Reset "},
        {"checking that it runs",
         [](const auto& c, int) { return countAfter(c, "Reset", "*IDN?") == 1; }, ""},
        {"mid-restore", [](const auto& c, int) { return count(c, "BURN") == 2; }, ""},
        {"read-back",
         [](const auto& c, int n) {
             return count(c, "BURN") == n && countAfter(c, "BURN", "PROGRAM?") == 1;
         },
         ""},
    };

    std::ostringstream table;
    table << "\nRecovery matrix (Helion, 9600 bit/s, replies in pieces)\n";
    table << "point                          fault   first run ends          s after  roads taken"
             "                                  end\n";
    for (const Point& point : points) {
        for (const Fault fault : {Fault::Killed, Fault::Cut}) {
            const char* faultName = fault == Fault::Killed ? "killed" : "cut";
            SCOPED_TRACE(std::string(point.name) + ", " + faultName);
            sim::SimOptions o;
            cycler = std::make_unique<sim::CyclerSim>(o, sim::virtualClock(loop));
            // Each row is a cycler and a computer of its own.
            std::filesystem::remove_all(dir.file("drive_c/Program Files/Norvane/NVX/backup"));
            std::filesystem::remove_all(dir.file("drive_c/Program Files/Norvane/NVX/history"));
            std::filesystem::remove(dir.file("drive_c/Program Files/Norvane/NVX/bootloader.txt"));
            connect();
            ports.clearWritten(1);
            const auto protocols = cycler->folders();
            int programs = 0;
            for (const auto& f : protocols) programs += static_cast<int>(f.programs.size());
            ASSERT_GT(programs, 2);

            m_fault = fault;
            m_faultAtMs = -1;
            m_trigger = nullptr;
            if (point.reached)
                m_trigger = [this, &point, programs] { return point.reached(*cycler, programs); };
            m_before = point.before;
            auto& first = makeUpdater();
            if (first.prepare()) {
                first.start();
                ASSERT_TRUE(runToEnd());
            }
            ASSERT_LE(0, m_faultAtMs) << "the fault never struck";
            m_trigger = nullptr;
            m_before.clear();
            EXPECT_NE(first.phase(), Phase::Completed) << first.outcome();
            const double endedAfter = static_cast<double>(loop.nowMs() - m_faultAtMs) / 1000.0;
            std::string message = first.outcome();
            const std::string firstEnd = first.phase() == Phase::Idle     ? "not started"
                                         : first.phase() == Phase::Failed ? "failed"
                                                                          : "cancelled";
            // What the message and the record say of the cycler follows
            // what was sent: "erase" only once the erase went out,
            // "unchanged" only while nothing that changes it did.
            const bool eraseSent = ports.written(1).find("nuke ") != std::string::npos;
            const bool changeSent = eraseSent || ports.written(1).find("BURN") != std::string::npos;
            EXPECT_EQ(message.find("erase command has been sent") != std::string::npos,
                      eraseSent && cycler->firmware() != sim::Firmware::Complete)
                << message;
            if (first.phase() != Phase::Idle) {
                const auto history = updater::readHistory(first.historyFile());
                ASSERT_FALSE(history.records.empty());
                EXPECT_EQ(history.records.back().cyclerLeft == "unchanged", !changeSent)
                    << history.records.back().cyclerLeft;
            }
            up.reset();
            powerCycle();

            std::string roads;
            bool done = false;
            for (int attempt = 0; attempt < 3 && !done; ++attempt) {
                const bool flashAgain = message.find("Flash again") != std::string::npos;
                const std::string backup = folderNamed(message);
                const bool restore =
                    !flashAgain && !backup.empty() && fault == Fault::Killed &&
                    message.find("Restore protocols from a backup") != std::string::npos;
                auto& u = makeUpdater();
                if (!roads.empty()) roads += ", ";
                if (!u.prepare()) {
                    roads += "re-run: not started";
                    message = u.outcome();
                    up.reset();
                    continue;
                }
                if (restore) {
                    roads += "restore";
                    ASSERT_TRUE(u.restoreOffered()) << message;
                    ASSERT_TRUE(u.restoreFrom(backup)) << u.outcome();
                } else {
                    updater::CommandLine cl;
                    cl.flashAgain = flashAgain;
                    roads += flashAgain ? "--flash-again" : "re-run";
                    u.start(updater::headlessRun(cl, u.plan()).choices);
                }
                ASSERT_TRUE(runToEnd());
                message = u.outcome();
                if (u.phase() == Phase::Completed) {
                    // Success is said only with every protocol back.
                    EXPECT_EQ(cycler->folders(), protocols) << message;
                    done = true;
                } else {
                    roads += " (failed)";
                }
                up.reset();
            }
            const bool exact = firmwareExact() && cycler->folders() == protocols;
            EXPECT_TRUE(done) << message;
            EXPECT_TRUE(exact) << message;
            char line[320];
            std::snprintf(line, sizeof line, "%-30s %-7s %-23s %7.1f  %-44s %s\n", point.name,
                          faultName, firstEnd.c_str(), endedAfter, roads.c_str(),
                          exact ? "exact" : "NOT EXACT");
            table << line;
            ++m_generation;
            cycler.reset();
        }
    }
    std::cout << table.str();
}

}  // namespace
}  // namespace nvx::test
