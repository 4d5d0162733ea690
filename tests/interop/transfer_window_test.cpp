// The Transfers menu's windows on virtual time, with the transfer running on
// an in-memory port against a peer engine of our own pumped in real time:
// files arriving whole both ways, batches, cancel and close, the defaults
// taken from CCOMM.INI, Crystal, and the ZMODEM receive that the terminal
// starts on its own. Both transfers run in threads of their own on the real
// clock, which is why these tests run with the real-time ones.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/ThreadKermitLibrary.h"
#include "platform/transfer/Protocols.h"
#include "platform/transfer/Runner.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

namespace tr = platform::transfer;
using ui::TransferItem;

// Repeatable noise: the same length and seed give the same bytes, and a length of 0 gives an empty
// string. The arithmetic wraps at 32 bits by design, and each byte is taken from the top of the
// state because the low bits of such a generator repeat after short periods.
std::string testBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A peer engine on the far end of the memory port, pumped by a thread of
// its own. Until run() its input only queues up.
class Peer : public tr::Channel {
public:
    // The callback may run on another thread than read(), so it appends under the lock and then
    // wakes the reader. It holds a pointer to this object, which is why the destructor has to
    // detach it.
    Peer(platform::MemoryPortBackend& ports, int port) : m_ports(ports), m_port(port) {
        ports.attach(port, [this](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_in += bytes;
            m_changed.notify_all();
        });
    }
    // The thread is joined first, as it uses this object's members. Then the callback is replaced
    // by an empty one, so that the port no longer calls into an object that is gone.
    ~Peer() override {
        stop();
        m_ports.attach(m_port, {});
    }
    // Call stop() before a second run(): assigning to a thread that is still joinable ends the
    // program, and the old engine would be replaced while in use. Input queued earlier is not
    // cleared, so the new engine reads it first. If the engine is missing, the ASSERT leaves only
    // this method and no thread starts.
    void run(tr::PreparedTransfer p) {
        ASSERT_TRUE(p.engine) << p.error;
        m_prepared = std::move(p);
        m_abort = m_quit = m_done = false;
        m_thread = std::thread([this] {
            tr::runTransfer(*m_prepared.engine, *this, &m_abort, {}, &m_quit);
            // Set whatever the outcome was, so done() means that the engine has returned, not that
            // it succeeded.
            m_done = true;
        });
    }
    // Sets both flags, wakes a waiting read() and joins. The joinable() check lets it be called
    // again or without any run, as happens when a test, TearDown and the destructor each call it.
    void stop() {
        m_quit = true;
        m_abort = true;
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    bool done() const { return m_done; }
    // Needs an earlier successful run(), as the pointer is not checked. The engine is kept after
    // stop(), so its result can still be read then.
    const tr::Engine& engine() const { return *m_prepared.engine; }

    // Hands over everything queued at once and leaves the queue empty. An empty string means that
    // the time ran out or that the peer is stopping. The predicate is tested before waiting, so
    // bytes that came in earlier are returned without delay.
    std::string read(int timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_in.empty() || m_quit; });
        return std::exchange(m_in, {});
    }
    // Delivers straight into the program's side of the port and always reports success, so a line
    // that fails is not something this peer can imitate.
    bool write(const std::string& bytes) override {
        m_ports.deliver(m_port, bytes);
        return true;
    }

private:
    platform::MemoryPortBackend& m_ports;
    int m_port;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_in;
    tr::PreparedTransfer m_prepared;
    std::thread m_thread;
    // Atomic because the test's thread and the transfer's thread both use them without the mutex,
    // which guards only the queue.
    std::atomic<bool> m_abort{false}, m_quit{false}, m_done{false};
};

class TransferWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys().settings.PROTOCOL_DIRECTORY = "C:\\incoming";
        sys().settings.PROTOCOL_TIMEOUT = 3;
        ASSERT_TRUE(sys().connection.OpenDirectPort());
    }
    // The program's transfer is stopped before the peer and before any member is destroyed, so no
    // thread outlives the port it works on.
    void TearDown() override {
        sys().transferWindows.transfers().stopForClose(port());
        peer.stop();
    }
    app::System& sys() { return *t.sys; }
    int port() const { return t.sys->settings.Port; }
    ui::TransferWindow& window(TransferItem item) { return sys().transferWindows.window(item); }
    std::string file(const std::string& name, const std::string& data) {
        writeFile(t.dir.file("out/" + name), data);
        return t.dir.file("out/" + name);
    }
    std::string peerFolder() const { return t.dir.file("peer"); }
    // Lets the program's timers run until `done` holds; false after 20 s of
    // real time (a hang, not a measure of speed).
    bool runUntil(const std::function<bool()>& done) {
        // Each round moves virtual time by 50 ms and real time by about 5 ms. The program's timers
        // need the first, the engines' threads the second, so a loop that only advanced the clock
        // would give the transfer no time to work.
        for (int i = 0; i < 4000; ++i) {
            t.loop.advance(50);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits for both ends, because the window can be finished while the peer is still storing its
    // file. It needs a peer that was run: done() stays false otherwise.
    bool runToEnd(ui::TransferWindow& w) {
        return runUntil([&] { return !w.running() && peer.done(); });
    }

    TestSystem t;
    // Must be declared after the system: its initialiser uses the ports, and members are destroyed
    // in reverse order, so the peer detaches while the ports still exist.
    Peer peer{t.ports, t.sys->settings.Port};
};

TEST_F(TransferWindowTest, SendWindowsDeliverEveryChosenFileWhole) {
    struct Case {
        TransferItem item;
        // How many of the two offered files the window should keep: XMODEM takes one, the batch
        // protocols both.
        int files;
        bool padded;  // XMODEM fills the last block
    };
    const Case cases[] = {
        {TransferItem::XmodemCrcSend, 1, true},
        {TransferItem::YmodemSend, 2, false},
        {TransferItem::ZmodemSend, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ui::transferItemInfo(c.item).caption);
        // Every case stores the same names, so a file left by the case before could pass for a new
        // one.
        std::filesystem::remove_all(peerFolder());
        auto& w = window(c.item);
        w.open();
        const std::string a = testBytes(40'000, 1), b = testBytes(3'000, 2);
        w.setFiles({file("fw.bin", a), file("notes.txt", b)});
        ASSERT_EQ(w.model.lstFiles.items.size(), static_cast<size_t>(c.files))
            << "only the batch protocols take several files";
        tr::TransferOptions o;
        o.receiveName = "fw.bin";
        // The window starts before the peer. Whatever it sends in between waits in the peer's
        // queue and is not lost.
        ASSERT_TRUE(w.start()) << w.model.lblStatus.text;
        peer.run(tr::prepareReceive(*w.info().protocol, peerFolder(), o));
        EXPECT_FALSE(w.model.cmdStart.enabled);
        EXPECT_TRUE(w.model.cmdCancel.enabled);
        ASSERT_TRUE(runToEnd(w));

        EXPECT_EQ(w.outcome(), tr::Outcome::Success) << w.model.lblStatus.text;
        EXPECT_EQ(w.model.lblStatus.text, "Transfer complete: " + std::to_string(c.files) +
                                              (c.files == 1 ? " file sent." : " files sent."));
        EXPECT_EQ(w.model.progress, 100);
        EXPECT_TRUE(w.model.cmdStart.enabled);
        const std::string got = readFile(peerFolder() + "/fw.bin");
        if (c.padded) {
            // Rounds up to whole blocks of 128: 40000 bytes need 313 blocks, or 40064 bytes, so
            // the last 64 must be the 0x1A filler.
            ASSERT_EQ(got.size(), (a.size() + 127) / 128 * 128);
            EXPECT_TRUE(got.substr(0, a.size()) == a);
            EXPECT_EQ(got.substr(a.size()), std::string(got.size() - a.size(), '\x1a'));
        } else {
            EXPECT_TRUE(got == a) << got.size() << " bytes";
            EXPECT_TRUE(readFile(peerFolder() + "/notes.txt") == b);
        }
        // Joins the finished thread, without which the next case could not start the peer again.
        peer.stop();
    }
}

TEST_F(TransferWindowTest, ReceiveWindowsStoreIntoTheDefaultFolder) {
    // The second file is empty on purpose: it carries no data, yet it must still be created at the
    // receiver.
    const std::string a = testBytes(30'000, 3), b = testBytes(0, 4);
    // ZMODEM: the sender names the files.
    {
        auto& w = window(TransferItem::ZmodemReceive);
        w.open();
        EXPECT_EQ(w.model.txtFolder.text, t.host("C:\\incoming"));
        ASSERT_TRUE(w.start());
        peer.run(
            tr::prepareSend(tr::Protocol::Zmodem, {file("a.bin", a), file("empty.dat", b)}, {}));
        ASSERT_TRUE(runToEnd(w));
        EXPECT_EQ(w.model.lblStatus.text, "Transfer complete: 2 files received.");
        EXPECT_TRUE(readFile(t.host("C:\\incoming\\a.bin")) == a);
        EXPECT_TRUE(fileExists(t.host("C:\\incoming\\empty.dat")));
        peer.stop();
    }
    // XMODEM: no name on the line, so the window asks for one.
    {
        auto& w = window(TransferItem::Xmodem1kReceive);
        w.open();
        EXPECT_TRUE(w.model.txtName.visible);
        EXPECT_NE(w.model.lblNote.text.find("padding"), std::string::npos);
        // A refused start leaves the window idle, so the same window can start once the name is
        // filled in.
        EXPECT_FALSE(w.start());
        EXPECT_EQ(w.model.lblStatus.text, "Enter the name to store the file under.");
        w.setReceiveName("image.s19");
        ASSERT_TRUE(w.start());
        peer.run(tr::prepareSend(tr::Protocol::Xmodem1k, {file("x", a)}, {}));
        ASSERT_TRUE(runToEnd(w));
        EXPECT_EQ(w.outcome(), tr::Outcome::Success);
        // Only the first 30000 bytes are compared, as XMODEM carries no exact length and the
        // stored file may end in padding.
        EXPECT_TRUE(readFile(t.host("C:\\incoming\\image.s19")).substr(0, a.size()) == a);
    }
}

// Folders and files named in other alphabets, as a file or folder chooser
// gives them (UTF-8), reach the disk under exactly those bytes: sent from,
// received into, and stored under a typed name.
TEST_F(TransferWindowTest, HostPathsInOtherAlphabetsAreUsedAsGiven) {
    // Accented Latin, Greek and Japanese, so the names hold letters of two and of three bytes in
    // UTF-8.
    const char* const names[] = {"Téléchargements", "Αρχεία", "ダウンロード"};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        const std::string folder = t.dir.file(name);
        const std::string data = testBytes(5'000, 7);
        writeFile(folder + "/" + name + ".bin", data);

        auto& send = window(TransferItem::ZmodemSend);
        send.open();
        send.setFiles({folder + "/" + name + ".bin"});
        std::filesystem::remove_all(peerFolder());
        ASSERT_TRUE(send.start()) << send.model.lblStatus.text;
        peer.run(tr::prepareReceive(tr::Protocol::Zmodem, peerFolder(), {}));
        ASSERT_TRUE(runToEnd(send));
        EXPECT_EQ(send.outcome(), tr::Outcome::Success) << send.model.lblStatus.text;
        EXPECT_TRUE(readFile(peerFolder() + "/" + name + ".bin") == data);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // label and allows more text after the name.
        EXPECT_EQ(send.model.lblFile.text.rfind("File: " + name + ".bin", 0), 0u)
            << send.model.lblFile.text;
        peer.stop();

        auto& receive = window(TransferItem::ZmodemReceive);
        receive.open();
        // A folder of its own, which the test does not create. The received file has the name of
        // the source, so in the same folder it could not be told apart from it.
        receive.setFolder(folder + "/in");
        ASSERT_TRUE(receive.start());
        peer.run(tr::prepareSend(tr::Protocol::Zmodem, {folder + "/" + name + ".bin"}, {}));
        ASSERT_TRUE(runToEnd(receive));
        EXPECT_EQ(receive.outcome(), tr::Outcome::Success) << receive.model.lblStatus.text;
        EXPECT_TRUE(readFile(folder + "/in/" + name + ".bin") == data);
        peer.stop();

        auto& named = window(TransferItem::XmodemCrcReceive);
        named.open();
        named.setFolder(folder);
        named.setReceiveName(name + ".s19");
        ASSERT_TRUE(named.start());
        peer.run(tr::prepareSend(tr::Protocol::XmodemCrc, {folder + "/" + name + ".bin"}, {}));
        ASSERT_TRUE(runToEnd(named));
        EXPECT_EQ(named.outcome(), tr::Outcome::Success) << named.model.lblStatus.text;
        EXPECT_TRUE(fileExists(folder + "/" + name + ".s19"));
        peer.stop();

        // Nothing was made under a transcoded spelling beside them.
        size_t entries = 0;
        // Looks only at the top level, where the one entry holding this name should be the folder
        // itself. A second one would mean that a path was built from altered bytes.
        for (const auto& e : std::filesystem::directory_iterator(t.dir.file("")))
            entries += e.path().filename().string().find(name) != std::string::npos;
        EXPECT_EQ(entries, 1u);
    }
}

TEST_F(TransferWindowTest, AsciiSendsLinesAsCommandsEndAndCapturesUntilStopped) {
    auto& w = window(TransferItem::AsciiSend);
    sys().service.transferItem_Click("ASCII Send");
    EXPECT_TRUE(w.model.screen.visible);
    EXPECT_EQ(w.model.screen.caption, "ASCII Send");
    // With 1 each line must go out ending in CR LF, with 0 in CR alone, whichever ending it had in
    // the file.
    for (int crlf : {1, 0}) {
        SCOPED_TRACE(crlf);
        sys().settings.SEND_CRLF_WITH_CR = static_cast<int16_t>(crlf);
        w.open();
        EXPECT_TRUE(w.model.txtLineDelay.visible);
        w.setFiles({file("cmds.txt", "STATUS\nRESET\r\n")});
        w.setLineDelay("soon");
        EXPECT_FALSE(w.start());
        EXPECT_EQ(w.model.lblStatus.text,
                  "Enter the pause after each line in milliseconds, from 0 to 60000.");
        w.setLineDelay("20");
        // Drops what the round before wrote, so the comparison below sees this round's bytes only.
        t.ports.clearWritten(port());
        ASSERT_TRUE(w.start());
        // runToEnd() would not do here: no peer engine runs, so its done() would never hold.
        ASSERT_TRUE(runUntil([&] { return !w.running(); }));
        EXPECT_EQ(w.outcome(), tr::Outcome::Success) << w.model.lblStatus.text;
        EXPECT_EQ(t.ports.written(port()), crlf ? "STATUS\r\nRESET\r\n" : "STATUS\rRESET\r");
    }

    auto& r = window(TransferItem::AsciiReceive);
    r.open();
    EXPECT_EQ(r.model.cmdCancel.text, "Stop capture");
    EXPECT_EQ(r.model.txtName.text, "capture.txt");
    ASSERT_TRUE(r.start());
    t.ports.deliver(port(), "T=95.0\r\n");
    // The text is 8 bytes long. Waiting for the count shows that the capture has taken it all
    // before it is stopped.
    ASSERT_TRUE(runUntil([&] { return r.model.lblBytes.text == "8 bytes"; }));
    t.loop.advance(5000);
    EXPECT_TRUE(r.running()) << "a capture has no end of its own";
    // For a capture, cancelling is the normal end: the outcome is Success and the file is kept,
    // unlike the ZMODEM cancel in the next test.
    r.cancel();
    ASSERT_TRUE(runUntil([&] { return !r.running(); }));
    EXPECT_EQ(r.outcome(), tr::Outcome::Success);
    EXPECT_EQ(r.model.lblStatus.text, "Capture saved: 8 bytes in capture.txt.");
    EXPECT_EQ(readFile(t.host("C:\\incoming\\capture.txt")), "T=95.0\r\n");
}

TEST_F(TransferWindowTest, CancelTellsThePeerAndEndsTheTransfer) {
    auto& w = window(TransferItem::ZmodemSend);
    w.open();
    w.setFiles({file("big.bin", testBytes(200'000, 5))});
    ASSERT_TRUE(w.start());
    // The peer hears nothing of it yet; the sender waits for its answer.
    t.loop.advance(500);
    w.cancel();
    EXPECT_EQ(w.model.lblStatus.text, "Cancelling...");
    // cancel() only asks for the end. The engine's thread still has to finish, so the outcome is
    // read after the window has stopped running.
    ASSERT_TRUE(runUntil([&] { return !w.running(); }));
    EXPECT_EQ(w.outcome(), tr::Outcome::Aborted);
    EXPECT_EQ(w.model.lblStatus.text, "Transfer cancelled.");
    EXPECT_TRUE(w.model.cmdStart.enabled);
    EXPECT_FALSE(w.model.cmdCancel.enabled);

    // What went out tells a receiver to stop: it gives up at once.
    peer.run(tr::prepareReceive(tr::Protocol::Zmodem, peerFolder(), {}));
    ASSERT_TRUE(runUntil([&] { return peer.done(); }));
    EXPECT_NE(peer.engine().outcome(), tr::Outcome::Success);
    EXPECT_EQ(peer.engine().stats().lastError, tr::ErrorNo::PeerError);
    EXPECT_FALSE(fileExists(peerFolder() + "/big.bin"));
}

TEST_F(TransferWindowTest, ClosingDuringATransferAsksFirst) {
    auto& w = window(TransferItem::XmodemReceive);
    w.open();
    w.setReceiveName("log.txt");
    ASSERT_TRUE(w.start());
    const std::string ask = "A transfer is in progress. Cancel it and close the window?";
    // The answer is queued before close() because the question is asked inside that call. This
    // form also fixes the buttons and the icon.
    t.dialogs.expect({ask, ui::Answer::No, ui::Buttons::YesNo, ui::Icon::Question});
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.model.screen.visible);
    EXPECT_TRUE(w.running());

    t.dialogs.expect(ask, ui::Answer::Yes);
    // The window is hidden at once while the transfer may still be ending, hence the wait before
    // the outcome is read.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.model.screen.visible);
    ASSERT_TRUE(runUntil([&] { return !w.running(); }));
    EXPECT_EQ(w.outcome(), tr::Outcome::Aborted);

    // Idle, it closes without a question.
    w.open();
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(t.dialogs.allAnswered());
}

TEST_F(TransferWindowTest, MenuItemsOpenTheirWindowsAndTurnTheWatcherOff) {
    for (const char* caption :
         {"XMODEM Send...", "XMODEM CRC Receive...", "True Ymodem Send...", "ZMODEM Receive..."}) {
        SCOPED_TRACE(caption);
        // Started again in each round, since the click turns it off and the check would otherwise
        // prove nothing after the first caption.
        sys().timers.Timer1.start();
        sys().service.transferItem_Click(caption);
        EXPECT_FALSE(sys().timers.Timer1.enabled());
        auto& w = window(*ui::transferItemByCaption(caption));
        EXPECT_TRUE(w.model.screen.visible);
        const std::string item = caption;
        // The window's title is the menu caption without its three dots: "XMODEM Send..." becomes
        // "XMODEM Send".
        EXPECT_EQ(w.model.screen.caption, item.substr(0, item.size() - 3));
    }
    // Without a port the window says what is missing.
    sys().connection.Command11_Click();
    auto& w = window(TransferItem::XmodemSend);
    // A file is chosen first, so that the closed port is the only reason left for refusing to
    // start.
    w.setFiles({file("a", "x")});
    EXPECT_FALSE(w.start());
    EXPECT_EQ(w.model.lblStatus.text, "The port is closed: open it first.");
}

TEST_F(TransferWindowTest, CrystalOffersZmodemInstead) {
    sys().service.transferItem_Click("Crystal Protocol");
    auto& c = window(TransferItem::Crystal);
    EXPECT_TRUE(c.model.screen.visible);
    EXPECT_NE(c.model.lblNote.text.find("no public description"), std::string::npos);
    EXPECT_TRUE(c.model.cmdZmodem.visible);
    EXPECT_FALSE(c.model.cmdStart.visible);
    EXPECT_FALSE(c.start());
    c.useZmodem();
    EXPECT_TRUE(window(TransferItem::ZmodemSend).model.screen.visible);
}

TEST_F(TransferWindowTest, ProtocolSettingsGiveTheFolderButNotTheTimeOut) {
    struct Case {
        const char* drive;
        const char* directory;
        std::string folder;  // empty: the Kermit receive folder
    };
    const Case cases[] = {
        {"C:\\", "C:\\", ""},
        {"C:\\", "C:\\transfer", t.host("C:\\transfer")},
        {"D:\\", "C:\\", t.host("D:\\")},
        {"D:", "\\files\\in\\", t.host("D:\\files\\in")},
        {"c", "data", t.host("C:\\data")},
    };
    auto& w = window(TransferItem::YmodemReceive);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.drive) + " + " + c.directory);
        sys().settings.PROTOCOL_DRIVE = c.drive;
        sys().settings.PROTOCOL_DIRECTORY = c.directory;
        EXPECT_EQ(w.defaultFolder(), c.folder.empty()
                                         ? platform::ThreadKermitLibrary::defaultReceiveFolder()
                                         : c.folder);
    }
    // The largest value is included because turning it into milliseconds would not fit in 32 bits.
    // For every value the option stays 0.
    for (int32_t seconds : {0, 1, 7, 2'147'483'647}) {
        sys().settings.PROTOCOL_TIMEOUT = seconds;
        EXPECT_EQ(w.options().timeoutMs, 0) << seconds << ": each engine keeps its own";
    }
    sys().settings.ZMODEM_CRASH = true;
    // The crash setting belongs to ZMODEM alone: the YMODEM window ignores it and the ZMODEM one
    // turns it into resume.
    EXPECT_FALSE(w.options().resume);
    EXPECT_TRUE(window(TransferItem::ZmodemReceive).options().resume);
}

TEST_F(TransferWindowTest, TheTerminalHandsAZmodemSendToTheReceiveWindow) {
    sys().settings.ZMODEM_RECEIVE_DETECT = true;
    sys().form1.screen.visible = true;
    sys().timers.Timer1.start();
    const std::string data = testBytes(50'000, 6);
    tr::TransferOptions slow;
    slow.timeoutMs = 60'000;  // a lost opening header would stall, not be asked for again
    // Here the peer goes first, the other way round from the tests above, because its opening
    // bytes are what must make the terminal start the window.
    peer.run(tr::prepareSend(tr::Protocol::Zmodem, {file("trace.log", data)}, slow));
    auto& w = window(TransferItem::ZmodemReceive);
    // Nothing in the test opens or starts this window. Advancing the clock lets the watcher's
    // timer run, notice the sender and do both.
    ASSERT_TRUE(runUntil([&] { return w.running(); }));
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_TRUE(w.model.screen.visible);
    ASSERT_TRUE(runToEnd(w));
    EXPECT_EQ(w.outcome(), tr::Outcome::Success) << w.model.lblStatus.text;
    EXPECT_TRUE(readFile(t.host("C:\\incoming\\trace.log")) == data);
    // No errors at the sender means that the opening the terminal had already read reached the
    // engine intact.
    EXPECT_EQ(peer.engine().stats().errors, 0);
    // A ZMODEM sender's opening begins with the letters rz, which must not be left on the
    // terminal's screen.
    EXPECT_EQ(sys().form1.Exchange1.text.find("rz"), std::string::npos);
    // The watcher stays off until the user turns it on again.
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_TRUE(t.dialogs.shown().empty());
}

}  // namespace
}  // namespace nvx::test
