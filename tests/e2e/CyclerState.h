// What an end-to-end upgrade must leave in the simulated cycler's state
// file: every section holding exactly its image, the firmware complete and
// the sample protocols it started with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/CyclerSim.h"
#include "sim/SRecord.h"
#include "support/TestSystem.h"

namespace nvx::test {

inline void expectCyclerUpdated(const std::string& stateFile, sim::Model model,
                                const std::string& imageFolder) {
    sim::SimOptions options;
    options.model = model;
    sim::SimClock idle{[] { return int64_t{0}; }, [](int64_t, std::function<void()>) {}};
    sim::CyclerSim after(options, idle);
    std::string error;
    ASSERT_TRUE(after.loadState(readFile(stateFile), &error)) << error;
    EXPECT_EQ(after.firmware(), sim::Firmware::Complete);
    for (const auto& image : sim::imageSequence(model)) {
        const auto* section = after.section(image.section);
        ASSERT_NE(section, nullptr) << image.section;
        const auto flash = sim::flashOfImage(readFile(imageFolder + "/" + image.file));
        ASSERT_TRUE(flash.has_value());
        EXPECT_EQ(section->memory.digest(), flash->digest()) << image.section;
    }
    EXPECT_EQ(after.folders(), sim::CyclerSim::samplePrograms());
}

}  // namespace nvx::test
