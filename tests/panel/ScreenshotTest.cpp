// Renders the window offscreen into the build tree, so that anyone can look
// at the layout, and checks that every caption fits its control.
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <vcl/QtAccess.h>

#include "PanelFixture.h"
#include "icons/Icon.h"

namespace {

class ScreenshotTest : public PanelTest {};

TEST_F(ScreenshotTest, WindowRendersAndCaptionsFit)
{
    CreateWindow();
    // grab draws the Qt widget behind the form into a pixmap; a null pixmap stops the test before
    // the save and the caption checks.
    const QPixmap shot = VclWidget(form)->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(PANEL_SCREENSHOT, "PNG")) << PANEL_SCREENSHOT;
    std::printf("window rendered to %s\n", PANEL_SCREENSHOT);

    // Only buttons and labels carry a caption to measure, so any other component the form owns is
    // skipped.
    for (int i = 0; i < form->ComponentCount; ++i) {
        TComponent *c = form->GetComponent(i);
        String text;
        int room = 0;
        if (auto *b = dynamic_cast<TButton *>(c)) {
            text = b->Caption;
            room = b->Width - 6;  // the button's frame and a little air
        } else if (auto *l = dynamic_cast<TLabel *>(c)) {
            text = l->Caption;
            room = l->Width;
        } else {
            continue;
        }
        // Measured with the font of the Qt widget that draws the control, so an 80-pixel caption
        // fails in a 75-pixel button, whose room is 69.
        const QFontMetrics fm(VclWidget(static_cast<TControl *>(c))->font());
        EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(text)), room)
            << c->Name.Get() << " \"" << text << "\" does not fit";
        EXPECT_LE(fm.height(), static_cast<TControl *>(c)->Height) << c->Name.Get();
    }
}

TEST_F(ScreenshotTest, TheProgramsIconIsAnImageOfItsOwn)
{
    QImage icon;
    // loadFromData takes an int length, hence the cast, and fails on bytes that are not a valid
    // PNG.
    ASSERT_TRUE(icon.loadFromData(QuodrixIconPng, static_cast<int>(QuodrixIconPngSize), "PNG"));
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_TRUE(icon.hasAlphaChannel());
    CreateWindow();
    EXPECT_TRUE(form->SetIconImage(QuodrixIconPng, QuodrixIconPngSize));
    EXPECT_FALSE(VclWidget(form)->windowIcon().isNull());
}

}  // namespace
