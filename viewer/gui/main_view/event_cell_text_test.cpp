/*
 * Checks EventCellText column by column and detail by detail, against a controller whose tables
 * know one user and one process. The fixture builds every event with the same user, process and
 * time and varies only the kind and the payload.
 */
#include "main_view/event_cell_text.h"

#include <gtest/gtest.h>

#include "ctrl/ctrl.h"
#include "locale/locale_format.h"
#include "settings/date_time.h"
#include "tree/file_oper_item.h"

namespace nimbrel {
namespace {

class EventCellTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resets the global locale format to its defaults, so that times and byte counts format as
        // the expected strings.
        SetCurrentLocaleFormat(LocaleFormat{});
        FCtrl.UserList().Add(7, "alice");
        FCtrl.ProcList().Add(9, "make");
    }

    TFileOperItem Event(TOperKind Kind, TOperInfo Info) {
        TFileOperItem item;
        item.SetKind(Kind);
        item.SetUserID(7);
        // Process 99 is deliberately absent from the table, so the process column shows the
        // fallback text.
        item.SetProcID(99);
        item.SetTimeStamp(EncodeDateTime(2020, 2, 3, 4, 5));
        item.SetOperInfo(std::move(Info));
        return item;
    }

    TCtrl FCtrl;
};

TEST_F(EventCellTextTest, ColumnsShowKindNamesTimeAndDetails) {
    const TFileOperItem item = Event(okWrite, std::uint64_t{2048});
    EXPECT_EQ(EventCellText(item, 0, FCtrl), "Write");
    EXPECT_EQ(EventCellText(item, 1, FCtrl), "alice");
    EXPECT_EQ(EventCellText(item, 2, FCtrl), "Unknown");  // process 99 is not in the table
    EXPECT_EQ(EventCellText(item, 3, FCtrl), "2020-02-03 04:05");
    EXPECT_EQ(EventCellText(item, 4, FCtrl), "2 kB");
    EXPECT_EQ(EventCellText(item, 5, FCtrl), "");
    EXPECT_EQ(EventCellText(item, -1, FCtrl), "");
}

TEST_F(EventCellTextTest, DetailsFollowTheKind) {
    // Each case pairs a kind and its payload with the expected Details text, including an unnamed
    // create code and a kind outside the known ones.
    const struct {
        TOperKind kind;
        TOperInfo info;
        const char* details;
    } cases[] = {
        {okCreate, std::uint32_t{0}, "Created"},
        {okCreate, std::uint32_t{1}, "Rewritten"},
        {okCreate, std::uint32_t{2}, "Superseded"},
        {okCreate, std::uint32_t{5}, "5"},  // no name: the code is shown
        {okRead, std::uint64_t{1}, "1 byte"},
        {okMove, std::string("C:\\new\\name.txt"), "C:\\new\\name.txt"},
        {okLink, std::string("/srv/link"), "/srv/link"},
        {okAttributes, std::uint32_t{0x21}, "AR"},
        {okDelete, std::monostate{}, ""},
        {okSecurity, std::monostate{}, ""},
        {okNone, std::monostate{}, ""},
        {static_cast<TOperKind>(42), std::string("as sent"), "as sent"},
    };
    for (const auto& c : cases) {
        // Streaming the kind labels a failing case in the test output.
        EXPECT_EQ(EventCellText(Event(c.kind, c.info), 4, FCtrl), c.details) << c.kind;
    }
}

}  // namespace
}  // namespace nimbrel
