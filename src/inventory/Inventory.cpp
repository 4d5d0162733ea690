// Reading the version files into the start screen's boxes, the refresh
// button and the start screen's Timer1.
#include "inventory/Inventory.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "inventory/FileSearch.h"
#include "platform/FileAccess.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::inventory {

namespace {

// Passing position 0 to rfind allows a match only at the very start, so a long line is not
// scanned. A line shorter than the prefix simply does not match.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Lines end in CR LF, CR or LF: packages unpacked on other systems keep
// whatever their archive held.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // Skips the LF of a CR LF pair so that the pair ends one line. Without this, each pair
            // would add an empty line after the real one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur.push_back(c);
        }
    }
    // Keeps a last line that has no line end. Text that finishes with a line end adds no empty
    // line here.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

}  // namespace

std::vector<VersionLine> VersionFileLines(const std::string& text) {
    std::vector<VersionLine> out;
    for (const std::string& line : splitLines(text)) {
        // These tests are separate ifs because one line can match two of them. "VERSION 2.10"
        // yields " 2.10", space kept.
        if (startsWith(line, "VERSION"))
            out.push_back({VersionLine::Kind::Version, line.substr(7)});
        if (startsWith(line, "FRONTEND"))
            out.push_back({VersionLine::Kind::FrontEnd, line.substr(8)});
        // "FRONTEND21.06" has already given a FrontEnd value "21.06" above and now gives a
        // FrontEnd2 value "1.06". Only the second equals the "1.06" that ReadVersionFile compares
        // with.
        if (startsWith(line, "FRONTEND2"))
            out.push_back({VersionLine::Kind::FrontEnd2, line.substr(9)});
    }
    return out;
}

Inventory::Inventory(platform::EventLoop& loop, ui::Dialogs& dialogs, platform::PathMap& paths,
                     ui::StartScreenModel& main, ui::TransferFlags& flags,
                     const ui::SearchResults& found)
    : m_dialogs(dialogs),
      m_paths(paths),
      m_main(main),
      m_flags(flags),
      m_found(found),
      m_timer1(loop, "Main.Timer1", 1000) {
    // The callback holds this, so the object must stay at its address for as long as the timer can
    // tick. Nothing here starts the timer.
    m_timer1.setOnTick([this] { Timer1_Tick(); });
}

// The match is exact and case-sensitive. Any other name gives None, for which setBox and
// missingFiles do nothing.
Inventory::Model Inventory::modelOf(const std::string& name) {
    if (name == "helion.txt") return Model::Helion;
    if (name == "bivex.txt") return Model::Bivex;
    if (name == "quorva.txt") return Model::Quorva;
    return Model::None;
}

void Inventory::setBox(Model m, const std::string& text) {
    auto& main = m_main;
    switch (m) {
        case Model::Helion:
            main.textHelion.text = text;
            break;
        case Model::Bivex:
            main.textBivex.text = text;
            break;
        case Model::Quorva:
            main.textQuorva.text = text;
            break;
        case Model::None:
            return;
    }
    main.screen.touch();
}

void Inventory::composeBivexBox() {
    auto& main = m_main;
    main.textBivexFontPt = 10.0;
    main.textBivex.text = BivexFrontEnd2 + "\\ " + BivexVersion;
    main.screen.touch();
}

// A regular file exists there and can be opened for reading (its type is
// checked on the open file, so a FIFO put in its place does not block).
bool Inventory::readable(const std::string& windowsPath) const {
    std::string why;
    const platform::RegularStream opened =
        platform::openRegularStream(m_paths.toHost(windowsPath), &why);
    if (!opened.file) return false;
    // The open was only a test; the handle is ours to close, or each check would leak one.
    std::fclose(opened.file);
    return true;
}

void Inventory::missingFiles(Model m) {
    const char* text = "";
    const char* title = "";
    switch (m) {
        case Model::Helion:
            text = "Missing Helion upgrade file(s), re-download from NV's web site..";
            title = "Helion Upgrade Files Missing..";
            break;
        case Model::Bivex:
            text = "Missing Bivex upgrade file(s), re-download from NV's web site..";
            title = "Bivex Upgrade File Missing..";
            break;
        case Model::Quorva:
            text = "Missing Quorva upgrade file(s), re-download from NV's web site..";
            title = "Quorva Upgrade Files Missing..";
            break;
        case Model::None:
            return;
    }
    m_dialogs.message(text, ui::Buttons::OK, ui::Icon::Critical, title);
    // Replaces the version that ReadVersionFile may already have put in the box.
    setBox(m, "N/A");
}

