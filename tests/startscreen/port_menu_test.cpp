// The port choice of the Communications menu and what it leaves in
// comchk.txt.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSystem.h"

namespace nvx::test {
namespace {

const char* kHandOff = "C:\\Program Files\\Norvane\\NVX\\comchk.txt";
const std::string kHelionForm = "3,605\r\nAdvancedMode=0\r\n\r\n";

std::string confirmationFor(int n) {
    return "You have selected port:  " + std::to_string(n) +
           ".  This will be your default port until specified differently by you.  You will not "
           "need to select a "
           "port from this point on unless you wish to change the port you connect with.";
}

struct Case {
    int port;
    bool fileBefore;
    std::string after;
};

class PortChoice : public ::testing::TestWithParam<Case> {};

// COM2 empties the file; COM1, COM3 and COM4 create a missing one and keep
// an existing one's content.
TEST_P(PortChoice, LeavesTheHandOffFileAndConfirms) {
    const Case c = GetParam();
    TestSystem ts;
    auto& sys = *ts.sys;
    const std::string handOff = ts.host(kHandOff);
    if (c.fileBefore)
        writeFile(handOff, kHelionForm);
    else
        std::filesystem::create_directories(std::filesystem::path(handOff).parent_path());
    sys.startScreen.model().mnuCom1.checked = true;
    ts.dialogs.expect(
        ExpectedBox{confirmationFor(c.port), ui::Answer::OK, ui::Buttons::OK, ui::Icon::None, ""});

    sys.portMenu.mnuCom_Click(c.port);

    EXPECT_EQ(readFile(handOff), c.after);
    EXPECT_EQ(sys.settings.Port, c.port);
    EXPECT_TRUE(ts.ports.isOpen(c.port));
    EXPECT_EQ(sys.form1.Label3.text, "Port " + std::to_string(c.port) + " is open..");
    auto& m = sys.startScreen.model();
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(m.portItem(i)->checked, i == c.port) << "COM" << i;
}

INSTANTIATE_TEST_SUITE_P(Ports, PortChoice,
                         ::testing::Values(Case{1, true, kHelionForm}, Case{2, true, ""},
                                           Case{3, true, kHelionForm}, Case{4, true, kHelionForm},
                                           Case{2, false, ""}, Case{4, false, ""}));

TEST(PortChoice, FailedOpenRemovesTheFileAndConfirmsNothing) {
    TestSystem ts;
    auto& sys = *ts.sys;
    const std::string handOff = ts.host(kHandOff);
    writeFile(handOff, kHelionForm);
    ts.ports.failOpen(4, -3);
    ts.dialogs.expectPrefix("Failure to Initialize Serial Port! Return code:-3");

    sys.portMenu.mnuCom_Click(4);

    EXPECT_FALSE(fileExists(handOff));
    EXPECT_EQ(sys.form1.Label3.text,
              "Port 4 is open..");  // set before the open, kept after its failure
    EXPECT_EQ(sys.settings.Port, 4);
    EXPECT_TRUE(sys.startScreen.model().mnuCom4.checked);

    // ... so Continue now asks for a port again.
    sys.startScreen.model().textHelion.text = "3.10";
    sys.startScreen.optnHelion_Click();
    ts.dialogs.expectPrefix("You have not selected a serial port.");
    sys.startScreen.cmdContinue_Click();
    EXPECT_TRUE(ts.process.ran.empty());
}

TEST(PortChoice, ChoiceReopensAnOpenPort) {
    TestSystem ts;
    auto& sys = *ts.sys;
    std::filesystem::create_directories(std::filesystem::path(ts.host(kHandOff)).parent_path());
    sys.settings.Port = 3;
    sys.connection.OpenDirectPort();
    ts.dialogs.expect(confirmationFor(3));
    sys.portMenu.mnuCom_Click(3);
    EXPECT_EQ(ts.ports.openCount(3), 2);
    EXPECT_TRUE(ts.ports.isOpen(3));
}

// With no program folder the file cannot be made: the user is told, the
// port still opens, and no confirmation claims a choice that was not kept.
TEST(PortChoice, HandOffThatCannotBeCreatedIsTold) {
    TestSystem ts;
    auto& sys = *ts.sys;
    ts.dialogs.expectPrefix(
        "The port choice could not be recorded: comchk.txt could not be created (");
    sys.portMenu.mnuCom_Click(1);
    EXPECT_TRUE(ts.ports.isOpen(1));
    EXPECT_EQ(ts.dialogs.shown().size(), 1u);
    EXPECT_EQ(ts.dialogs.shown()[0].icon, ui::Icon::Critical);
}

}  // namespace
}  // namespace nvx::test
