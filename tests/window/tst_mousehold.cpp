// SPDX-License-Identifier: MIT
// Every press on the bar or the image is matched by its release, whatever the button and
// wherever the release happens, so the shared pressed flag never stays set.
#include "FakePlatform.h"
#include "Input.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureView.h"
#include "QualityBar.h"
#include "ScrollBox.h"
#include "Unit1.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

using namespace velkrand::test;

class MouseHoldTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyPressEndsWithItsRelease_data();
    void everyPressEndsWithItsRelease();
    void otherButtonsDoNotDrag();
    void modalWindowMidDragEndsIt_data();
    void modalWindowMidDragEndsIt();
    void errorBoxMidDragEndsIt();
    void windowHiddenMidDragEndsIt();

private:
    void checkNothingFollowsPointer();
    std::unique_ptr<Windows> windows;
    FakeGrabber *grabber = nullptr;
    TForm1 *form = nullptr;
};

// Full-size mode, so that a stale press on the image would pan it.
void MouseHoldTest::init()
{
    windows = std::make_unique<Windows>();
    QVERIFY(windows->showMain());
    grabber = windows->grabber;
    form = windows->form1.get();
    grabber->pictures = {patternImage(1000, 800)};
    form->Button1->click();
    form->Button2->click();
    QCOMPARE(form->Button2->text(), QStringLiteral("Zoom Out"));
}

void MouseHoldTest::cleanup()
{
    windows.reset();
}

// With no button held, moving over the bar or the image changes neither.
void MouseHoldTest::checkNothingFollowsPointer()
{
    QVERIFY(!MouseIsDown);
    const int quality = form->ProgressBar1->value();
    const QPoint place = form->Image1->pos();
    for (const QPoint at : {QPoint(20, 8), QPoint(140, 8)})
        moveTo(form->ProgressBar1, at);
    for (const QPoint at : {QPoint(300, 300), QPoint(340, 320), QPoint(320, 440)})
        moveTo(form->ScrollBox1, at);
    QCOMPARE(form->ProgressBar1->value(), quality);
    QCOMPARE(form->Image1->pos(), place);
}

void MouseHoldTest::everyPressEndsWithItsRelease_data()
{
    QTest::addColumn<bool>("onBar");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("bar, left") << true << Qt::LeftButton;
    QTest::newRow("bar, right") << true << Qt::RightButton;
    QTest::newRow("bar, middle") << true << Qt::MiddleButton;
    QTest::newRow("image, left") << false << Qt::LeftButton;
    QTest::newRow("image, right") << false << Qt::RightButton;
    QTest::newRow("image, middle") << false << Qt::MiddleButton;
}

void MouseHoldTest::everyPressEndsWithItsRelease()
{
    QFETCH(bool, onBar);
    QFETCH(Qt::MouseButton, button);

    // The press holds the pointer: moves outside the control and the window still reach it.
    QualityBar *bar = form->ProgressBar1;
    if (onBar) {
        pressAt(bar, QPoint(60, 8), button);
        moveTo(bar, QPoint(21, -300));
        QCOMPARE(bar->value(), 14);
        moveTo(bar, QPoint(900, 100));
        QCOMPARE(bar->value(), 100);
        releaseAt(bar, QPoint(900, 100), button);
    } else {
        pressAt(form->ScrollBox1, QPoint(300, 200), button);
        moveTo(form->ScrollBox1, QPoint(-100, 600));
        QCOMPARE(form->Image1->pos(), QPoint(-400, 400));
        QCOMPARE(bar->value(), 90);
        releaseAt(form->ScrollBox1, QPoint(-100, 600), button);
    }
    checkNothingFollowsPointer();
}

void MouseHoldTest::otherButtonsDoNotDrag()
{
    QualityBar *bar = form->ProgressBar1;
    pressAt(bar, QPoint(60, 8), Qt::BackButton);
    QVERIFY(!MouseIsDown);
    moveTo(bar, QPoint(21, 8));
    releaseAt(bar, QPoint(21, 8), Qt::BackButton);
    QCOMPARE(bar->value(), 90);

    // Nor do they end a drag under way.
    pressAt(bar, QPoint(60, 8));
    pressAt(bar, QPoint(60, 8), Qt::ForwardButton);
    releaseAt(bar, QPoint(60, 8), Qt::ForwardButton);
    moveTo(bar, QPoint(21, 8));
    QCOMPARE(bar->value(), 14);
    releaseAt(bar, QPoint(21, 8));
    checkNothingFollowsPointer();
}

void MouseHoldTest::modalWindowMidDragEndsIt_data()
{
    QTest::addColumn<bool>("onBar");
    QTest::newRow("bar") << true;
    QTest::newRow("image") << false;
}

void MouseHoldTest::modalWindowMidDragEndsIt()
{
    QFETCH(bool, onBar);
    QWidget *reference = onBar ? static_cast<QWidget *>(form->ProgressBar1) : form->ScrollBox1;
    const QPoint at = onBar ? QPoint(60, 8) : QPoint(300, 200);
    pressAt(reference, at);
    QVERIFY(MouseIsDown);

    // The modal window takes the pointer; the release, made while it is up, never arrives.
    QDialog dialog(form);
    dialog.setModal(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!MouseIsDown);
    releaseAt(reference, at);
    dialog.close();

    checkNothingFollowsPointer();
    // A new drag works as before.
    pressAt(form->ProgressBar1, QPoint(20, 8));
    moveTo(form->ProgressBar1, QPoint(21, 8));
    QCOMPARE(form->ProgressBar1->value(), 14);
    releaseAt(form->ProgressBar1, QPoint(21, 8));
    QVERIFY(!MouseIsDown);
}

void MouseHoldTest::errorBoxMidDragEndsIt()
{
    // The button is still held when a failure's box comes up and after it is dismissed.
    QualityBar *bar = form->ProgressBar1;
    pressAt(bar, QPoint(60, 8));
    moveTo(bar, QPoint(80, 8));
    QCOMPARE(bar->value(), 54);
    grabber->failure = QStringLiteral("Out of system resources");
    const auto boxes = collectErrorBoxes([&] { QTest::keyClick(form->Button1, Qt::Key_Space); });
    QCOMPARE(boxes.size(), 1u);
    QVERIFY(!MouseIsDown);

    moveTo(bar, QPoint(140, 8));
    QCOMPARE(bar->value(), 54);
    releaseAt(bar, QPoint(140, 8));
    checkNothingFollowsPointer();
}

void MouseHoldTest::windowHiddenMidDragEndsIt()
{
    // The grab hides the window while the button is held on the image.
    pressAt(form->ScrollBox1, QPoint(300, 200));
    moveTo(form->ScrollBox1, QPoint(310, 205));
    QCOMPARE(form->Image1->pos(), QPoint(10, 5));
    grabber->pictures = {patternImage(900, 700)};
    QTest::keyClick(form->Button1, Qt::Key_Space);
    QCOMPARE(grabber->calls, 2);
    QVERIFY(form->isVisible());
    QVERIFY(!MouseIsDown);

    moveTo(form->ScrollBox1, QPoint(350, 250));
    QCOMPARE(form->Image1->pos(), QPoint(10, 5));
    releaseAt(form->ScrollBox1, QPoint(350, 250));
    checkNothingFollowsPointer();
}

QTEST_MAIN(MouseHoldTest)
#include "tst_mousehold.moc"
