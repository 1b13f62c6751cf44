#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <cstdlib>

#include "../../ui/gui/QtTestApp.h"
#include "../unit/MediaTestEnvironment.h"
#include "platform/media/dialog/PropertyDialog.h"

namespace zarn::media {
namespace {

int VisibleDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible()) ++n;
    return n;
}

// The freeze fault: a page requested again used to wait for the first one to
// be closed by the user. Here every request returns at once and a filter
// never gets a second dialog.
TEST(MediaPropertyDialogTest, ASecondRequestRaisesTheOpenDialogAndNothingWaits) {
    zarn::test::QtTestApp();
    ASSERT_TRUE(testing::StartMediaForTests());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource, "videotestsrc name=src pattern=snow", "",
                                  "Capture", filter.Put()),
              S_OK);
    {
        TKPropertyDialogService service;
        EXPECT_EQ(service.ShowPropertyPages(nullptr, "none"), S_FALSE);
        ASSERT_EQ(service.ShowPropertyPages(filter.Get(), "Test Camera"), S_OK);
        QWidget* first = service.DialogOf(filter.Get());
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(service.ShowPropertyPages(filter.Get(), "Test Camera"), S_OK);
        EXPECT_EQ(service.DialogOf(filter.Get()), first);
        EXPECT_EQ(VisibleDialogs(), 1);
        EXPECT_EQ(first->windowTitle(), "Test Camera");

        // A choice made in the dialog reaches the filter at once.
        auto* pattern = first->findChild<QComboBox*>("src.pattern");
        ASSERT_NE(pattern, nullptr);
        EXPECT_EQ(pattern->currentText(), "snow");
        pattern->setCurrentText("ball");
        bool found = false;
        for (const TKFilterProperty& p : filter->GetProperties())
            if (p.Name == "src.pattern") {
                found = true;
                EXPECT_EQ(p.Value, "ball");
            }
        EXPECT_TRUE(found);

        if (const char* shot = std::getenv("ZARN_SHOT_DIR"))
            first->grab().save(QString(shot) + "/property-dialog.png");

        // Closed by the user: the next request opens a new one.
        first->close();
        QApplication::processEvents();
        EXPECT_EQ(service.DialogOf(filter.Get()), nullptr);
        ASSERT_EQ(service.ShowPropertyPages(filter.Get(), "Test Camera"), S_OK);
        EXPECT_EQ(VisibleDialogs(), 1);
    }
    // The service takes its dialogs with it.
    EXPECT_EQ(VisibleDialogs(), 0);
}

}  // namespace
}  // namespace zarn::media
