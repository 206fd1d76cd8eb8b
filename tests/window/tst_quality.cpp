// SPDX-License-Identifier: MIT
// The quality bar used as a slider, and the label's text functions.
#include "FakePlatform.h"
#include "Input.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureEncoding.h"
#include "QualityBar.h"
#include "ScrollBox.h"
#include "Unit1.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace velkrand::test;

// Each test runs on a fresh set of windows built in init and destroyed in cleanup, so the bar
// starts at position 90 and no picture has been grabbed unless the test calls grab.
class QualityTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void makeItAString_data();
    void makeItAString();
    void right_data();
    void right();
    void qualityForX_data();
    void qualityForX();
    void dragSetsPositionAndLabel_data();
    void dragSetsPositionAndLabel();
    void pressAloneKeepsQualityFirstMoveSetsIt();
    void leftDragLeavingWindowFollowsUntilRelease();
    void pressOnImageLeavesBarAlone();
    void savingUsesPositionNotLabel();
    void smallMoveShowsOnScreen();
    void keysMoveAsPointerWould_data();
    void keysMoveAsPointerWould();

private:
    // Gives the fake grabber one 800 by 600 picture and clicks Grab Screen, so a test that presses
    // on the image has a picture in ScreenBitmap.
    void grab();
    std::unique_ptr<Windows> windows;
    // These are borrowed from windows, which owns them, and are valid only between init and
    // cleanup.
    FakeGrabber *grabber = nullptr;
    FakeSaveDialog *saveDialog = nullptr;
    TForm1 *form = nullptr;
};

void QualityTest::init()
{
    // showMain must succeed before the pointers are taken, since each test drives the shown main
    // window.
    windows = std::make_unique<Windows>();
    QVERIFY(windows->showMain());
    grabber = windows->grabber;
    saveDialog = windows->saveDialog;
    form = windows->form1.get();
}

void QualityTest::cleanup()
{
    // Destroying the windows gives the next test a new form instead of the bar position the
    // previous test left.
    windows.reset();
}

void QualityTest::grab()
{
    grabber->pictures = {patternImage(800, 600)};
    form->Button1->click();
    QVERIFY(ScreenBitmap.has_value());
}

void QualityTest::makeItAString_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Each expected text is the mantissa of the value written in scientific form, eleven
    // characters long with a sign column first: 85 is 8.5E+1 and 0.0625 is 6.25E-2, so both lose
    // their exponent.
    QTest::newRow("85") << 85.0 << " 8.50000000";
    QTest::newRow("10") << 10.0 << " 1.00000000";
    QTest::newRow("99") << 99.0 << " 9.90000000";
    QTest::newRow("100: the exponent is cut off") << 100.0 << " 1.00000000";
    QTest::newRow("zero") << 0.0 << " 0.00000000";
    QTest::newRow("negative zero has a blank") << -0.0 << " 0.00000000";
    QTest::newRow("negative") << -85.0 << "-8.50000000";
    QTest::newRow("fraction") << 0.0625 << " 6.25000000";
    // The value 1.234567896 would round to 1.23456790; the expected 1.23456789 shows that the
    // tenth digit is dropped, not rounded.
    QTest::newRow("cut, not rounded, at 11") << 1.234567896 << " 1.23456789";
    // The value is first taken to 15 significant digits. So 1.999999999999999, which has 16,
    // becomes 2, while 1.99999999999999 in the next row has 15 and is then cut to 1.99999999.
    QTest::newRow("rounded at 15 digits") << 1.999999999999999 << " 2.00000000";
    QTest::newRow("15 digits kept") << 1.99999999999999 << " 1.99999999";
}

void QualityTest::makeItAString()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(TForm1::MakeItAString(value), text);
}

