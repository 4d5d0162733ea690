// Network ports against a real terminal server: ser2net 4 (its YAML
// configuration written here, on a free loopback port, stopped by its PID)
// in front of a pseudo-terminal. The line settings reach the line through
// the telnet port, every byte value passes both ways, the updater updates
// the simulated cycler through both kinds of port, and a server that is
// killed, refuses or misbehaves ends the session with a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/CyclerState.h"
#include "kermit_peers.h"
#include "platform/NetPort.h"
#include "platform/NetSocket.h"
#include "platform/Serial.h"
#include "platform/SystemPorts.h"
#include "platform/Telnet.h"
#include "sim/Packages.h"
#include "support/RealTimeLoop.h"
#include "support/SimProcess.h"

using namespace nvx::test;
namespace p = nvx::platform;

namespace {

// Connects our serial library, transfer tool and updater over TCP to servers on the loopback
// address. In the fixture tests data runs from our side through a ser2net child process to a
// pseudo-terminal, whose far end is the test itself, a file transfer program or the simulated
// cycler. That device has to exist before ser2net is started, and ser2net has to be listening
// before anything connects. The last test replaces ser2net with a thread that plays faulty
// servers, and checks the error code and message that reach the caller.
const std::string kTransfer = std::string(NVX_BINARY_DIR) + "/nvx-transfer";
const std::string kUpdater = std::string(NVX_BINARY_DIR) + "/nvx-updater";

bool haveProgram(const char* name) {
    // The shell's "command -v" exits with 0 only for a command it can find. The name goes into the
    // shell line unquoted, so it has to be a plain program name.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Binding to port 0 makes the kernel choose a port. The listener closes on return, so the caller
// can bind the number, but nothing reserves it any longer. Returns 0 if no listener could be made.
int freePort() {
    std::string error;
    auto l = p::listenTcp("127.0.0.1", 0, &error);
    return l ? l->port() : 0;
}

// Whether something listens on the loopback port (from the kernel's table,
// without connecting: a connection would open the server's device).
bool listening(int port) {
    // The table writes ports as four upper-case hex digits, so 8080 is looked up as ":1F90
    // 00000000:0000 0A": the local port, an empty remote address and port, and 0A, the state for
    // listening. It covers IPv4 sockets only, which is enough for 127.0.0.1.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    while (std::getline(in, line))
        if (line.find(std::string(":") + hex + " 00000000:0000 0A") != std::string::npos)
            return true;
    return false;
}

// ser2net serving one device on a free loopback port.
class Ser2net {
public:
    // Writes the configuration, starts the server and returns once it listens or about 5 seconds
    // have passed. It reports no failure itself, so callers have to check ok() before they use the
    // address.
    Ser2net(const std::string& dir, const std::string& device, bool telnet) : m_telnet(telnet) {
        m_port = freePort();
        const std::string config = dir + "/ser2net.yaml";
        // With `telnet` the accepter speaks RFC 2217 and a client can change the line settings;
        // plain tcp carries only data and leaves the line at 9600n81. With kickolduser a new
        // connection takes over from an old one, rather than being turned away.
        writeFile(config,
                  "connection: &line\n"
                  "  accepter: " +
                      std::string(telnet ? "telnet(rfc2217),tcp" : "tcp") + ",127.0.0.1," +
                      std::to_string(m_port) +
                      "\n"
                      "  connector: serialdev," +
                      device +
                      ",9600n81,local\n"
                      "  options:\n"
                      "    kickolduser: true\n");
        // -n keeps ser2net in the foreground. If it detached, it would leave the process group
        // that PeerProcess signals and could outlive the test.
        m_process = std::make_unique<PeerProcess>(
            std::vector<std::string>{"ser2net", "-n", "-u", "-c", config, "-P",
                                     dir + "/ser2net.pid"},
            dir, "/dev/null", 300);
        for (int i = 0; i < 250 && !listening(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Looks at the table again, so it also notices a server that has ended since the constructor
    // returned.
    bool ok() const { return m_port > 0 && listening(m_port); }
    // The scheme has to match the accepter in the configuration: rfc2217 for telnet, socket for
    // plain tcp.
    std::string address() const {
        return std::string(m_telnet ? "rfc2217" : "socket") +
               "://127.0.0.1:" + std::to_string(m_port);
    }
    // SIGKILL cannot be caught, so `timeout` could not pass it on; it reaches ser2net because
    // signal() addresses the whole process group.
    void kill() { m_process->signal(SIGKILL); }

private:
    bool m_telnet;
    int m_port = 0;
    std::unique_ptr<PeerProcess> m_process;
};

// As 7 is odd, each full block of 256 holds every byte value once; the i / 256 term shifts each
// block by one, so that blocks differ. The first block runs 0, 7, 14 and reaches 0xFF at i = 73
// (511 & 0xff). Only n of at least 256 covers every value.
std::string all256(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

// An lrzsz or gkermit peer on a pseudo-terminal made by socat (its link
// `device`), as a cycler's far end would be.
std::unique_ptr<PeerProcess> peerOn(const std::string& device, const std::string& folder,
                                    const std::string& command) {
    // The program runs inside `folder`, but socat starts in its parent, which is therefore where
    // peer.log is written. The inner limit of 60 seconds ends the program before the outer 70 ends
    // socat. Folder and command become shell text without quoting.
    auto peer = std::make_unique<PeerProcess>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + device,
                                 "SYSTEM:cd " + folder + " && exec timeout 60 " + command},
        folder + "/..", "/dev/null", 70);
    // Callers resolve the link with fs::canonical(), which throws if it does not exist yet.
    for (int i = 0; i < 250 && !fs::exists(device); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return peer;
}

// Runs the tool to its end and returns its exit code. The wait of 95 seconds outlasts the
// 90-second limit and the 2 seconds before the forced kill, so a hung tool shows up as an exit
// code from `timeout` and not as -1.
int runTransfer(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> all = {kTransfer};
    all.insert(all.end(), args.begin(), args.end());
    PeerProcess tool(all, cwd, "/dev/null", 90);
    return tool.wait(95000);
}

}  // namespace

class NetworkPort : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from this SetUp() only, so a derived fixture has to ask IsSkipped()
        // before it goes on.
        if (!haveProgram("ser2net")) GTEST_SKIP() << "ser2net is not installed";
    }
};

TEST_F(NetworkPort, LineSettingsReachTheLineAndEveryByteValuePasses) {
    int master = -1, slave = -1;
    char name[128];
    // The test keeps the master side and plays the device on the line, while `name` is the slave's
    // path that ser2net is given.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);  // the server opens it
    Scratch s;
    Ser2net server(s.dir, name, true);
    ASSERT_TRUE(server.ok());
    RealTimeLoop loop;
    // The callback gives the same address for any port number, so the 3 used below is only a
    // handle.
    auto backend = p::makeSystemPortBackend([&](int) { return server.address(); });
    p::SerialLibrary serial(*backend, loop);

    // A pseudo-terminal keeps 8 data bits and no parity whatever it is
    // told; its speed and stop bits show what the server set.
    const struct {
        int speed, dataBits, parity, stopBits;
        speed_t code;
        bool twoStops;
    } rows[] = {
        {19200, 8, 1, 1, B19200, false},
        {57600, 7, 3, 2, B57600, true},
        {115200, 8, 1, 1, B115200, false},
    };
    // Sixteen blocks of 256, so 0xFF, which telnet reserves as IAC, occurs sixteen times.
    const std::string data = all256(4096);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        const p::PortResult opened =
            serial.open(3, r.speed, r.dataBits, r.parity, r.stopBits, 65536);
        ASSERT_TRUE(opened) << opened.message;
        termios t{};
        // On Linux, asking the master side returns the settings of the slave, which are the ones
        // the server changed.
        ASSERT_EQ(tcgetattr(master, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), r.code);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.twoStops);
        // Seven data bits cannot carry every byte value, so that row checks the settings alone.
        if (r.dataBits == 8) {
            // Out through the server: IAC doubled on the way, single on the line.
            ASSERT_TRUE(serial.send(3, data));
            std::string got;
            // The bytes may arrive in several pieces, so reading goes on until all are there or
            // 100 rounds are used up.
            for (int i = 0; i < 100 && got.size() < data.size(); ++i) got += readFor(master, 50);
            EXPECT_EQ(got, data);
            // And back.
            ASSERT_EQ(::write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
            std::string back;
            for (int i = 0; i < 100 && back.size() < data.size(); ++i)
                back += serial.receiveBuffer(3)->take(data.size(), 50);
            EXPECT_EQ(back, data);
        }
        // Each row opens the port afresh, so the settings are negotiated over a new connection
        // every time.
        serial.ComClose(3);
    }
    ::close(master);
}

TEST_F(NetworkPort, TransfersThroughTheTelnetPortAreBitExactBothWays) {
    if (!haveProgram("rz") || !haveProgram("gkermit")) GTEST_SKIP() << "lrzsz or gkermit missing";
    // `peer` is the program at the far end and always does the opposite of `weSend`: rz receives
    // what we send, and sz sends what we receive.
    const struct {
        std::string protocol, peer;
        bool weSend;
    } rows[] = {
        {"zmodem", "rz -b -y", true},
        {"zmodem", "sz -b f.bin", false},
        {"kermit", "gkermit -q -r -i", true},
        {"kermit", "gkermit -q -i -P -s f.bin", false},
    };
    unsigned seed = 3;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.protocol + (r.weSend ? " send" : " receive"));
        Scratch s;
        // The first part makes sure that every byte value crosses the telnet layer, 0xFF among
        // them; the random part differs from row to row.
        const std::string data = all256(8192) + randomData(12000, seed++);
        writeFile((r.weSend ? s.ours() : s.peer()) + "/f.bin", data);
        const std::string device = s.dir + "/LINE";
        // The peer has to come first: it makes the pseudo-terminal, and the server is then given
        // the real device behind the link.
        auto peer = peerOn(device, s.peer(), r.peer);
        Ser2net server(s.dir, fs::canonical(device).string(), true);
        ASSERT_TRUE(server.ok());
        const int code =
            r.weSend ? runTransfer({"send", "--protocol", r.protocol, "--device", server.address(),
                                    "--speed", "115200", s.ours() + "/f.bin"},
                                   s.dir)
                     : runTransfer({"receive", "--protocol", r.protocol, "--device",
                                    server.address(), "--speed", "115200", "--dir", s.ours()},
                                   s.dir);
        // The peer, the server and the tool all run from s.dir and append to the same peer.log, so
        // the failure text shows the output of all three.
        EXPECT_EQ(code, 0) << readFile(s.dir + "/peer.log");
        EXPECT_EQ(digest(readFile((r.weSend ? s.peer() : s.ours()) + "/f.bin")), digest(data));
    }
}

