// The table of message boxes: each message has one form, a window driver can tell every shown
// text back to its message, and a question is always a Yes/No box that says which question.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "messages/MessageTable.h"
#include "messages/Texts.h"
#include "platform/Captions.h"

namespace {

using messages::Message;

// A detail such as a message carrying one is given: a reason, a revision.
constexpr const char* kDetail = "UB10";

// Every form in the table is rendered with the sample detail, and its shown text must map back to
// that same message. No two messages may therefore render to texts that MessageShowing confuses.
TEST(MessageTable, EveryShownTextIsToldBackAsItsOwnMessage) {
    for (const messages::MessageForm& form : messages::AllMessages()) {
        const platform::MessageBox box = messages::BoxOf(form.message, kDetail);
        EXPECT_EQ(messages::MessageShowing(box.text), form.message) << form.key;
    }
}

// std::set::insert gives false in .second for a value already present, so a second form with the
// same key or text fails here and names its key.
TEST(MessageTable, KeysAndTextsAreUnique) {
    std::set<std::string> keys;
    std::set<std::string> texts;
    for (const messages::MessageForm& form : messages::AllMessages()) {
        EXPECT_TRUE(keys.insert(form.key).second) << form.key;
        EXPECT_TRUE(texts.insert(form.text).second) << form.key;
    }
}

// A form has Yes/No buttons exactly when it names a question, and every question carries the
// question caption.
TEST(MessageTable, AQuestionIsAYesNoBoxThatNamesItsQuestionAndNothingElseIs) {
    for (const messages::MessageForm& form : messages::AllMessages()) {
        const bool asks = form.question != platform::Question::None;
        EXPECT_EQ(form.buttons == platform::MessageButtons::YesNo, asks) << form.key;
        if (asks) {
            EXPECT_STREQ(form.caption, platform::kQuestionCaption) << form.key;
        }
    }
}

// A detail goes where the text calls for it. The geometry refusal adds it in parentheses on a new
// line, the revision and in-use messages set it inside the sentence, and the chunk failure, whose
// text has no place for one, drops it.
TEST(MessageTable, BoxesCarryTheirDetailWhereTheTextSaysSo) {
    struct Case {
        Message message;
        const char* detail;
        std::string text;
    };
    const Case cases[] = {
        {Message::GeometryRefused, "the chunk size is 0", std::string(messages::kGeometryRefused) + "\n(the chunk size is 0)"},
        {Message::FirmwareNotTaken, "UB10",
         "The drive still reports firmware UB10: the new firmware was not taken.\nPlease close this window and restart "
         "your system, then try again."},
        {Message::DriveInUse, "mounted at /media/disc",
         "The drive is in use: mounted at /media/disc.\nClose the program that uses it (or unmount the disc), then "
         "start Mavrek again. No firmware has been sent to this drive."},
        {Message::ChunkFailed, "ignored", "Error 911!\nPlease contact your vendor!"},
    };
    for (const Case& c : cases) EXPECT_EQ(messages::BoxOf(c.message, c.detail).text, c.text);
}

// An error box has no caption of its own, which leaves the caption to the system, and has one Ok
// button and no icon. A note such as the success box takes the question caption and the
// information icon.
TEST(MessageTable, ErrorBoxesTakeTheSystemCaptionAndNotesTheProgramsOwn) {
    const platform::MessageBox error = messages::BoxOf(Message::ChunkFailed);
    EXPECT_FALSE(error.caption.has_value());
    EXPECT_EQ(error.buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(error.icon, platform::MessageIcon::None);

    const platform::MessageBox note = messages::BoxOf(Message::UpdateSucceeded);
    EXPECT_EQ(note.caption, std::string(platform::kQuestionCaption));
    EXPECT_EQ(note.icon, platform::MessageIcon::Information);
}

// Only a text that a box shows counts: a reworded text, an empty text, and the geometry refusal's
// text without its detail line must all map to no message.
TEST(MessageTable, ATextNotOfTheProgramIsNoMessage) {
    EXPECT_FALSE(messages::MessageShowing("Reworded: something else").has_value());
    EXPECT_FALSE(messages::MessageShowing("").has_value());
    EXPECT_FALSE(messages::MessageShowing(std::string(messages::kGeometryRefused)).has_value());
}

}  // namespace
