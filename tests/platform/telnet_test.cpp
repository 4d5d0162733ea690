// The telnet layer of a terminal server's serial port and the addresses
// of network ports: bytes in, the line's data, our answers and the
// server's reports out.
#include "platform/Telnet.h"

#include <gtest/gtest.h>

#include "platform/NetPort.h"

namespace nvx::platform {
namespace {

using namespace telnet;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

struct Fed {
    std::string data, reply;
};

Fed feed(TelnetCodec& codec, const std::string& in) {
    Fed out;
    codec.feed(in.data(), in.size(), out.data, out.reply);
    return out;
}

std::string all256() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + bytes({255, 255, 0, 255});
}

TEST(TelnetCodec, DataSurvivesEscapingAndAnySplit) {
    const std::string data = all256();
    const std::string wire = TelnetCodec::escape(data);
    EXPECT_EQ(wire.size(), data.size() + 4);  // every 255 doubled
    // Cut the stream at every point (between the two bytes of a doubled
    // IAC too): the line's bytes come out the same.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        TelnetCodec codec;
        const Fed a = feed(codec, wire.substr(0, cut));
        const Fed b = feed(codec, wire.substr(cut));
        ASSERT_EQ(a.data + b.data, data) << "cut at " << cut;
        EXPECT_EQ(a.reply + b.reply, "");
    }
}

TEST(TelnetCodec, OptionsAreAgreedOnceAndTheRestRefusedOnce) {
    TelnetCodec codec;
    const std::string offers = codec.start(true);
    EXPECT_EQ(offers, bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    const struct {
        std::string in, reply;
    } rows[] = {
        // Answers to our own offers are not answered again.
        {bytes({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3}), ""},
        // Echo and a terminal type: refused, once each.
        {bytes({255, 251, 1}), bytes({255, 254, 1})},
        {bytes({255, 251, 1}), ""},
        {bytes({255, 253, 24}), bytes({255, 252, 24})},
        {bytes({255, 253, 24}), ""},
        // The server does not send com port commands to us.
        {bytes({255, 251, 44}), bytes({255, 254, 44})},
        // A go-ahead and a no-operation carry nothing.
        {bytes({'a', 255, 249, 'b', 255, 241, 'c'}), ""},
    };
    for (const auto& r : rows) EXPECT_EQ(feed(codec, r.in).reply, r.reply);
    EXPECT_FALSE(codec.comPortAccepted());
    feed(codec, bytes({255, 253, 44}));
    EXPECT_TRUE(codec.comPortAccepted());
    EXPECT_FALSE(codec.comPortRefused());
    // Binary mode dropped by the server and asked for again later.
    EXPECT_EQ(feed(codec, bytes({255, 252, 0})).reply, bytes({255, 254, 0}));
    EXPECT_EQ(feed(codec, bytes({255, 251, 0})).reply, bytes({255, 253, 0}));

    TelnetCodec plain;
    plain.start(true);
    EXPECT_EQ(feed(plain, bytes({255, 254, 44})).reply, "");
    EXPECT_TRUE(plain.comPortRefused());
}

TEST(TelnetCodec, ServerReportsAndAnswers) {
    TelnetCodec codec;
    codec.start(true);
    // Speed 65535 has two 255 bytes, doubled in the subnegotiation.
    const std::string in = bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}) + "x" +
                           bytes({255, 250, 44, 106, 0x60, 255, 240}) +
                           bytes({255, 250, 44, 107, 0xb0, 255, 240}) +
                           bytes({255, 250, 44, 105, 3, 255, 240}) + "y";
    // Split anywhere: the same answers.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        TelnetCodec c;
        const Fed a = feed(c, in.substr(0, cut));
        const Fed b = feed(c, in.substr(cut));
        EXPECT_EQ(a.data + b.data, "xy");
        const auto answers = c.takeAnswers();
        ASSERT_EQ(answers.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(answers[0].command, comport::kSetBaudRate);
        EXPECT_EQ(answers[0].value, bytes({0, 0, 255, 255}));
        EXPECT_EQ(answers[1].command, comport::kSetControl);
        EXPECT_EQ(answers[1].value, bytes({3}));
        EXPECT_EQ(c.lineState(), 0x60);
        EXPECT_EQ(c.modemState(), 0xb0);
        EXPECT_TRUE(c.takeAnswers().empty());
    }
}