TEST_F(NetworkPort, AServerKilledMidTransferIsALostLine) {
    if (!haveProgram("rz")) GTEST_SKIP() << "lrzsz missing";
    for (bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "socket");
        Scratch s;
        writeFile(s.ours() + "/f.bin", randomData(400'000, 9));
        const std::string device = s.dir + "/LINE";
        auto peer = peerOn(device, s.peer(), "rz -b -y");
        Ser2net server(s.dir, fs::canonical(device).string(), telnet);
        ASSERT_TRUE(server.ok());
        // Started directly and not through runTransfer(), which would return only after the tool
        // has ended, too late to kill the server.
        PeerProcess tool({kTransfer, "send", "--protocol", "zmodem", "--device", server.address(),
                          "--speed", "115200", s.ours() + "/f.bin"},
                         s.dir, "/dev/null", 90);
        // The kill has to land while the file is still on its way; a transfer already finished by
        // then would not exit with 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        server.kill();
        EXPECT_EQ(tool.wait(30000), 1);
        // PeerProcess sends both output streams to peer.log when the device is /dev/null, so the
        // tool's message is found there.
        EXPECT_NE(readFile(s.dir + "/peer.log").find("line lost"), std::string::npos)
            << readFile(s.dir + "/peer.log");
    }
}

// Closing a network port drops DTR and ends the connection; the server
// lets go of the line, which hangs up a modem on it (the simulated modem
// takes the line being let go as DTR dropping).
TEST_F(NetworkPort, ClosingThePortHangsUpTheModemBehindTheServer) {
    SimProcess modem({"--model", "helion", "--modem"});
    ASSERT_FALSE(modem.device().empty());
    Scratch s;
    Ser2net server(s.dir, modem.device(), true);
    ASSERT_TRUE(server.ok());
    RealTimeLoop loop;
    auto backend = p::makeSystemPortBackend([&](int) { return server.address(); });
    p::SerialLibrary serial(*backend, loop);
    // Collects input until `text` shows up or 100 rounds have passed. It returns whatever came
    // either way, so callers have to search the result themselves.
    auto until = [&](const std::string& text) {
        std::string got;
        for (int i = 0; i < 100 && got.find(text) == std::string::npos; ++i)
            got += serial.receiveBuffer(5)->take(4096, 50);
        return got;
    };

    ASSERT_TRUE(serial.open(5, 9600, 8, 1, 1, 4096));
    ASSERT_TRUE(serial.send(5, "ATDT5550100\r"));
    EXPECT_NE(until("CONNECT").find("CONNECT"), std::string::npos);
    // Online: an AT command is the cycler's, not the modem's.
    ASSERT_TRUE(serial.send(5, "AT\r"));
    // A pass means that the text never came, so this call uses up all its rounds.
    EXPECT_EQ(until("OK\r").find("OK\r"), std::string::npos);
    serial.ComClose(5);

    ASSERT_TRUE(serial.open(5, 9600, 8, 1, 1, 4096));
    std::string answer;
    // The modem may still be on its way back to command mode when the port is opened again, so the
    // command is repeated until it is answered.
    for (int i = 0; i < 20 && answer.find("OK") == std::string::npos; ++i) {
        ASSERT_TRUE(serial.send(5, "AT\r"));
        answer += until("OK");
    }
    EXPECT_NE(answer.find("OK"), std::string::npos) << answer;
    serial.ComClose(5);
}

// Runs the update once per kind of port; the bool parameter is Ser2net's `telnet` argument.
class NetworkUpdate : public NetworkPort, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        NetworkPort::SetUp();
        // Without this the folders and packages would be prepared even though the base class has
        // already skipped the test.
        if (IsSkipped()) return;
        // Child processes inherit the environment, so these have to be set before the updater is
        // started. They keep its files inside this test's own folder.
        setenv("NVX_CONFIG_DIR", dir.file("config").c_str(), 1);
        setenv("NVX_DRIVE_C", dir.file("drive_c").c_str(), 1);
        setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        std::filesystem::create_directories(dir.file("config"));
        packages.records = 2;
        nvx::sim::writePackages(programFolder(), packages);
    }
    // Used both to write the packages and to find the files that the cycler's state is compared
    // with, so the two cannot drift apart.
    std::string programFolder() const { return dir.file("drive_c/Program Files/Norvane/NVX"); }
    TempDir dir;
    nvx::sim::PackageOptions packages;
};

