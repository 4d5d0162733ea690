// Opening and closing the link: the calls in their order on the in-memory
// port, the status label and the refusals.
#include <gtest/gtest.h>

#include "support/TestSystem.h"

using nvx::test::TestSystem;

namespace {
const char* kHandOff = "C:\\Program Files\\Norvane\\NVX\\comchk.txt";
}

TEST(OpenDirectPort, OpensWithTheSettingsAndHandsTheKermitParametersOver) {
    // The settings arrive as the text of an ini file, and Form1_Load has to read them before
    // ConnectLink can open port 3 with them. Dialogs are taken leniently only around the load, so
    // the connection itself runs under the strict rule.
    TestSystem t(
        "[Communications]\r\nPort=COM3\r\nSpeed=128000\r\nParity=even\r\nDataBits=7\r\nStopBits="
        "2\r\n"
        "FlowControl=software\r\nK_PacketLength=94\r\nK_Windows=4\r\nK_Checksum=3\r\n");
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    t.dialogs.setLenient(false);
    t.sys->connection.ConnectLink();
    ASSERT_TRUE(t.ports.isOpen(3));
    const auto* line = t.ports.settings(3);
    EXPECT_EQ(line->speed, 128000);  // handed over as -221
    EXPECT_EQ(line->parity, 3);
    EXPECT_EQ(line->dataBits, 7);
    EXPECT_EQ(line->stopBits, 2);
    EXPECT_EQ(t.ports.flowOf(3), 1);
    EXPECT_EQ(t.serial.writeTimeout(3), 5000);
    std::vector<std::string> ops;
    for (const auto& c : t.kermit.calls) ops.push_back(c.op + "=" + c.arg);
    // The whole list is compared, so a missing, additional or reordered call fails. K_Windows=4
    // arrives as Winsize=4 and K_Checksum=3 as Chktype=3.
    EXPECT_EQ(ops, (std::vector<std::string>{"Image=1", "Quote=0", "Winsize=4", "Longsize=0",
                                             "Chktype=3"}));
    EXPECT_TRUE(t.sys->form1.Exchange.enabled);
    EXPECT_TRUE(t.sys->form1.ksend.enabled);
    EXPECT_EQ(t.sys->form1.Label3.text, "Comm Port Closed");  // only the buttons set the label

    // Opening again closes first: the port is reopened, not refused.
    t.sys->connection.ConnectLink();
    EXPECT_EQ(t.ports.openCount(3), 2);
    // Of the speeds tried here, 128000 and 256000 travel as negative codes, while 115200 passes
    // through unchanged.
    EXPECT_EQ(nvx::link::Connection::speedCode(128000), -221);
    EXPECT_EQ(nvx::link::Connection::speedCode(256000), -217);
    EXPECT_EQ(nvx::link::Connection::speedCode(115200), 115200);
}

TEST(OpenDirectPort, AFailedOpenReportsTheCodeAndRemovesTheHandOffFile) {
    // Both passes must end with no file on disk, so a hand-off file that was never there must not
    // disturb the failure path.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "hand-off file present" : "no hand-off file");
        TestSystem t("[Communications]\r\nPort=COM1\r\n");
        t.dialogs.setLenient(true);
        t.sys->lifecycle.Form1_Load();
        t.dialogs.setLenient(false);
        if (present) nvx::test::writeFile(t.host(kHandOff), "");
        // Armed after the load and before the click, so it is the button's own open that fails.
        // Busy is the code that appears as -5 in the message.
        t.ports.failOpen(1, nvx::platform::OpenCode::Busy);
        t.dialogs.expectPrefix("Failure to Initialize Serial Port! Return code:-5");
        t.sys->connection.Command1_Click();
        EXPECT_FALSE(nvx::test::fileExists(t.host(kHandOff)));
        EXPECT_FALSE(t.sys->form1.Exchange.enabled);
        EXPECT_EQ(t.sys->form1.Label3.text,
                  "Port 1 is open..");  // the label follows Port, not the result
    }
}

TEST(PortButtons, LabelTextsAndMessages) {
    struct Case {
        int port;
        int tapi;
        const char* expectedLabel;
    };
    // Ports 5 and 9 do open, yet the label keeps its starting text. With telephony on, port 1
    // stays closed, yet the label says open.
    const Case cases[] = {
        {1, 0, "Port 1 is open.."}, {4, 0, "Port 4 is open.."}, {5, 0, "Comm Port Closed"},
        {9, 0, "Comm Port Closed"}, {1, 1, "Port 1 is open.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + (c.tapi ? " telephony" : ""));
        TestSystem t;
        t.sys->settings.Port = c.port;
        t.sys->settings.TAPI_SELECT = static_cast<int16_t>(c.tapi);
        if (c.tapi)
            t.dialogs.expect(
                "You can not select a NULL MODEM Connection in TAPI Mode - Select another "
                "configuration from "
                "Settings Menu");
        t.sys->connection.Command1_Click();
        EXPECT_EQ(t.sys->form1.Label3.text, c.expectedLabel);
        EXPECT_EQ(t.ports.isOpen(c.port), !c.tapi);
    }

    TestSystem t;
    t.sys->settings.Port = 2;
    t.sys->connection.ConnectLink();
    // Started by hand, so that finding it stopped below shows that Command3_Click did it.
    t.sys->timers.Timer5.start();
    t.dialogs.expect("Serial Port is Now CLOSED");
    t.sys->connection.Command3_Click();
    EXPECT_EQ(t.sys->form1.Label3.text, "Port 2 is closed");
    EXPECT_FALSE(t.sys->timers.Timer5.enabled());
    EXPECT_FALSE(t.ports.isOpen(2));
    EXPECT_FALSE(t.sys->form1.ksend.enabled);

    t.sys->connection.ConnectLink();
    t.sys->connection.Command11_Click();  // no message
    EXPECT_EQ(t.sys->form1.Label3.text, "Port 2 is closed");
    // The sign takes the place of the space before the number: 2 gives "Port 2", -3 gives
    // "Port-3". This also shows that Command11_Click writes the label, which already read "Port 2
    // is closed" before the previous click.
    t.sys->settings.Port = -3;
    t.sys->connection.Command11_Click();
    EXPECT_EQ(t.sys->form1.Label3.text, "Port-3 is closed");
}