void Inventory::couldNotRefresh(const std::string& name, const std::string& cause) {
    setBox(modelOf(name), "N/A");
    // Drops the four characters of ".txt", so "helion.txt" becomes "helion". The size test keeps
    // the unsigned subtraction from wrapping on a shorter name.
    const std::string base = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    m_dialogs.message("Could not refresh: " + base + " Refresh incomplete!" +
                          (cause.empty() ? "" : "\r\n\r\n" + platform::utf8ToCp1252(cause)),
                      ui::Buttons::OK, ui::Icon::Exclamation);
}

void Inventory::ReadVersionFile(const std::string& folder, const std::string& name) {
    const Model model = modelOf(name);
    const std::string host = m_paths.toHost(folder + "\\" + name);
    std::error_code ec;
    std::string text;
    {
        // A FIFO, a device or an oversized file in the version file's place
        // is refused without waiting or filling the memory, and named.
        platform::FileRead r = platform::readRegularFile(host, kVersionFileLimit);
        if (!r.ok()) {
            // A missing file passes no cause, so the message stops at "Refresh incomplete!"; other
            // failures append their reason.
            couldNotRefresh(name,
                            r.status == platform::FileRead::Status::Missing ? "" : r.why(host));
            return;
        }
        text = std::move(r.bytes);
    }

    auto& flags = m_flags;
    // Lines take effect in file order. A return below, on a missing upgrade file, also skips the
    // lines after it, front-end ones included.
    for (const VersionLine& line : VersionFileLines(text)) {
        const std::string& value = line.value;
        switch (line.kind) {
            case VersionLine::Kind::Version:
                switch (model) {
                    case Model::Helion:
                        setBox(model, value);
                        if (!readable(folder + "\\nvupgrade\\nv-helion\\" + "Axrjump.0")) {
                            missingFiles(model);
                            couldNotRefresh(name);
                            return;
                        }
                        break;
                    case Model::Bivex:
                        // Only stored: the Bivex box is not drawn until a front-end line calls
                        // composeBivexBox.
                        BivexVersion = value;
                        if (!readable(folder + "\\fe\\" + "dload.zip") ||
                            !readable(folder + "\\firm\\" + "dload.zip")) {
                            missingFiles(model);
                            return;
                        }
                        break;
                    case Model::Quorva:
                        setBox(model, value);
                        if (!readable(folder + "\\nvupgrade\\nv-quorva\\" + "Qdrjump.0")) {
                            missingFiles(model);
                            return;
                        }
                        break;
                    case Model::None:
                        break;
                }
                break;
            case VersionLine::Kind::FrontEnd:
                // The FRONTEND value itself is not stored. For a FRONTEND2 line this draws with
                // the previous BivexFrontEnd2, and the FrontEnd2 entry that follows redraws with
                // the new one.
                composeBivexBox();
                // The flag is only ever raised here; reading another version later does not lower
                // it. The comparison is exact, so " 1.06" with its separating space does not
                // match.
                if (value == "1.06") flags.BivexFrontEnd106 = true;
                break;
            case VersionLine::Kind::FrontEnd2:
                BivexFrontEnd2 = value;
                composeBivexBox();
                if (value == "1.06") flags.BivexFrontEnd106 = true;
                break;
        }
    }
}

void Inventory::Refresh() {
    static const struct {
        const char* name;
        Model model;
        const char* failed;
    } kOrder[] = {
        {"bivex.txt", Model::Bivex,
         "Refresh failed!  Extract Bivex upgrade files again. NV Err 70"},
        {"helion.txt", Model::Helion,
         "Refresh failed!  Extract Helion upgrade files again. NV Err 70"},
        {"quorva.txt", Model::Quorva,
         "Refresh failed!  Extract Quorva upgrade files again. NV Err 70"},
    };
    for (const auto& step : kOrder) {
        // Each file has its own try, so an exception in one still lets the next be read. Failures
        // that ReadVersionFile reports itself return normally and do not reach the catch.
        try {
            ReadVersionFile(kDownloadFolder, step.name);
        } catch (const std::exception&) {
            setBox(step.model, "N/A");
            m_dialogs.message(step.failed, ui::Buttons::OK, ui::Icon::Critical);
        }
    }
}

void Inventory::Timer1_Tick() {
    // While a search runs the timer keeps ticking; the first tick that finds none stops it, and a
    // later search needs it started again from outside.
    if (!m_found.SearchInProgress) m_timer1.stop();
}

}  // namespace nvx::inventory
