// A text cursor blinks after the user's last input for a while, then stays
// lit, so an idle window wakes nobody; the next key brings the blink back.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

#include <chrono>

#include "ui/main/CursorBlinkLimit.h"

namespace {

TEST(CursorBlinkLimit, BlinkingRestsAfterAWhileWithoutInputAndAKeyBringsItBack) {
    QStyleHints* hints = QGuiApplication::styleHints();
    hints->setCursorFlashTime(1000);
    QLineEdit number;
    number.show();
    number.setFocus();
    {
        CursorBlinkLimit limit(std::chrono::milliseconds(150));
        EXPECT_EQ(hints->cursorFlashTime(), 1000) << "blinks at first";
        ASSERT_TRUE(QTest::qWaitFor([&] { return limit.Resting(); }, 5000));
        EXPECT_EQ(hints->cursorFlashTime(), 0) << "a steady cursor after the rest period";

        QTest::keyClick(&number, Qt::Key_5);
        EXPECT_FALSE(limit.Resting());
        EXPECT_EQ(hints->cursorFlashTime(), 1000) << "a key brings the blink back";
        EXPECT_EQ(number.text(), "5") << "the key still reaches the field";
        ASSERT_TRUE(QTest::qWaitFor([&] { return limit.Resting(); }, 5000)) << "and it rests again";
    }
    EXPECT_EQ(hints->cursorFlashTime(), 1000) << "the desktop's blink is given back when the window goes";
}

}  // namespace
