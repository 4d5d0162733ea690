// The model table and the reading of an identification (see Model.h).
#include "link/Model.h"

#include <algorithm>
#include <cctype>

namespace nvx::link {

namespace {

const std::vector<ModelInfo>& table() {
    // Built on the first call and kept until the program ends, so the row pointers handed out by
    // the lookups below, and the one stored in an Identification, stay valid.
    static const std::vector<ModelInfo> models = {
        {Model::Helion,
         "Helion",
         "AXR-605",
         "Helion (AXR-605)",
         '0',
         "axr-605",
         605,
         "C:\\Program Files\\Norvane\\NVX\\dload\\nvupgrade\\nv-helion\\",
         {
             {"AXRJUMP.0", "JUMP", 0},
             {"AXRCTRL.0", "CTRL", 16},
             {"AXREXEC.0", "EXEC", 24},
             {"AXREDIT.0", "EDIT", 32},
             {"AXRCOMM.0", "COMM", 40},
             {"AXRFILE.0", "FILE", 48},
             {"AXRERRS.0", "ERRS", 56},
             {"AXRPORT.0", "PORT", 64},
             {"AXRMAIN.0", "MAIN", 120},
         },
         "flashmask 33277;",
         "flash 0;"},
        {Model::Quorva,
         "Quorva",
         "AXR-628",
         "Quorva (AXR-628)",
         '2',
         "axr-628",
         628,
         "C:\\Program Files\\Norvane\\NVX\\dload\\nvupgrade\\nv-quorva\\",
         {
             {"QDRJUMP.0", "QJMP", 0},
             {"QDRCTRL.0", "QCTL", 16},
             {"QDREXEC.0", "QEXC", 24},
             {"QDREDIT.0", "QEDT", 32},
             {"QDRCOMM.0", "QCMM", 40},
             {"QDRFILE.0", "QFIL", 48},
             {"QDRERRS.0", "QERR", 56},
             {"QDRPORT.0", "QPRT", 64},
             {"QDRMAIN.0", "QMAI", 120},
             {"QRVJUMP.0", "TJMP", 0},
             {"QRVCTRL.0", "TCTL", 16},
             {"QRVEXEC.0", "TEXC", 24},
             {"QRVEDIT.0", "TEDT", 32},
             {"QRVCOMM.0", "TCMM", 40},
             {"QRVFILE.0", "TFIL", 48},
             {"QRVERRS.0", "TERR", 56},
             {"QRVPORT.0", "TPRT", 64},
             {"QRVMAIN.0", "TMAI", 120},
         },
         "flashmask 33277,33277;",
         "flash 0,0;"},
        // The Bivex is updated by its own wizard over Kermit, not flashed here.
        {Model::Bivex, "Bivex", "AXR-621", "Bivex (AXR-621)", '1', "axr-621", 0, "", {}, "", ""},
    };
    return models;
}

// Strips spaces and tabs but not line ends. For a field of blanks only, b stops at e and the
// result is empty.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// An empty string fails, so a missing or blank serial number makes the whole identification
// unreadable. A space passes; control characters, 0x7f and bytes above it do not.
bool printable(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
}

}  // namespace

const std::vector<ModelInfo>& knownModels() { return table(); }

const ModelInfo& modelInfo(Model model) {
    for (const auto& m : table())
        if (m.model == model) return m;
    return table().front();  // unreachable: every model has its row
}

const ModelInfo* modelByDigit(char digit) {
    for (const auto& m : table())
        if (m.digit == digit) return &m;
    return nullptr;
}

const ModelInfo* modelByHandOffCode(int code) {
    // The Bivex row carries 0 for having no hand-off code, so the zero test keeps a code of 0 from
    // matching it.
    for (const auto& m : table())
        if (m.handOffCode != 0 && m.handOffCode == code) return &m;
    return nullptr;
}

std::vector<const ModelInfo*> modelsInBootAnswer(const std::string& answer) {
    std::string lower = answer;
    // bootHint is in lower case, so the answer is lowered before the search. The lambda takes
    // unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<const ModelInfo*> named;
    for (const auto& m : table())
        if (lower.find(m.bootHint) != std::string::npos) named.push_back(&m);
    return named;
}

Identification classifyIdentification(const std::string& reply) {
    Identification id;
    // Line ends before the line (a blank line ahead of it) are no part of it.
    const size_t begin = reply.find_first_not_of("\r\n");
    // An empty reply, or one of line ends only, returns the default result: no fields, no model,
    // not readable.
    if (begin == std::string::npos) return id;
    const size_t end = reply.find_first_of("\r\n", begin);
    id.line = reply.substr(begin, end == std::string::npos ? std::string::npos : end - begin);

    std::string field;
    for (char c : id.line) {
        // Quotes are dropped wherever they stand and do not protect a comma: "a,b" in quotes still
        // becomes two fields.
        if (c == '"') continue;
        if (c == ',') {
            id.fields.push_back(trimmed(field));
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    // No comma follows the last field, so it is stored here; a line ending in a comma gets an
    // empty last field.
    id.fields.push_back(trimmed(field));

    // The index counts in the raw line, quotes and spaces included, not in the cleaned fields. In
    // "Example,AXR-605/M0,1234,2.10" the second field fills indexes 8 to 17, so index 17 is '0'
    // and the row is Helion; the serial number is then "1234" and the firmware "2.10".
    if (id.line.size() > kModelDigitIndex) id.model = modelByDigit(id.line[kModelDigitIndex]);
    if (id.fields.size() > 2) id.serial = id.fields[2];
    if (id.fields.size() > 3) id.firmware = id.fields[3];
    // The firmware field is not required: a line with three fields can still be readable.
    id.readable = id.model != nullptr && printable(id.serial);
    return id;
}

}  // namespace nvx::link
