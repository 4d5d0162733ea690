// Identification answers a cycler may give, with what each one says. A
// cycler promises only comma-separated fields, the serial number third and
// the model digit as the 18th character; the rest varies.
#pragma once

#include <optional>
#include <vector>

#include "link/Model.h"

namespace nvx::test {

struct IdentificationForm {
    const char* name;
    const char* line;  // without line end
    std::optional<link::Model> model;
    const char* serial;  // as read (compared when readable)
    bool readable;
};

inline const std::vector<IdentificationForm>& identificationForms() {
    using link::Model;
    static const std::vector<IdentificationForm> forms = {
        {"simulator's own", "NORVANE,AXR-605/M0,H10042,3.05", Model::Helion, "H10042", true},
        {"maker in full, bare product code", "NORVANE INC,AXR-605,H20001,1.07", Model::Helion,
         "H20001", true},
        {"digit '2' behind another product code", "NORV,AXR-621/M1,Q20317,2.04", Model::Quorva,
         "Q20317", true},
        {"lower case", "norvane,axr-628/m2,q20317,2.04", Model::Quorva, "q20317", true},
        {"spaces around fields", "NORVANE, AXR-605/0, H10042 , 3.05", Model::Helion, "H10042",
         true},
        {"no firmware field", "NORVANE,AXR-605/M0,H10042", Model::Helion, "H10042", true},
        {"extra fields", "NORVANE,AXR-628/M2,Q20317,2.04,REV B,0", Model::Quorva, "Q20317", true},
        {"quoted fields", "\"NORVANE\",AXR605/0,\"H10042\",3.05", Model::Helion, "H10042", true},
        {"a Bivex", "NORVANE,AXR-621/M1,B30007,1.05", Model::Bivex, "B30007", true},
        {"no serial number", "NORVANE,AXR-605/M0", Model::Helion, "", false},
        {"serial number damaged",
         "NORVANE,AXR-605/M0,H1\x9a"
         "042,3.05",
         Model::Helion, "", false},
        {"unknown model digit", "NORVANE,AXR-605/M7,H10042,3.05", std::nullopt, "H10042", false},
        {"too short", "OK", std::nullopt, "", false},
    };
    return forms;
}

}  // namespace nvx::test
