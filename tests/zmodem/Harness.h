// Two ZMODEM engines talking over an in-memory wire on virtual time. The
// wire drops, corrupts and delays bytes from a seeded generator, or goes
// dead, so a failure repeats exactly.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/transfer/zmodem/Engine.h"
#include "support/Files.h"

namespace nvx::test::zm {

using namespace nvx::platform::transfer::zmodem;
using nvx::platform::transfer::FileSink;
using nvx::platform::transfer::FileSource;
using nvx::platform::transfer::Outcome;
using nvx::platform::transfer::Stats;
namespace ErrorNo = nvx::platform::transfer::ErrorNo;
using nvx::test::randomData;

struct MemorySource : FileSource {
    MemorySource(std::string n, std::string d) : fileName(std::move(n)), data(std::move(d)) {}
    std::string name() const override { return fileName; }
    int64_t size() const override { return static_cast<int64_t>(data.size()); }
    int64_t mtime() const override { return 1700000000; }
    long read(char* buffer, size_t max) override {
        const size_t n = std::min(max, data.size() - pos);
        data.copy(buffer, n, pos);
        pos += n;
        return static_cast<long>(n);
    }
    bool seek(int64_t offset) override {
        if (offset < 0 || offset > size()) return false;
        pos = static_cast<size_t>(offset);
        ++seeks;
        return true;
    }
    std::string fileName, data;
    size_t pos = 0;
    int seeks = 0;
};

// Keeps completed files by name, and what an incomplete one had, for a
// resume.
struct MemorySink : FileSink {
    bool open(const std::string& name) override {
        current.clear();
        currentName = name;
        return true;
    }
    bool write(const char* d, size_t n) override {
        current.append(d, n);
        return true;
    }
    bool close(bool complete) override {
        if (complete) {
            stored[currentName] = current;
            partial.erase(currentName);
        } else {
            partial[currentName] = current;
            ++discarded;
        }
        return true;
    }
    int64_t partialLength(const std::string& name) override {
        auto it = partial.find(name);
        return it == partial.end() ? 0 : static_cast<int64_t>(it->second.size());
    }
    bool openResume(const std::string& name, int64_t offset) override {
        current = partial[name].substr(0, static_cast<size_t>(offset));
        currentName = name;
        return true;
    }
    int64_t freeSpace() override { return space; }
    std::map<std::string, std::string> stored, partial;
    std::string current, currentName;
    int discarded = 0;
    int64_t space = -1;  // bytes free; -1 unknown
};

// One direction of the line: bytes arrive `delayMs` after they were put on,
// and with `bytesPerMs` set no faster than a line of that rate carries them
// (what waits for the line queues, as in a device's buffer).
struct Wire {
    double dropRate = 0, corruptRate = 0;
    int delayMs = 0;
    double bytesPerMs = 0;
    double lineFree = 0;  // when the line has carried what was put on
    bool dead = false;
    std::mt19937 rng{1};
    size_t carried = 0;  // bytes put on the wire, before faults
    bool keepRaw = false;
    std::vector<std::pair<int64_t, std::string>> raw;  // what went on, when kept
    std::deque<std::pair<int64_t, std::string>> inFlight;

    void put(const std::string& in, int64_t now) {
        carried += in.size();
        if (keepRaw && !in.empty()) raw.emplace_back(now, in);
        if (dead || in.empty()) return;
        std::uniform_real_distribution<double> u(0, 1);
        std::string out;
        out.reserve(in.size());
        for (char c : in) {
            if (dropRate > 0 && u(rng) < dropRate) continue;
            if (corruptRate > 0 && u(rng) < corruptRate)
                c = static_cast<char>(c ^ (1 << (rng() % 8)));
            out += c;
        }
        int64_t sent = now;
        if (bytesPerMs > 0) {
            lineFree = std::max(lineFree, static_cast<double>(now)) + in.size() / bytesPerMs;
            sent = static_cast<int64_t>(lineFree + 0.999);
        }
        inFlight.emplace_back(sent + delayMs, std::move(out));
    }
    // Bytes due by `now`.
    std::string take(int64_t now) {
        std::string out;
        while (!inFlight.empty() && inFlight.front().first <= now) {
            out += inFlight.front().second;
            inFlight.pop_front();
        }
        return out;
    }
    int64_t nextArrival() const { return inFlight.empty() ? -1 : inFlight.front().first; }
};

struct EnginePair {
    EnginePair(const Settings& senderSettings, const Settings& receiverSettings)
        : sender(Role::Send, senderSettings), receiver(Role::Receive, receiverSettings) {
        receiver.setSink(&sink);
    }
    MemorySource& addFile(std::string name, std::string data) {
        sources.push_back(std::make_unique<MemorySource>(std::move(name), std::move(data)));
        return *sources.back();
    }

    // Runs until both engines finish or `limitMs` of virtual time passed.
    // `onStep` may intervene (abort one side) at any step.
    template <typename F>
    void run(int64_t limitMs, F onStep) {
        std::vector<FileSource*> list;
        for (auto& s : sources) list.push_back(s.get());
        sender.setSources(list);
        receiver.start(now);
        sender.start(now);
        while (now < limitMs && !(sender.finished() && receiver.finished())) {
            onStep(*this);
            flush();
            const std::string a = toReceiver.take(now), b = toSender.take(now);
            if (!a.empty()) receiver.receive(a, now);
            if (!b.empty()) sender.receive(b, now);
            flush();
            int64_t due = -1;
            for (int64_t d : {sender.nextDeadline(), receiver.nextDeadline(),
                              toReceiver.nextArrival(), toSender.nextArrival()}) {
                if (d >= 0 && (due < 0 || d < due)) due = d;
            }
            if (due < 0) break;  // nobody waits for anything
            now = std::max(now + 1, due);
            sender.tick(now);
            receiver.tick(now);
        }
    }
    // What each engine wrote goes on the wire at once.
    void flush() {
        toReceiver.put(sender.takeOutput(), now);
        sender.written(now);
        toSender.put(receiver.takeOutput(), now);
        receiver.written(now);
    }
    void run(int64_t limitMs = 3'600'000) {
        run(limitMs, [](EnginePair&) {});
    }

    Engine sender, receiver;
    std::vector<std::unique_ptr<MemorySource>> sources;
    MemorySink sink;
    Wire toReceiver, toSender;
    int64_t now = 0;
};

}  // namespace nvx::test::zm
