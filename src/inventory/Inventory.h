// The upgrade software inventory: reads each model's version file, checks
// that the model's upgrade files lie next to it and shows the version in
// the start screen's box for that model ("N/A" when something is missing).
//
// A version file is a text of lines; three kinds are recognised by their
// first characters (case-sensitive): VERSION, FRONTEND and FRONTEND2. The
// value is the rest of the line as it stands, a separating space included,
// and a FRONTEND2 line also counts as a FRONTEND line whose value begins
// with "2". The Bivex box is composed from the second front-end version
// and the Bivex version, in smaller type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "ui/Dialogs.h"
#include "ui/SharedState.h"
#include "ui/StartScreenModel.h"

namespace nvx::inventory {

// One recognised line of a version file, in the file's order. A FRONTEND2
// line gives a FrontEnd line (value "2...") and then a FrontEnd2 line.
struct VersionLine {
    enum class Kind { Version, FrontEnd, FrontEnd2 };
    Kind kind;
    std::string value;
};
std::vector<VersionLine> VersionFileLines(const std::string& text);

// A version file holds a few short lines; anything larger is not one.
inline constexpr uint64_t kVersionFileLimit = 64 * 1024;

class Inventory {
public:
    // Writes the versions into `main`'s boxes and the front-end flag into
    // `flags`; its timer watches `found`'s search.
    Inventory(platform::EventLoop& loop, ui::Dialogs& dialogs, platform::PathMap& paths,
              ui::StartScreenModel& main, ui::TransferFlags& flags, const ui::SearchResults& found);

    // Reads folder + "\" + name (name: "helion.txt", "bivex.txt" or
    // "quorva.txt"), fills the model's box and tells the user what is
    // missing. Handles its own failures.
    void ReadVersionFile(const std::string& folder, const std::string& name);
    // The start screen's refresh button: the three version files of the
    // download folder itself, not of its subfolders.
    void Refresh();

    // The start screen's Timer1: runs from the start screen's load and
    // switches itself off once no search is in progress.
    platform::Timer& Timer1() { return m_timer1; }
    void Timer1_Tick();

    // Last values read; never cleared, so a Bivex box composed later uses
    // the last ones even from an earlier file.
    std::string BivexVersion;
    std::string BivexFrontEnd2;

private:
    enum class Model { Helion, Bivex, Quorva, None };
    static Model modelOf(const std::string& name);
    void setBox(Model m, const std::string& text);
    void composeBivexBox();
    bool readable(const std::string& windowsPath) const;
    void missingFiles(Model m);
    // `cause`, when given, says why a file that is there was not read.
    void couldNotRefresh(const std::string& name, const std::string& cause = {});

    ui::Dialogs& m_dialogs;
    platform::PathMap& m_paths;
    ui::StartScreenModel& m_main;
    ui::TransferFlags& m_flags;
    const ui::SearchResults& m_found;
    platform::Timer m_timer1;
};

}  // namespace nvx::inventory
