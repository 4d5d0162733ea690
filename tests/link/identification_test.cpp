// Every reader of a cycler's identification reads it alike: the noise
// check's classification, the scan and the service screen's status check
// (the updater's reading is in the updater's tests, over the same forms).
#include <gtest/gtest.h>

#include <string>

#include "link/Model.h"
#include "link/Scan.h"
#include "sim/CyclerSim.h"
#include "support/CyclerVariant.h"
#include "support/IdentificationForms.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

TEST(IdentificationTest, EachFormIsReadAlikeByTheClassifierAndTheScan) {
    for (const auto& form : identificationForms()) {
        SCOPED_TRACE(form.name);
        // The ending runs through CR LF, a lone CR, a lone LF, none at all and an extra blank
        // line; neither reader may let it change the result or leak into the serial.
        for (const char* end : {"\r\n", "\r", "\n", "", "\r\n\r\n"}) {
            const std::string reply = form.line + std::string(end);
            const link::Identification id = link::classifyIdentification(reply);
            EXPECT_EQ(id.readable, form.readable);
            // This has to be an ASSERT: the next check goes through id.model, which is null when
            // no model was recognised.
            ASSERT_EQ(id.model != nullptr, form.model.has_value());
            if (form.model) {
                EXPECT_EQ(id.model->model, *form.model);
            }
            if (form.readable) {
                EXPECT_EQ(id.serial, form.serial);
            }

            link::ScanResult scanned;
            // A mismatch in either direction ends the test here, so scanned is not compared
            // unfilled. A readable form must also carry a model, since form.model is dereferenced
            // below without a check.
            ASSERT_EQ(link::parseIdentification(reply, scanned), form.readable);
            if (form.readable) {
                EXPECT_EQ(scanned.model, link::modelInfo(*form.model).displayName);
                EXPECT_EQ(scanned.serial, form.serial);
            }
        }
    }
}

TEST(IdentificationTest, BlankLinesAheadOfTheAnswerAreNoPartOfIt) {
    // After two bare CR LF pairs the answer is split at its commas: AXR-605 gives Helion, and the
    // last field gives 1.07 without its CR LF.
    const auto id = link::classifyIdentification("\r\n\r\nNORVANE INC,AXR-605,H20001,1.07\r\n");
    ASSERT_TRUE(id.readable);
    EXPECT_EQ(id.model->model, link::Model::Helion);
    EXPECT_EQ(id.firmware, "1.07");
}

TEST(IdentificationTest, TheStatusCheckComparesTheModelOfEachForm) {
    const std::string helionWanted =
        "You can not update a AXR-628!  You must have a AXR-605 connected.";
    const std::string quorvaWanted =
        "You can not update a AXR-605!  You must have a AXR-628 connected.";
    for (const auto& form : identificationForms()) {
        SCOPED_TRACE(form.name);
        TestSystem ts;
        sim::CyclerSim cy({}, sim::virtualClock(ts.loop));
        attachVariant(cy, {form.line}, ts.ports, 2, ts.loop);
        // The other model is chosen: a Helion or Quorva is refused.
        const bool helion = form.model == link::Model::Helion;
        const bool quorva = form.model == link::Model::Quorva;
        // A form that is neither model passes true, false here, as a Quorva does, yet no refusal
        // is expected for it.
        ts.sys->startScreen.chooseModel(!helion, helion);
        ts.dialogs.expect("Cycler information is : " + std::string(form.line) + "\r\n\r\n");
        if (helion || quorva)
            ts.dialogs.expect({helion ? helionWanted : quorvaWanted, ui::Answer::OK,
                               ui::Buttons::OK, ui::Icon::Information, std::nullopt});
        ts.sys->cycler.CyclerStatus();
        // A recognised model shows the information and then the refusal, 2 dialogs; other forms
        // show the information alone.
        EXPECT_EQ(ts.dialogs.shown().size(), helion || quorva ? 2u : 1u);
        EXPECT_FALSE(ts.sys->link.BootMode);
    }
}

}  // namespace
}  // namespace nvx::test
