// The transfer protocols by name and their engines (see Protocols.h).
#include "platform/transfer/Protocols.h"

#include <filesystem>

#include "platform/transfer/ascii/Engine.h"
#include "platform/transfer/kermit/Engine.h"
#include "platform/transfer/xmodem/Engine.h"
#include "platform/transfer/zmodem/Engine.h"

namespace nvx::platform::transfer {

namespace {

// Turns a protocol name into a ready engine bundled with the files it works on. The two prepare
// functions check the files or the folder first and build the engine last, so a failure returns a
// bundle with its error set and no engine. The engine receives plain pointers to sources and a
// sink that the same bundle owns, so the bundle must be kept whole while the engine runs. The name
// table serves lookups in both directions.
const std::pair<const char*, Protocol> kNames[] = {
    {"kermit", Protocol::Kermit},        {"xmodem", Protocol::Xmodem},
    {"xmodem-crc", Protocol::XmodemCrc}, {"xmodem-1k", Protocol::Xmodem1k},
    {"ymodem", Protocol::Ymodem},        {"zmodem", Protocol::Zmodem},
    {"ascii", Protocol::Ascii},
};

// Reached only from the default case of makeEngine(), so the default here stands for YMODEM alone.
xmodem::Variant variantOf(Protocol p) {
    switch (p) {
        case Protocol::Xmodem:
            return xmodem::Variant::Xmodem;
        case Protocol::XmodemCrc:
            return xmodem::Variant::XmodemCrc;
        case Protocol::Xmodem1k:
            return xmodem::Variant::Xmodem1k;
        default:
            return xmodem::Variant::Ymodem;
    }
}

// A send needs at least one source, because front() on an empty vector is undefined; prepareSend()
// ensures this by refusing an empty path list. A send passes a null sink, a receive an empty
// source list.
std::unique_ptr<Engine> makeEngine(Protocol p, bool send, const TransferOptions& o,
                                   std::vector<FileSource*> sources, FileSink* sink) {
    switch (p) {
        case Protocol::Kermit: {
            kermit::Settings s;
            // The program's usual Kermit settings: sliding windows, long packets.
            s.window = 30;
            s.longLength = 4000;
            s.blockCheck = 3;
            s.lightPrefixing = o.kermitLightPrefixing;
            switch (o.kermitParity) {
                case 'e':
                    s.lineParity = kermit::Parity::Even;
                    break;
                case 'o':
                    s.lineParity = kermit::Parity::Odd;
                    break;
                case 'm':
                    s.lineParity = kermit::Parity::Mark;
                    break;
                case 's':
                    s.lineParity = kermit::Parity::Space;
                    break;
                // 'n' and any letter not listed leave the parity that the settings start with.
                default:
                    break;
            }
            // Zero or a negative value keeps the time-out that the engine's settings start with.
            if (o.timeoutMs > 0) s.timeoutMs = o.timeoutMs;
            auto e = std::make_unique<kermit::Engine>(
                send ? kermit::Role::Send : kermit::Role::Receive, s);
            if (send) e->setSource(sources.front());
            e->setSink(sink);
            return e;
        }
        case Protocol::Ascii: {
            ascii::Settings s;
            s.lineEnd = o.lineEnd;
            s.lineDelayMs = o.lineDelayMs;
            // An empty name must not overwrite the default already in the settings.
            if (!o.receiveName.empty()) s.receiveName = o.receiveName;
            auto e =
                std::make_unique<ascii::Engine>(send ? ascii::Role::Send : ascii::Role::Receive, s);
            if (send) e->setSource(sources.front());
            e->setSink(sink);
            return e;
        }
        case Protocol::Zmodem: {
            zmodem::Settings s;
            if (o.timeoutMs > 0) s.timeoutMs = o.timeoutMs;
            s.crashRecovery = o.resume;
            auto e = std::make_unique<zmodem::Engine>(
                send ? zmodem::Role::Send : zmodem::Role::Receive, s);
            // Only the list of pointers is moved; the files themselves stay with the caller.
            e->setSources(std::move(sources));
            e->setSink(sink);
            return e;
        }
        // The three XMODEM forms and YMODEM share one engine and differ here only in the variant.
        default: {
            xmodem::Settings s;
            s.variant = variantOf(p);
            if (o.timeoutMs > 0) s.timeoutMs = o.timeoutMs;
            if (!o.receiveName.empty()) s.receiveName = o.receiveName;
            auto e = std::make_unique<xmodem::Engine>(
                send ? xmodem::Role::Send : xmodem::Role::Receive, s);
            e->setSources(std::move(sources));
            e->setSink(sink);
            return e;
        }
    }
}

}  // namespace

// The match is exact and case counts: "zmodem" is found, "ZMODEM" gives nullopt.
std::optional<Protocol> protocolByName(const std::string& name) {
    for (const auto& [n, p] : kNames)
        if (name == n) return p;
    return std::nullopt;
}

std::string protocolName(Protocol p) {
    for (const auto& [n, q] : kNames)
        if (p == q) return n;
    return "?";
}

bool isBatch(Protocol p) { return p == Protocol::Ymodem || p == Protocol::Zmodem; }

PreparedTransfer prepareSend(Protocol p, const std::vector<std::string>& paths,
                             const TransferOptions& options) {
    PreparedTransfer t;
    if (paths.empty()) {
        t.error = "No file to send";
        return t;
    }
    // With three paths, ZMODEM opens all three; XMODEM opens the first and never looks at the
    // others, so an unreadable second path is no error there.
    const size_t count = isBatch(p) ? paths.size() : 1;
    std::vector<FileSource*> list;
    for (size_t i = 0; i < count; ++i) {
        auto src = std::make_unique<DiskFileSource>(paths[i]);
        if (!src->ok()) {
            t.error = "Cannot read " + paths[i] + " (" + src->error() + ")";
            // All or nothing: if the third file cannot be read, the two already opened are dropped
            // as well.
            t.sources.clear();
            return t;
        }
        // The pointer is taken before the move empties src. It stays valid as the vector grows,
        // since only the owning pointers are relocated, not the files.
        list.push_back(src.get());
        t.sources.push_back(std::move(src));
    }
    t.engine = makeEngine(p, true, options, list, nullptr);
    return t;
}

PreparedTransfer prepareReceive(Protocol p, const std::string& folder,
                                const TransferOptions& options) {
    PreparedTransfer t;
    std::error_code ec;
    // The error_code form reports failure without throwing. Its result is not examined because the
    // directory test that follows decides, and that also accepts a folder that was already there.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        t.error = "Cannot use the folder " + folder;
        return t;
    }
    t.sink = std::make_unique<FolderSink>(folder);
    t.sink->setResume(options.resume);
    t.engine = makeEngine(p, false, options, {}, t.sink.get());
    return t;
}

}  // namespace nvx::platform::transfer