void QualityTest::right_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("result");
    // right keeps the first n characters: n of zero or less gives an empty text, and n past the
    // end gives the whole text.
    QTest::newRow("leftmost two") << " 8.50000000" << 2 << " 8";
    QTest::newRow("leftmost, not rightmost") << "abcdef" << 3 << "abc";
    QTest::newRow("zero") << "abc" << 0 << "";
    QTest::newRow("negative") << "abc" << -2 << "";
    QTest::newRow("exactly the length") << "abc" << 3 << "abc";
    QTest::newRow("past the end") << "abc" << 10 << "abc";
    QTest::newRow("empty text") << "" << 2 << "";
}

void QualityTest::right()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, result);
    QCOMPARE(TForm1::right(text, n), result);
}

void QualityTest::qualityForX_data()
{
    // Before the bar's clamping.
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("quality");
    // Every row matches x times 100 over 148, rounded to the nearest whole number: 14 gives 9.46
    // and so 9, 15 gives 10.14 and so 10, 149 gives 100.68 and so 101.
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("14 rounds down to 9") << 14 << 9;
    QTest::newRow("15 rounds up to 10") << 15 << 10;
    QTest::newRow("148 is exactly 100") << 148 << 100;
    QTest::newRow("149") << 149 << 101;
    QTest::newRow("152") << 152 << 103;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("-148") << -148 << -100;
    QTest::newRow("far right") << 1000000 << 675676;
    // At the int limits x times 100 does not fit in 32 bits, so these rows need a wider product:
    // 2147483647 gives 1451002464.19, and -2147483648 gives -1451002464.86, which rounds to
    // -1451002465.
    QTest::newRow("largest") << std::numeric_limits<std::int32_t>::max() << 1451002464;
    QTest::newRow("smallest") << std::numeric_limits<std::int32_t>::min() << -1451002465;
}

void QualityTest::qualityForX()
{
    QFETCH(int, x);
    QFETCH(int, quality);
    QCOMPARE(TForm1::qualityForX(x), quality);
}

void QualityTest::dragSetsPositionAndLabel_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    // The position is qualityForX raised to 10 or lowered to 100, and the label is the position
    // cut down to its tens. For example, x 126 gives 85.1, position 85 and label 80%, and x 147
    // gives 99.3, position 99 and label 90%.
    QTest::newRow("x 0 gives 10") << 0 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("x 14 gives 10 (9 raised to 10)") << 14 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("x 15 gives 10") << 15 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("x 16 gives 11") << 16 << 11 << "Jpeg Quality: 10%";
    QTest::newRow("x 20 gives 14") << 20 << 14 << "Jpeg Quality: 10%";
    QTest::newRow("x 21 gives 14") << 21 << 14 << "Jpeg Quality: 10%";
    QTest::newRow("x 28 gives 19") << 28 << 19 << "Jpeg Quality: 10%";
    QTest::newRow("x 126 gives 85") << 126 << 85 << "Jpeg Quality: 80%";
    QTest::newRow("x 133 gives 90") << 133 << 90 << "Jpeg Quality: 90%";
    QTest::newRow("x 140 gives 95") << 140 << 95 << "Jpeg Quality: 90%";
    QTest::newRow("x 147 gives 99") << 147 << 99 << "Jpeg Quality: 90%";
    QTest::newRow("x 148 gives 100") << 148 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("x 149 gives 100") << 149 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("x 152 gives 100") << 152 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("far right, outside the window") << 900 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("negative") << -1 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("far left, outside the window") << -700 << 10 << "Jpeg Quality: 10%";
}

void QualityTest::dragSetsPositionAndLabel()
{
    QFETCH(int, x);
    QFETCH(int, position);
    QFETCH(QString, label);

    // Start from a value no row expects, so every row shows a change.
    QualityBar *bar = form->ProgressBar1;
    // The press does not move the bar; the move to x 80 does, since 80 times 100 over 148 is
    // 54.05.
    pressAt(bar, QPoint(79, 8));
    moveTo(bar, QPoint(80, 8));
    QCOMPARE(bar->value(), 54);
    moveTo(bar, QPoint(x, 8));
    QCOMPARE(bar->value(), position);
    QCOMPARE(form->Label2->text(), label);
    // The release must keep the position of the last move and clear MouseIsDown.
    releaseAt(bar, QPoint(x, 8));
    QCOMPARE(bar->value(), position);
    QVERIFY(!MouseIsDown);
}

