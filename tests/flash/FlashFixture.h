// A System on virtual time with a simulated cycler on its port, sample
// upgrade packages on drive C and saved protocols in a folder of the test's
// own; every line the program writes is logged with its virtual time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"
#include "support/TestSystem.h"

namespace nvx::test {

struct SentLine {
    int64_t atMs;
    std::string text;  // without its line end
};

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(protocolsDir());
        sys().backup.setBaseFolder(protocolsDir());
    }

    // The model chosen on the start screen, a cycler of that model (known
    // by its serial number, as after an identification) and its packages.
    sim::CyclerSim& cycler(sim::Model model, sim::SimOptions options = {}, int records = 5) {
        options.model = model;
        m_sim = std::make_unique<sim::CyclerSim>(options, sim::virtualClock(t.loop));
        sim::CyclerSim& c = *m_sim;
        sim::attachToMemoryPort(c, t.ports, port(), t.loop);
        // Forward to the cycler as the attachment does, and keep the log.
        t.ports.attach(port(), [this, &c](const std::string& bytes) {
            std::string line = bytes;
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            sent.push_back({t.loop.nowMs(), line});
            t.loop.callAfter(0, [&c, bytes] { c.receive(bytes); });
        });
        sys().startScreen.chooseModel(model == sim::Model::Helion, model == sim::Model::Quorva);
        link().IdentificationFields[2] = c.serial();
        packages.records = records;
        sim::writePackages(packageRoot(), packages);
        return c;
    }

    app::System& sys() { return *t.sys; }
    link::LinkState& link() { return t.sys->link; }
    int port() const { return t.sys->settings.Port; }
    std::string packageRoot() const { return t.driveC() + "/Program Files/Norvane/NVX"; }
    std::string imagePath(const std::string& folder, const std::string& file) const {
        return packageRoot() + "/dload/nvupgrade/" + folder + "/" + file;
    }
    std::string protocolsDir() const { return t.dir.file("protocols"); }

    // Lines sent that begin with `prefix`.
    std::vector<SentLine> sentStarting(const std::string& prefix) const {
        std::vector<SentLine> out;
        for (const auto& s : sent)
            if (s.text.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }
    int64_t timeOf(const std::string& text) const {
        for (const auto& s : sent)
            if (s.text == text) return s.atMs;
        ADD_FAILURE() << "never sent: " << text;
        return -1;
    }
    void expectInfo(const std::string& text) {
        t.dialogs.expect(
            {text, ui::Answer::OK, ui::Buttons::OK, ui::Icon::Information, std::nullopt, false});
    }
    // Every timer of an upgrade run is off and nothing is in progress.
    void expectRunStopped() {
        for (auto* timer : {&sys().timers.Timer4, &sys().timers.Timer5, &sys().timers.Timer6,
                            &sys().timers.Timer7})
            EXPECT_FALSE(timer->enabled()) << timer->name();
        EXPECT_FALSE(link().Busy);
        EXPECT_FALSE(link().Streaming);
    }

    TestSystem t;
    sim::PackageOptions packages;
    std::vector<SentLine> sent;
    std::unique_ptr<sim::CyclerSim> m_sim;
};

}  // namespace nvx::test
