// Small fakes for seams that a test does not exercise for real.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Kermit.h"
#include "platform/Process.h"

namespace nvx::test {

// Records the Kermit calls; starts nothing unless told to.
class RecordingKermit : public platform::KermitLibrary {
public:
    struct Call {
        std::string op;
        int port;
        std::string arg;
    };
    std::vector<Call> calls;
    int startResult = -1;
    int abortResult = 0;
    // When set, these answer in place of the fixed results (a scripted
    // engine that runs a transfer on virtual time).
    std::function<int(int port, const std::string& fileText)> onSend;
    std::function<int(int port)> onReceive;
    std::function<int(int port)> onAbort;

    int ComSetKermitImage(int p, int v) override { return rec("Image", p, v); }
    int ComSetKermitQuote(int p, int v) override { return rec("Quote", p, v); }
    int ComSetKermitWinsize(int p, int v) override { return rec("Winsize", p, v); }
    int ComSetKermitLongsize(int p, int v) override { return rec("Longsize", p, v); }
    int ComSetKermitChktype(int p, int v) override { return rec("Chktype", p, v); }
    int ComGetKermitImage(int p) override { return rec("GetImage", p, 0); }
    int ComGetKermitQuote(int p) override { return rec("GetQuote", p, 0); }
    int ComSetKermitDebugFile(int p, const std::string& f) override {
        calls.push_back({"DebugFile", p, f});
        return 0;
    }
    int ComSK_Thread(int p, const std::string& f) override {
        calls.push_back({"SK", p, f});
        return onSend ? onSend(p, f) : startResult;
    }
    int ComRK_Thread(int p) override {
        calls.push_back({"RK", p, ""});
        return onReceive ? onReceive(p) : startResult;
    }
    int ComK_Thread_ABORT(int p) override {
        calls.push_back({"ABORT", p, ""});
        return onAbort ? onAbort(p) : abortResult;
    }

private:
    int rec(const char* op, int p, int v) {
        calls.push_back({op, p, std::to_string(v)});
        return 0;
    }
};

// Process services that record instead of running anything.
class RecordingProcess : public platform::ProcessServices {
public:
    std::vector<std::string> ran, opened;
    platform::ProcessResult runResult{true, 0, ""};
    int openResult = platform::ShellCode::Success;
    std::function<void()> whileRunning;  // runs "during" the program

    platform::ProcessResult runAndWait(const std::string& path) override {
        ran.push_back(path);
        if (whileRunning) whileRunning();
        return runResult;
    }
    int openDocument(const std::string& path) override {
        opened.push_back(path);
        return openResult;
    }
    std::vector<std::string> addresses;
    int openAddress(const std::string& url) override {
        addresses.push_back(url);
        return openResult;
    }
};

}  // namespace nvx::test