void QualityTest::pressAloneKeepsQualityFirstMoveSetsIt()
{
    QualityBar *bar = form->ProgressBar1;
    // A press marks the button as down but leaves the start value of 90; only the move to x 21
    // sets 14.
    pressAt(bar, QPoint(20, 8));
    QVERIFY(MouseIsDown);
    QCOMPARE(bar->value(), 90);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 90%"));
    moveTo(bar, QPoint(21, 8));
    QCOMPARE(bar->value(), 14);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 10%"));
    releaseAt(bar, QPoint(21, 8));

    // A click without moving keeps the quality; so does hovering with no button held.
    pressAt(bar, QPoint(140, 8));
    releaseAt(bar, QPoint(140, 8));
    // This hover at x 100 would give 68 if it counted.
    moveTo(bar, QPoint(100, 8));
    QCOMPARE(bar->value(), 14);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 10%"));
}

void QualityTest::leftDragLeavingWindowFollowsUntilRelease()
{
    QualityBar *bar = form->ProgressBar1;
    // The drag keeps following the pointer outside the bar and the window, with the value held to
    // the bar's range of 10 to 100.
    pressAt(bar, QPoint(60, 8));
    moveTo(bar, QPoint(600, -300)); // beyond the window's right edge and top
    QCOMPARE(bar->value(), 100);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 100%"));
    moveTo(bar, QPoint(-400, 200)); // beyond its left edge and bottom
    QCOMPARE(bar->value(), 10);
    moveTo(bar, QPoint(140, 200));
    QCOMPARE(bar->value(), 95);
    releaseAt(bar, QPoint(140, 200));
    QVERIFY(!MouseIsDown);

    // After the release a move no longer sets the position, and the label still reads 90% for
    // position 95 because it drops the units.
    moveTo(bar, QPoint(20, 8));
    QCOMPARE(bar->value(), 95);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 90%"));
}

void QualityTest::pressOnImageLeavesBarAlone()
{
    grab();
    QualityBar *bar = form->ProgressBar1;
    // The press lands on the picture in the scroll box, so the later moves over the bar, which
    // would otherwise give 14 and 95, leave it at 90.
    pressAt(form->ScrollBox1, QPoint(100, 100));
    QVERIFY(MouseIsDown);
    moveTo(bar, QPoint(20, 8));
    moveTo(bar, QPoint(140, 8));
    QCOMPARE(bar->value(), 90);
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 90%"));
    // The release over the bar still belongs to the image.
    releaseAt(bar, QPoint(140, 8));
    QVERIFY(!MouseIsDown);
    // With the button up again, moving over the bar is a plain hover and still changes nothing.
    moveTo(bar, QPoint(20, 8));
    QCOMPARE(bar->value(), 90);
}

void QualityTest::savingUsesPositionNotLabel()
{
    const QImage picture = patternImage(61, 37);
    grabber->pictures = {picture};
    form->Button1->click();
    // Pressing at 139 and moving to 140 gives 94.59 and so 95, a position whose label reads 90%;
    // only the saved bytes tell which of the two the save used.
    pressAt(form->ProgressBar1, QPoint(139, 8));
    moveTo(form->ProgressBar1, QPoint(140, 8));
    releaseAt(form->ProgressBar1, QPoint(140, 8));
    QCOMPARE(form->Label2->text(), QStringLiteral("Jpeg Quality: 90%"));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shot.jpg"));
    // The fake save dialog answers with this path, and Button3 must save without any error box.
    saveDialog->answers = {path};
    QVERIFY(collectErrorBoxes([&] { form->Button3->click(); }).empty());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The file must equal an encoding at quality 95 and differ from one at 90; otherwise the test
    // could not tell position from label.
    QCOMPARE(bytes, velkrand::test::encode(picture, 95));
    QVERIFY(bytes != velkrand::test::encode(picture, 90));
}

