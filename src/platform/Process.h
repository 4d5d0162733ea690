// Process and shell services: start a program and wait for it, open a
// document with the desktop's handler.
#pragma once

#include <string>

namespace nvx::platform {

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    std::string error;  // why it could not be started
};

// Result codes of openDocument, in the shell's numbering: values above 32
// mean success; 0 out of memory, 2 file not found, 3 path not found,
// 5 access denied, 31 no application associated.
namespace ShellCode {
constexpr int OutOfMemory = 0;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int NoAssociation = 31;
constexpr int Success = 42;
}  // namespace ShellCode

class ProcessServices {
public:
    virtual ~ProcessServices() = default;
    // Start the program at hostPath with no arguments and no shell, and wait
    // until it ends. The caller's event loop does not run meanwhile.
    virtual ProcessResult runAndWait(const std::string& hostPath) = 0;
    // Open a document with the desktop's handler without waiting for it; a
    // ShellCode (success once the handler could be started).
    virtual int openDocument(const std::string& hostPath) = 0;
    // Open a web address in the desktop's browser without waiting for it; a
    // ShellCode (success once the browser could be started).
    virtual int openAddress(const std::string& /*url*/) { return ShellCode::NoAssociation; }
};

// The system's own: POSIX starts programs with posix_spawn and opens
// documents and addresses with xdg-open; Windows starts programs with
// CreateProcessW and opens documents and addresses with the shell's
// handler (ShellExecuteW).
class SystemProcessServices : public ProcessServices {
public:
    ProcessResult runAndWait(const std::string& hostPath) override;
    int openDocument(const std::string& hostPath) override;
    int openAddress(const std::string& url) override;
};

}  // namespace nvx::platform
