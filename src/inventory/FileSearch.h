// The directory search and the search window WinSeek.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::inventory {

class FileSearch {
public:
    explicit FileSearch(app::System& sys) : m_sys(sys) {}

public:
    // Load the search window without showing it (its load runs).
    void load() {}
    void unload() {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::inventory
