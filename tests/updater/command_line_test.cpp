// The updater's command line: every COM port a system may give.
#include <gtest/gtest.h>

#include "updater/CommandLine.h"

using nvx::updater::parseCommandLine;

// Parses a full command line for each port name and checks either the number it yields or the
// error that states the allowed range.
TEST(UpdaterCommandLine, PortsAreCom1ToCom256) {
    struct Case {
        const char* port;
        int number;  // 0: refused
    };
    // COM0 and COM257 sit just outside the range; COM01 is refused for its leading zero, although
    // 1 is allowed.
    const Case cases[] = {
        {"COM1", 1},  {"com9", 9},  {"COM10", 10}, {"Com12", 12},     {"COM256", 256},
        {"COM0", 0},  {"COM01", 0}, {"COM257", 0}, {"COM1000", 0},    {"COM", 0},
        {"COM1a", 0}, {"COM-1", 0}, {"LPT1", 0},   {"/dev/ttyS0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // The model is valid throughout, so only the port can cause a refusal.
        const auto cl = parseCommandLine({"--port", c.port, "--model", "helion"});
        if (c.number) {
            ASSERT_TRUE(cl) << cl.error();
            EXPECT_EQ(cl->port, c.number);
        } else {
            ASSERT_FALSE(cl);
            EXPECT_NE(cl.error().find("give COM1 to COM256"), std::string::npos) << cl.error();
        }
    }
}
