// Tests of the skinned controls: colour arithmetic, the skin button's toggle,
// disabled and caption rules, the lamp's link states and blinking, the
// colour label's background, the list's prefix search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "QtTestApp.h"
#include "ui/ColourLabel.h"
#include "ui/ColourList.h"
#include "ui/ColourTriple.h"
#include "ui/SkinButton.h"
#include "ui/StatusLamp.h"

namespace kestrel {
namespace {

class SkinControlsTest : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }
};

// LightenColour moves each channel towards 255 by the given percent and truncates. For example, 0
// at 50% gives 127 (0x7F), and 0 at 10% gives 25 (0x19), while 0xFF stays 0xFF. Darkened subtracts
// from each channel and clamps at 0 and 255. With 0x102030 darkened by 32, 0x30 becomes 0x10 and
// the other two channels clamp to 0. The low byte of a colour is red, as the QColor check shows.
TEST_F(SkinControlsTest, ColourArithmeticClampsAndLightensTowardsWhite) {
    struct Case {
        ColourRef colour;
        int percent;
        ColourRef want;
    } cases[] = {
        {0xAABBAA, 0, 0xAABBAA},
        {0xAABBAA, 100, 0xFFFFFF},
        {0x000000, 50, 0x7F7F7F},
        {0x0000FF, 10, 0x1919FF},
    };
    for (const Case& c : cases) EXPECT_EQ(LightenColour(c.colour, c.percent), c.want) << c.percent;
    EXPECT_EQ(ColourTriple::From(0x102030).Darkened(32).ToColourRef(), 0x000010u);
    EXPECT_EQ(ColourTriple::From(0xF0F0F0).Darkened(-32).ToColourRef(), 0xFFFFFFu);
    EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
}

