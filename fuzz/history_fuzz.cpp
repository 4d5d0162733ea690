// The readers of the service record on any text: the history (one JSON
// record a line), a run's run.json and its protocols.json. None may fail;
// a record read from the history is written back and read again unchanged;
// every line is a record, a damaged line or blank; a saved set read has
// one file name for every program and its reading folder inside the run's.
#include <cstdlib>
#include <string>

#include "updater/Backups.h"
#include "updater/History.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::updater;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const HistoryRead history = parseHistory(text);
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    if (history.records.size() + history.damagedLines.size() > lines) std::abort();
    for (size_t i = 0; i < history.damagedLines.size(); ++i)
        if (history.damagedLines[i] < 1 || static_cast<size_t>(history.damagedLines[i]) > lines ||
            (i > 0 && history.damagedLines[i] <= history.damagedLines[i - 1]))
            std::abort();
    for (const RunRecord& r : history.records) {
        const std::string line = toJsonLine(r);
        if (line.find('\n') != std::string::npos) std::abort();
        const auto again = fromJsonLine(line);
        if (!again || toJsonLine(*again) != line) std::abort();
        (void)runReport(r);
    }
    (void)historyTable(history.records);

    const std::string runFolder = "/backup/H10042/run-1";
    if (const auto info = parseRunInfo(text, runFolder))
        if (info->serial.empty() || info->runFolder != runFolder) std::abort();
    if (const auto set = parseSavedSet(text, runFolder)) {
        const ProtocolLists& l = set->lists;
        if (l.programs.size() != l.folders.size() || l.files.size() != l.folders.size())
            std::abort();
        for (size_t i = 0; i < l.folders.size(); ++i)
            if (l.programs[i].size() != l.files[i].size()) std::abort();
        if (set->readingFolder.rfind(runFolder + "/", 0) != 0 ||
            set->readingFolder.find("..") != std::string::npos)
            std::abort();
    }
    return 0;
}
