// The Kermit receiver fed any bytes as if from the line, writing into a
// receive folder on disk: nothing it receives lands outside that folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/kermit/Engine.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::platform;
    static const fs::path root = [] {
        char name[] = "/tmp/nvx-kermit-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        return fs::path(name);
    }();
    const fs::path folder = root / "received";
    fs::remove_all(folder);
    fs::create_directories(folder);

    transfer::FolderSink sink(folder.string());
    kermit::Settings settings;
    kermit::Engine engine(kermit::Role::Receive, settings);
    engine.setSink(&sink);
    int64_t now = 0;
    engine.start(now);
    const char* bytes = reinterpret_cast<const char*>(data);
    // Pieces of up to 32 bytes, a second apart, so time-outs happen too.
    for (size_t at = 0; at < size && !engine.finished(); at += 32) {
        engine.receive(bytes + at, std::min<size_t>(32, size - at), now);
        (void)engine.takeOutput();
        engine.written(now);
        now += 1000;
        engine.tick(now);
    }
    engine.abort(now);
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != folder) std::abort();
    return 0;
}
