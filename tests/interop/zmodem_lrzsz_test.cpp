// Our ZMODEM engine against lrzsz's sz and rz, each way: a batch with a
// large random file, an empty one and one shorter than a subpacket arrives
// bit-exact; a transfer cut half way goes on from where it stopped.
#include <gtest/gtest.h>

#include "zmodem_peers.h"

using namespace nvx::test::zmi;

namespace {

struct Batch {
    std::vector<std::pair<std::string, std::string>> files;  // name, data
    // Each name gets a leading space, so the result can follow a command directly: "sz -b
    // image.bin empty.bin notes.txt".
    std::string names() const {
        std::string s;
        for (const auto& f : files) s += " " + f.first;
        return s;
    }
};

// The short file is 102 bytes: 12 of literal text and 90 random ones. Its literal holds CAN, XON
// and XOFF, which ZMODEM must escape on the line, so a fault in escaping shows up as a wrong
// digest.
Batch testBatch(size_t bigSize, unsigned seed) {
    return {{{"image.bin", randomData(bigSize, seed)},
             {"empty.bin", ""},
             {"notes.txt", "short: \x18\x11\x13\r\n" + randomData(90, seed + 1)}}};
}

struct Options {
    const char* what;
    Settings settings;
    size_t bigSize;
};

std::vector<Options> optionRows() {
    Settings crc16, escaping, small;
    crc16.crc32 = false;
    escaping.escapeControls = true;
    small.window = 8192;
    return {{"defaults", Settings(), 1'000'000},
            {"CRC-16, controls escaped",
             [&] {
                 Settings s = crc16;
                 s.escapeControls = true;
                 return s;
             }(),
             262'144},
            {"small window", small, 262'144}};
}

}  // namespace

TEST(ZmodemWithLrzsz, WeSendABatchAndRzReceivesItExactly) {
    for (const Options& o : optionRows()) {
        Scratch dir;
        const Batch batch = testBatch(o.bigSize, 21);
        // The engine is handed plain pointers, so the sources must live until the transfer ends.
        // Holding them through unique_ptr keeps their addresses fixed while the vector grows.
        std::vector<std::unique_ptr<DiskFileSource>> sources;
        std::vector<FileSource*> list;
        for (const auto& [name, data] : batch.files) {
            writeFile(dir.ours() + "/" + name, data);
            sources.push_back(std::make_unique<DiskFileSource>(dir.ours() + "/" + name));
            list.push_back(sources.back().get());
        }
        // The row that escapes controls gives rz -e as well, so both ends run with the same
        // choice.
        Peer peer(o.settings.escapeControls ? "rz -b -y -e" : "rz -b -y", dir.peer());
        ASSERT_FALSE(peer.device().empty());
        Engine ours(Role::Send, o.settings);
        ours.setSources(list);
        const ZmodemRun run = pump(ours, peer.device());
        EXPECT_EQ(run.outcome, Outcome::Success) << o.what << ": " << run.reason;
        EXPECT_EQ(run.stats.filesDone, 3) << o.what;
        // rz must have exited before its files are read, as it may still be finishing when our
        // side is done.
        EXPECT_EQ(peer.wait(10000), 0) << o.what;
        for (const auto& [name, data] : batch.files)
            EXPECT_EQ(digest(readFile(dir.peer() + "/" + name)), digest(data))
                << o.what << " " << name;
    }
}

TEST(ZmodemWithLrzsz, SzSendsABatchAndWeReceiveItExactly) {
    for (const Options& o : optionRows()) {
        Scratch dir;
        const Batch batch = testBatch(o.bigSize, 22);
        for (const auto& [name, data] : batch.files) writeFile(dir.peer() + "/" + name, data);
        Peer peer("sz -b" + batch.names(), dir.peer());
        ASSERT_FALSE(peer.device().empty());
        // The row's settings apply to our receiver alone; sz runs with the same command in every
        // row.
        Engine ours(Role::Receive, o.settings);
        FolderSink sink(dir.ours());
        ours.setSink(&sink);
        const ZmodemRun run = pump(ours, peer.device());
        EXPECT_EQ(run.outcome, Outcome::Success) << o.what << ": " << run.reason;
        EXPECT_EQ(run.stats.filesDone, 3) << o.what;
        EXPECT_EQ(peer.wait(10000), 0) << o.what;
        for (const auto& [name, data] : batch.files)
            EXPECT_EQ(digest(readFile(dir.ours() + "/" + name)), digest(data))
                << o.what << " " << name;
    }
}

TEST(ZmodemWithLrzsz, WeResumeACutSendToRz) {
    Scratch dir;
    const std::string data = randomData(600'000, 23);
    writeFile(dir.ours() + "/fw.bin", data);
    {
        // The line is cut at about 200 KB (rz deletes a file it was told
        // to give up, so the cut must be a hard one).
        Peer peer("rz -b -r", dir.peer());
        DiskFileSource source(dir.ours() + "/fw.bin");
        Engine ours(Role::Send, Settings());
        ours.setSources({&source});
        // The peer is killed before the callback returns true to stop our engine. In the other
        // order rz could hear the cancel and delete what it had. The outcome of this run is not
        // checked; only the partial file matters.
        pump(ours, peer.device(), [&](const Stats& s) {
            if (s.bytes < 200'000) return false;
            peer.killNow();
            return true;
        });
    }
    const auto kept = static_cast<int64_t>(fs::file_size(dir.peer() + "/fw.bin"));
    // With nothing kept, or with all 600,000 bytes there, the second run would have nothing to
    // resume and would prove nothing.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<int64_t>(data.size()));

    Peer peer("rz -b -r", dir.peer());
    DiskFileSource source(dir.ours() + "/fw.bin");
    Settings s;
    s.crashRecovery = true;
    Engine ours(Role::Send, s);
    ours.setSources({&source});
    const ZmodemRun run = pump(ours, peer.device());
    EXPECT_EQ(run.outcome, Outcome::Success) << run.reason;
    EXPECT_EQ(peer.wait(10000), 0);
    // The digest alone would also pass if the whole file were sent again, so the starting offset
    // is checked too. If rz kept 190,000 bytes, for example, only the last 410,000 may be sent.
    EXPECT_EQ(run.resumedFrom, kept);
    EXPECT_EQ(digest(readFile(dir.peer() + "/fw.bin")), digest(data));
}

TEST(ZmodemWithLrzsz, WeResumeACutReceiveFromSz) {
    Scratch dir;
    const std::string data = randomData(600'000, 24);
    writeFile(dir.peer() + "/fw.bin", data);
    Settings s;
    s.crashRecovery = true;  // the setting on our side alone
    {
        Peer peer("sz -b fw.bin", dir.peer());
        FolderSink sink(dir.ours());
        sink.setResume(true);  // keeps the incomplete file
        Engine ours(Role::Receive, s);
        ours.setSink(&sink);
        // Here the peer stays alive when the callback stops the run, unlike in the send test, so
        // our engine can tell sz that it is giving up.
        const ZmodemRun run =
            pump(ours, peer.device(), [](const Stats& st) { return st.bytes > 200'000; });
        EXPECT_EQ(run.outcome, Outcome::Aborted);
        // sz heard the cancel: it stops at once and says it failed.
        EXPECT_GT(peer.wait(5000), 0);
    }
    ASSERT_FALSE(fs::exists(dir.ours() + "/fw.bin"));  // nothing complete under the real name
    // A new sink on the same folder knows of the first run only through what that run left on
    // disk, as a restarted program would.
    FolderSink sink(dir.ours());
    sink.setResume(true);
    const int64_t kept = sink.partialLength("fw.bin");
    // The first run stopped only after its count passed 200,000, so a smaller partial file would
    // mean that counted bytes were lost.
    ASSERT_GT(kept, 200'000);

    Peer peer("sz -b fw.bin", dir.peer());
    Engine ours(Role::Receive, s);
    ours.setSink(&sink);
    const ZmodemRun run = pump(ours, peer.device());
    EXPECT_EQ(run.outcome, Outcome::Success) << run.reason;
    EXPECT_EQ(peer.wait(10000), 0);
    // The length was taken before this run, since completing the file changes what is on disk.
    // Equality shows that sz went on from exactly there, although its command asks for no resume.
    EXPECT_EQ(run.resumedFrom, kept);
    EXPECT_EQ(digest(readFile(dir.ours() + "/fw.bin")), digest(data));
}