TEST_P(NetworkUpdate, TheUpdaterUpdatesTheCyclerThroughTheServer) {
    const std::string stateFile = dir.file("helion.state");
    SimProcess cycler({"--model", "helion", "--state", stateFile});
    ASSERT_FALSE(cycler.device().empty());
    Ser2net server(dir.file(""), cycler.device(), GetParam());
    ASSERT_TRUE(server.ok());
    PeerProcess updater({kUpdater, "--device", server.address(), "--model", "helion", "--yes"},
                        dir.file(""), "/dev/null", 280);
    // The limits are nested: the updater is ended after 280 seconds, this wait lasts 285 and the
    // server's own limit is 300, so a slow update is not cut off by its server.
    EXPECT_EQ(updater.wait(285000), 0) << readFile(dir.file("peer.log"));
    // The simulator is stopped before its state file is read, so the check does not race a cycler
    // that is still running.
    cycler.stop();
    expectCyclerUpdated(stateFile, nvx::sim::Model::Helion,
                        programFolder() + "/dload/nvupgrade/nv-helion");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NetworkUpdate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "rfc2217" : "socket"; });

// Servers that are not what they claim, played here over loopback.
TEST(NetworkPortFaults, MisbehavingServersEndWithAMessage) {
    using namespace p::telnet;
    // RFC 2217 servers answer a client's command with its code plus 100, so 101 answers the speed,
    // 102 the data size, 103 the parity, 104 the stop size and 105 the control command.
    auto sb = [](int code, std::string value) {
        return TelnetCodec::comPortCommand(static_cast<uint8_t>(code), value);
    };
    // Accepts 8 data bits, no parity and 1 stop bit as asked, with the speed left to the caller.
    // As the test opens at 9600, answers(115200) plays a server that chose another speed.
    auto answers = [&](int bps) {
        return sb(101, TelnetCodec::speedValue(bps)) + sb(102, "\x08") + sb(103, "\x01") +
               sb(104, "\x01") + sb(105, "\x01");
    };
    // The telnet reply by which a server declines the com-port option altogether.
    const std::string refuse = {char(kIac), char(kDont), char(kComPort)};
    // Rows that fail to open are checked against openText; rows with PortError::None open well and
    // are checked against lostText. The other text stays empty and unused.
    const struct {
        const char* name;
        std::string greeting;  // sent once the client has spoken
        std::string later;     // sent after the open
        bool closes;           // then the server hangs up
        p::PortError openError;
        const char* openText;
        const char* lostText;
        std::string data = {};  // the line's bytes that must come through first
    } rows[] = {
        {"plain telnet port", refuse, "", false, p::PortError::BadSettings, "is not an RFC 2217",
         ""},
        {"never answers", "", "", false, p::PortError::TimedOut, "did not answer", ""},
        {"other speed", answers(115200), "", false, p::PortError::BadSettings,
         "refused the speed 9600", ""},
        {"endless subnegotiation", answers(9600),
         std::string{char(kIac), char(kSb), char(kComPort), char(106)} + std::string(5000, 'z'),
         false, p::PortError::None, "", "longer than"},
        {"closes", answers(9600), "", true, p::PortError::None, "", "ended"},
        {"data among the answers", "early" + answers(9600), "", true, p::PortError::None, "",
         "ended", "early"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string error;
        auto listener = p::listenTcp("127.0.0.1", 0, &error);
        ASSERT_TRUE(listener) << error;
        const std::string address = "rfc2217://127.0.0.1:" + std::to_string(listener->port());
        // These pace the server thread: it holds back `later` or the hang-up until `opened` is
        // set, and keeps the connection up until `done`.
        std::atomic<bool> opened{false}, done{false};
        // The server needs a thread of its own, because open() below waits for the answers that it
        // sends.
        std::thread server([&] {
            auto c = listener->accept(5000);
            if (!c) return;
            char buf[4096];
            std::string why;
            // Waits for the client's first bytes, so the greeting comes as a reply and not ahead
            // of the negotiation.
            while (c->receive(buf, sizeof buf, 200, &why) == 0) {
            }
            c->send(r.greeting.data(), r.greeting.size(), 1000, &why);
            while (!opened && !done) c->receive(buf, sizeof buf, 50, &why);
            if (r.closes) {
                c.reset();
                return;
            }
            c->send(r.later.data(), r.later.size(), 1000, &why);
            while (!done) c->receive(buf, sizeof buf, 50, &why);
        });
        RealTimeLoop loop;
        auto backend = p::makeSystemPortBackend([&](int) { return address; });
        p::SerialLibrary serial(*backend, loop);
        const p::PortResult result = serial.open(4, 9600, 8, 1, 1, 4096);
        // Set after a failed open too, so that the server thread moves on either way.
        opened = true;
        // From here to the join only EXPECT checks are used. A failing ASSERT would return and
        // destroy a thread that is still joinable, which ends the whole program.
        EXPECT_EQ(result.error, r.openError) << result.message;
        if (!result) {
            EXPECT_NE(result.message.find(r.openText), std::string::npos) << result.message;
            EXPECT_NE(result.message.find("127.0.0.1:"), std::string::npos) << result.message;
        } else {
            std::string got;
            // Rows without data skip the loop and compare two empty strings; for "early" the bytes
            // sent ahead of the answers must come out as line data.
            for (int i = 0; i < 20 && got.size() < r.data.size(); ++i)
                got += serial.receiveBuffer(4)->take(64, 50);
            EXPECT_EQ(got, r.data);
            std::string lost;
            // The loss is noticed some time after the open, so it is polled for about 4 seconds.
            for (int i = 0; i < 200 && lost.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                lost = serial.deviceLost(4);
            }
            EXPECT_NE(lost.find(r.lostText), std::string::npos) << lost;
            serial.ComClose(4);
        }
        done = true;
        server.join();
    }

    // A server still letting go of the previous caller hangs up on the
    // next one: it is called again.
    {
        std::string error;
        auto listener = p::listenTcp("127.0.0.1", 0, &error);
        ASSERT_TRUE(listener) << error;
        std::atomic<bool> done{false};
        std::thread server([&] {
            // Takes the first call and drops it at once, before any negotiation.
            listener->accept(5000).reset();
            auto c = listener->accept(5000);
            if (!c) return;
            char buf[4096];
            std::string why;
            while (c->receive(buf, sizeof buf, 200, &why) == 0) {
            }
            const std::string a = answers(9600);
            c->send(a.data(), a.size(), 1000, &why);
            while (!done) c->receive(buf, sizeof buf, 50, &why);
        });
        RealTimeLoop loop;
        auto backend = p::makeSystemPortBackend(
            [&](int) { return "rfc2217://127.0.0.1:" + std::to_string(listener->port()); });
        p::SerialLibrary serial(*backend, loop);
        // One call to open() has to outlast the dropped connection and succeed on the second.
        const p::PortResult r = serial.open(4, 9600, 8, 1, 1, 4096);
        EXPECT_TRUE(r) << r.message;
        serial.ComClose(4);
        done = true;
        server.join();
    }

    // Nobody at the address.
    RealTimeLoop loop;
    // freePort() has already closed its listener, so a connection to this port is refused.
    const int port = freePort();
    auto backend =
        p::makeSystemPortBackend([&](int) { return "socket://127.0.0.1:" + std::to_string(port); });
    p::SerialLibrary serial(*backend, loop);
    const p::PortResult r = serial.open(4, 9600, 8, 1, 1, 4096);
    EXPECT_EQ(r.error, p::PortError::NoSuchDevice);
    EXPECT_NE(r.message.find("refused"), std::string::npos) << r.message;
}
