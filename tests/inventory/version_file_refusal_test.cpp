// A version file that is not a plain file of a version file's size (a FIFO,
// a link to an endless device, a huge file) is refused at once: the model's
// box shows "N/A" and the warning names the file and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include "inventory/Inventory.h"
#include "support/HostileFiles.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

TEST(VersionFileRefusal, IsNamedWithItsCauseAndTheBoxShowsNA) {
    TestSystem ts;
    auto& main = ts.sys->startScreen.model();
    const char* dload = "C:\\Program Files\\Norvane\\NVX\\dload";
    const std::string file = ts.host(dload) + "/helion.txt";
    writeFile(ts.host(dload) + "/nvupgrade/nv-helion/Axrjump.0", "x");
    for (const Hostile kind : kHostileKinds) {
        SCOPED_TRACE(hostileName(kind));
        main.textHelion.text = "3.10";
        plantHostile(file, kind, inventory::kVersionFileLimit);
        ts.dialogs.expect(ExpectedBox{"Could not refresh: helion Refresh incomplete!\r\n\r\n" +
                                          file + hostileRefusal(kind, inventory::kVersionFileLimit),
                                      ui::Answer::OK, ui::Buttons::OK, ui::Icon::Exclamation, ""});
        ts.sys->inventory.ReadVersionFile(dload, "helion.txt");
        ASSERT_TRUE(ts.dialogs.allAnswered());
        EXPECT_EQ(main.textHelion.text, "N/A");
    }
}

}  // namespace
}  // namespace nvx::test