// QProgressBar skips repaints it finds too small in pixels; the screen must show every one.
void QualityTest::smallMoveShowsOnScreen()
{
    QualityBar *bar = form->ProgressBar1;
    const QImage at90 = rendered(*bar);
    QTRY_COMPARE(onScreen(*bar), at90);
    // From the start value of 90, the move to x 126 gives 85, a small step of the bar.
    pressAt(bar, QPoint(125, 8));
    moveTo(bar, QPoint(126, 8));
    QCOMPARE(bar->value(), 85);
    const QImage at85 = rendered(*bar);
    QVERIFY(at85 != at90);
    QTRY_COMPARE(onScreen(*bar), at85);
    releaseAt(bar, QPoint(126, 8));
}

void QualityTest::keysMoveAsPointerWould_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    // Arrows step by 1, page keys by 10, and Home and End jump to 10 and 100, with every result
    // held to 10 to 100. The label, as for the pointer, is the position cut down to its tens.
    QTest::newRow("Left: one down") << Qt::Key_Left << 90 << 89 << "Jpeg Quality: 80%";
    QTest::newRow("Down: one down") << Qt::Key_Down << 41 << 40 << "Jpeg Quality: 40%";
    QTest::newRow("Right: one up") << Qt::Key_Right << 10 << 11 << "Jpeg Quality: 10%";
    QTest::newRow("Up: one up to a new ten") << Qt::Key_Up << 89 << 90 << "Jpeg Quality: 90%";
    QTest::newRow("Right: 99 to 100") << Qt::Key_Right << 99 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("Left: 100 to 99") << Qt::Key_Left << 100 << 99 << "Jpeg Quality: 90%";
    QTest::newRow("Right at 100 stays") << Qt::Key_Right << 100 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("Left at 10 stays") << Qt::Key_Left << 10 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("Page Down: ten down") << Qt::Key_PageDown << 90 << 80 << "Jpeg Quality: 80%";
    QTest::newRow("Page Down stops at 10") << Qt::Key_PageDown << 15 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("Page Up: ten up") << Qt::Key_PageUp << 37 << 47 << "Jpeg Quality: 40%";
    QTest::newRow("Page Up stops at 100") << Qt::Key_PageUp << 95 << 100 << "Jpeg Quality: 100%";
    QTest::newRow("Home: 10") << Qt::Key_Home << 90 << 10 << "Jpeg Quality: 10%";
    QTest::newRow("End: 100") << Qt::Key_End << 14 << 100 << "Jpeg Quality: 100%";
}

void QualityTest::keysMoveAsPointerWould()
{
    QFETCH(Qt::Key, key);
    QFETCH(int, start);
    QFETCH(int, position);
    QFETCH(QString, label);

    QualityBar *bar = form->ProgressBar1;
    bar->setPosition(start);
    form->Label2->clear(); // the key must write the label, as the pointer's move does
    // Tab focus sends the key to the bar, and waiting for the screen here means the check after
    // the key compares only new painting.
    bar->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(onScreen(*bar), rendered(*bar));

    // Through the window, as the window system delivers keys, to the control with the focus.
    QTest::keyClick(form->windowHandle(), key);
    QCOMPARE(bar->value(), position);
    QCOMPARE(form->Label2->text(), label);
    // A key must not leave the bar in the state of a pointer drag.
    QVERIFY(!MouseIsDown);
    QTRY_COMPARE(onScreen(*bar), rendered(*bar));
}

QTEST_MAIN(QualityTest)
#include "tst_quality.moc"