TEST_F(SkinControlsTest, ToggleButtonFlipsOnPressOnlyWhileEnabled) {
    // With the last argument true, the button flips its check on each press. SetCheck sets the
    // check directly.
    CSkinButton toggle("Voiceover", 0x112211, 0xAABBAA, 0xD0E0D0, 700, true);
    toggle.resize(80, 24);
    toggle.show();
    EXPECT_FALSE(toggle.GetCheck());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.GetCheck());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.GetCheck());
    toggle.SetCheck(true);
    EXPECT_TRUE(toggle.GetCheck());
    toggle.setEnabled(false);
    // A click on the disabled button leaves the check as it was.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.GetCheck());

    CSkinButton plain("Play", 0x112211, 0xAABBAA, 0xD0E0D0);
    plain.resize(80, 24);
    plain.show();
    int clicks = 0;
    QObject::connect(&plain, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&plain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // On a button built without the toggle arguments, SetCheck has no effect.
    plain.SetCheck(true);
    EXPECT_FALSE(plain.GetCheck());
    plain.setEnabled(false);
    QTest::mouseClick(&plain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinControlsTest, ButtonFaceFollowsHoverAndTheDisabledStateLosesHover) {
    CSkinButton button("", 0x112211, 0x3366AA, 0xD0E0D0);
    button.resize(40, 20);
    EXPECT_EQ(test::PixelAt(test::Render(button), 20, 10), 0xD0E0D0u);
    // The enter event is sent straight to the button, so hover can be tested without a real mouse.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHovering());
    QImage hovering = test::Render(button);
    EXPECT_EQ(test::PixelAt(hovering, 20, 10), 0x3366AAu);
    EXPECT_EQ(test::PixelAt(hovering, 0, 0), 0x112211u);  // border in the text colour
    // Disabling the button clears its hover, so the face goes back to the plain colour.
    button.setEnabled(false);
    EXPECT_FALSE(button.IsHovering());
    QImage disabled = test::Render(button);
    EXPECT_EQ(test::PixelAt(disabled, 20, 10), 0xD0E0D0u);
    // 0xD0E0D0 with 32 taken from each channel gives 0xB0C0B0.
    EXPECT_EQ(test::PixelAt(disabled, 0, 0), 0xB0C0B0u);  // border F - 32
}

// At 60 by 30 the long caption does not fit, so the font height drops below 25 but stays at least
// 1. A second render keeps the same height, so the shrink happens only once.
TEST_F(SkinControlsTest, ACaptionWiderThanTheButtonShrinksTheFontOnce) {
    CSkinButton button("A caption far too long for a small button", 0, 0xAABBAA, 0xD0E0D0);
    button.resize(60, 30);
    test::Render(button);
    const int after = button.FontHeight();
    // The button's height less 5 would be 25.
    EXPECT_LT(after, 25);
    EXPECT_GE(after, 1);
    test::Render(button);
    EXPECT_EQ(button.FontHeight(), after);

    CSkinButton wide("Add", 0, 0xAABBAA, 0xD0E0D0);
    wide.resize(200, 30);
    test::Render(wide);
    // A caption that fits gets the full height: 30 less 5 is 25.
    EXPECT_EQ(wide.FontHeight(), 25);

    CSkinButton fits("Add", 0, 0xAABBAA, 0xD0E0D0);
    // A height given with SetCaption is kept (13) even though 40 less 5 would allow 35.
    fits.SetCaption("Add", 13);
    fits.resize(60, 40);
    test::Render(fits);
    EXPECT_EQ(fits.FontHeight(), 13);
}

TEST_F(SkinControlsTest, LampShowsLinkStatusAndStopsBlinkingWhenSet) {
    CStatusLamp lamp;
    struct Case {
        int status;
        int shown;
        bool blinking;
    } cases[] = {{0, 0, false}, {16, 1, true}, {32, 2, false}, {0, 0, false}};
    for (const Case& c : cases) {
        lamp.ShowLinkStatus(c.status);
        EXPECT_EQ(lamp.Shown(), c.shown) << c.status;
        EXPECT_EQ(lamp.IsBlinking(), c.blinking) << c.status;
    }
    lamp.ShowLinkStatus(16);
    // Each blink step swaps between picture 1 and the off picture 0.
    lamp.BlinkStep();
    EXPECT_EQ(lamp.Shown(), 0);
    lamp.BlinkStep();
    EXPECT_EQ(lamp.Shown(), 1);
    // Steady at once, on the picture it is set to.
    lamp.SetLamp(true, 2);
    EXPECT_FALSE(lamp.IsBlinking());
    EXPECT_EQ(lamp.Shown(), 2);
    // The pictures are drawn: the off lamp differs from the steady one.
    const QImage on = test::Render(lamp);
    lamp.SetLamp(false, 0);
    EXPECT_EQ(lamp.Shown(), 0);
    EXPECT_NE(test::Render(lamp), on);
    EXPECT_EQ(test::PixelAt(on, 0, 0), 0xD0E0D0u);
}

TEST_F(SkinControlsTest, LabelWithoutBackgroundPaintsOnlyItsText) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(1, 2, 3));
    parent.setPalette(pal);
    parent.resize(120, 20);
    // The background 0xFFFFFFFF leaves the label unpainted, so the parent's colour (1,2,3) reads
    // as 0x030201 at the right edge. The text colour 0x0000FF is red, and the scan looks for it in
    // the left half.
    CColourLabel label(&parent, 0x0000FF, 0xFFFFFFFF);
    label.resize(120, 20);
    label.SetText("WARNING");
    QImage image = test::Render(parent);
    EXPECT_EQ(test::PixelAt(image, 118, 1), 0x030201u);  // the parent shows through
    bool red = false;
    for (int x = 0; x < 60 && !red; ++x)
        for (int y = 0; y < 20 && !red; ++y) red = test::PixelAt(image, x, y) == 0x0000FFu;
    EXPECT_TRUE(red);

    // SetLook with a real background makes the label paint its whole area in that colour. The text
    // is kept.
    label.SetLook(nullptr, 0, 0xE0E8E0);
    image = test::Render(parent);
    EXPECT_EQ(test::PixelAt(image, 118, 1), 0xE0E8E0u);
    EXPECT_EQ(label.Text(), "WARNING");

    // A gradient: the colour itself at the left, nearly white at the right.
    CColourLabel gradient(nullptr, 0, 0xAABBAA, 700, true);
    gradient.resize(100, 10);
    QImage g = test::Render(gradient);
    EXPECT_EQ(test::PixelAt(g, 0, 5), 0xAABBAAu);
    // The rightmost of 100 pixels is lightened by 99 percent, so across the width the pixel's x
    // gives the percent.
    EXPECT_EQ(test::PixelAt(g, 99, 5), LightenColour(0xAABBAA, 99));
}

TEST_F(SkinControlsTest, ListFindsTheFirstItemByPrefix) {
    CColourList list(nullptr, 0, 0xD0E0D0);
    list.addItems({"Studio A", "studio B", "Reporter"});
    struct Case {
        const char* prefix;
        int found;
        int selected;
    } cases[] = {{"stu", 0, 0}, {"Rep", 2, 2}, {"x", -1, 2}, {"", -1, 2}, {"STUDIO B", 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(list.FindPrefix(c.prefix), c.found) << c.prefix;
        EXPECT_EQ(list.Selected(), c.selected) << c.prefix;
    }
    // Selecting -1 clears the selection.
    list.SelectItem(-1);
    EXPECT_EQ(list.Selected(), -1);
}

}  // namespace
}  // namespace kestrel