TEST(TelnetCodec, HostileStreamsAreBounded) {
    // A subnegotiation that never ends.
    TelnetCodec endless;
    const std::string sb = bytes({255, 250, 44, 101}) + std::string(kMaxSubnegotiation * 4, 'z');
    Fed f = feed(endless, sb + "data");
    EXPECT_NE(endless.failure().find("longer than"), std::string::npos);
    EXPECT_EQ(f.data, "");
    f = feed(endless, "more");
    EXPECT_EQ(f.data, "");  // nothing is taken once it has failed
    // Nor when it is made of doubled IACs.
    TelnetCodec doubled;
    std::string iacs = bytes({255, 250, 44, 101});
    for (size_t i = 0; i < kMaxSubnegotiation * 2; ++i) iacs += bytes({255, 255});
    feed(doubled, iacs);
    EXPECT_FALSE(doubled.failure().empty());

    // A subnegotiation cut short by a command: the command counts, the
    // cut one is dropped, the data after it comes through.
    TelnetCodec cut;
    f = feed(cut, bytes({255, 250, 44, 101, 1, 255, 251, 1}) + "ok");
    EXPECT_EQ(f.data, "ok");
    EXPECT_EQ(f.reply, bytes({255, 254, 1}));
    EXPECT_TRUE(cut.takeAnswers().empty());
    EXPECT_TRUE(cut.failure().empty());

    // A flood of answers nobody asked for is not kept without end.
    TelnetCodec flood;
    std::string many;
    for (int i = 0; i < 10000; ++i) many += bytes({255, 250, 44, 102, 8, 255, 240});
    feed(flood, many);
    EXPECT_LE(flood.takeAnswers().size(), 64u);
}

TEST(TelnetCodec, LineCommandsSpellTheSettings) {
    LineSettings line;
    line.speed = 19200;
    line.dataBits = 7;
    line.parity = 3;
    line.stopBits = 2;
    line.flow = 0;
    EXPECT_EQ(TelnetCodec::lineCommands(line),
              bytes({255, 250, 44,  1,   0,   0,   0x4b, 0,  255, 240, 255, 250, 44,
                     2,   7,   255, 240, 255, 250, 44,   3,  3,   255, 240, 255, 250,
                     44,  4,   2,   255, 240, 255, 250,  44, 5,   3,   255, 240}));
    EXPECT_EQ(TelnetCodec::flowValue(1), comport::kFlowXonXoff);
    EXPECT_EQ(TelnetCodec::flowValue(2), comport::kFlowNone);
}

TEST(NetAddress, ParsedOrRefusedWithTheForm) {
    const struct {
        const char* text;
        bool ok;
        NetAddress::Kind kind;
        const char* host;
        int port;
    } rows[] = {
        {"rfc2217://lab-host:2000", true, NetAddress::Kind::Rfc2217, "lab-host", 2000},
        {"RFC2217://10.0.0.7:7000", true, NetAddress::Kind::Rfc2217, "10.0.0.7", 7000},
        {"socket://localhost:65535", true, NetAddress::Kind::Raw, "localhost", 65535},
        {"socket://[::1]:2001", true, NetAddress::Kind::Raw, "::1", 2001},
        {"rfc2217://lab-host", false, {}, "", 0},
        {"rfc2217://lab-host:0", false, {}, "", 0},
        {"rfc2217://lab-host:65536", false, {}, "", 0},
        {"rfc2217://lab-host:20x0", false, {}, "", 0},
        {"rfc2217://:2000", false, {}, "", 0},
        {"socket://lab host:2000", false, {}, "", 0},
        {"socket://a;rm -rf:2000", false, {}, "", 0},
        {"socket://[::1]2001", false, {}, "", 0},
        {"socket://[nothex]:2001", false, {}, "", 0},
        {"/dev/ttyS0", false, {}, "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto a = parseNetAddress(r.text);
        ASSERT_EQ(a.ok(), r.ok) << a.error();
        if (!r.ok) {
            EXPECT_NE(a.error().find(r.text), std::string::npos) << a.error();
            continue;
        }
        EXPECT_EQ(a->kind, r.kind);
        EXPECT_EQ(a->host, r.host);
        EXPECT_EQ(a->port, r.port);
        EXPECT_EQ(parseNetAddress(a->text())->text(), a->text());
    }
    EXPECT_TRUE(isNetAddress("socket://x:1"));
    EXPECT_FALSE(isNetAddress("/dev/ttyUSB0"));
    // A bare host:port is pointed at the two forms; a path is not.
    EXPECT_NE(netAddressHint("lab-host:2000").find("rfc2217://lab-host:2000"), std::string::npos);
    EXPECT_EQ(netAddressHint("/dev/ttyS0"), "");
    EXPECT_EQ(netAddressHint("COM5"), "");
}

}  // namespace
}  // namespace nvx::platform
