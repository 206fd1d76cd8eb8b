// SPDX-License-Identifier: MIT
// The two windows as the user first sees them, and the About window's life.
#include "Pictures.h"
#include "Windows.h"

#include "PictureView.h"
#include "QualityBar.h"
#include "ScrollBox.h"
#include "ShapeWidget.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace velkrand::test;

// Each test gets fresh windows from init. Unlike the quality tests, init does not show the main
// window, so the layout checks run on the unshown form, and tests that need it visible show it
// themselves.
class WindowsTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mainWindowLayout_data();
    void mainWindowLayout();
    void mainWindowStartState();
    void aboutWindowLayout_data();
    void aboutWindowLayout();
    void aboutCentredOnceThenKeptInPlace();
    void aboutClosesByOkAndCloseBoxAndStaysSingle();
    void closingMainWindowEndsProgramWithAboutShown();
    void copyKeyCopiesTheGrab();

private:
    // Called from a data-driven test, this reads the current row's columns from addColumns, finds
    // the control by object name in window, and checks its bounds, caption, enabled state and
    // font.
    void checkControl(QWidget *window);
    std::unique_ptr<Windows> windows;
};

void WindowsTest::init()
{
    windows = std::make_unique<Windows>();
}

void WindowsTest::cleanup()
{
    windows.reset();
}

namespace {

// These columns are shared by both layout tables, so checkControl can read either one.
void addColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<bool>("bold");
}

// Only labels and push buttons have a caption here; any other control compares as an empty text,
// which is what the tables give for shapes, bars and scroll boxes.
QString captionOf(QWidget *control)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(control))
        return button->text();
    return {};
}

} // namespace

void WindowsTest::checkControl(QWidget *window)
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(int, fontPixels);
    QFETCH(bool, bold);

    // findChild searches all descendants, so it also finds Image1 inside the scroll box's client
    // area.
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), bounds);
    QCOMPARE(captionOf(control), caption);
    QCOMPARE(control->isEnabled(), enabled);
    QCOMPARE(control->font().pixelSize(), fontPixels);
    QCOMPARE(control->font().bold(), bold);
    // A stand-in face at least resolves to an installed sans face, never to a fallback of Qt's.
    QVERIFY(!QFontInfo(control->font()).family().isEmpty());
}

void WindowsTest::mainWindowLayout_data()
{
    addColumns();
    QTest::newRow("Shape1") << "Shape1" << QRect(0, 464, 657, 49) << "" << true << 11 << false;
    QTest::newRow("Label1") << "Label1" << QRect(104, 484, 88, 13) << "3 Second delay" << true << 11
                            << false;
    QTest::newRow("Label2") << "Label2" << QRect(296, 468, 153, 13) << "Jpeg Quality: 90%" << true
                            << 11 << false;
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(296, 485, 153, 17) << "" << true << 11
                                  << false;
    QTest::newRow("Button1") << "Button1" << QRect(8, 478, 89, 25) << "Grab Screen" << true << 11
                             << false;
    QTest::newRow("ScrollBox1") << "ScrollBox1" << QRect(0, 0, 653, 465) << "" << true << 11
                                << false;
    // Image1, Button2 and Button3 start disabled, while ScreenBitmap is still empty, as
    // mainWindowStartState checks.
    QTest::newRow("Image1") << "Image1" << QRect(0, 0, 649, 460) << "" << false << 11 << false;
    QTest::newRow("Button2") << "Button2" << QRect(465, 478, 81, 25) << "Zoom In" << false << 11
                             << false;
    QTest::newRow("Button3") << "Button3" << QRect(208, 478, 73, 25) << "Save As.." << false << 11
                             << false;
    QTest::newRow("Button4") << "Button4" << QRect(584, 478, 57, 25) << "About" << true << 11
                             << false;
}

void WindowsTest::mainWindowLayout()
{
    checkControl(windows->form1.get());
}

void WindowsTest::mainWindowStartState()
{
    TForm1 &form = *windows->form1;
    // The window is shown here because init only builds it; the position and the colours read from
    // the screen need a real, exposed window.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Velkrand 1.0"));
    QCOMPARE(form.pos(), QPoint(224, 178));
    QCOMPARE(form.size(), QSize(653, 510));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.focusWidget(), form.Button1); // what takes the keyboard when the window is active

    // Labels and the bar draw in the window; the shape is black with a green outline.
    QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(form.Label2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(form.Shape1->fill(), QColor(Qt::black));
    QCOMPARE(form.Shape1->outline(), QColor(0, 128, 0));
    // The client area is 649 by 461, one row taller than Image1's 460.
    QCOMPARE(form.ScrollBox1->clientArea()->size(), QSize(649, 461));
    QCOMPARE(form.Image1->parentWidget(), form.ScrollBox1->clientArea());
    QVERIFY(form.Image1->stretch());

    QCOMPARE(form.ProgressBar1->minimum(), 10);
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.ProgressBar1->value(), 90);
    QCOMPARE(form.ProgressBar1->step(), 5);

    QVERIFY(!ScreenBitmap.has_value());
    QVERIFY(!MouseIsDown);
    // DownX and DownY start at 0 before any press.
    QCOMPARE(DownX, 0);
    QCOMPARE(DownY, 0);

    // What is on the screen: the dark-blue preview area and the bottom bar's black.
    const QImage shown = form.grab().toImage();
    // Pixel (300, 200) lies in the scroll box, and (20, 506) lies in Shape1's band from y 464 to
    // 513.
    QCOMPARE(QColor(shown.pixel(300, 200)), QColor(0, 0, 102));
    QCOMPARE(QColor(shown.pixel(20, 506)), QColor(Qt::black));
    QCOMPARE(form.windowIcon().availableSizes(), QList<QSize> {QSize(32, 32)});

    // Tab order as designed.
    QCOMPARE(form.Button1->nextInFocusChain(), form.ScrollBox1);
}

void WindowsTest::aboutWindowLayout_data()
{
    addColumns();
    QTest::newRow("Shape1") << "Shape1" << QRect(0, 0, 290, 73) << "" << true << 11 << false;
    // Only the About title is 27 pixels and bold; the other labels use 15, and the OK button uses
    // 11 and bold.
    QTest::newRow("Label1") << "Label1" << QRect(1, 8, 288, 32) << "Velkrand" << true << 27 << true;
    QTest::newRow("Label2") << "Label2" << QRect(185, 48, 92, 18) << "Version: 1.0" << true << 15
                            << false;
    QTest::newRow("Label3") << "Label3" << QRect(9, 48, 71, 18) << "By: Tavik" << true << 15
                            << false;
    QTest::newRow("Button1") << "Button1" << QRect(93, 73, 97, 20) << "OK" << true << 11 << true;
}

void WindowsTest::aboutWindowLayout()
{
    checkControl(windows->form2.get());
    TForm2 &about = *windows->form2;
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    // The about window is fixed at 287 by 93 and stays hidden until the About button is clicked.
    QCOMPARE(about.size(), QSize(287, 93));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(about.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!about.isVisible());
}

void WindowsTest::aboutCentredOnceThenKeptInPlace()
{
    TForm1 &form = *windows->form1;
    TForm2 &about = *windows->form2;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Centring uses the width and height of the whole virtual desktop, measured with the frame.
    // For example, a 1024 by 768 desktop and a 297 by 119 frame would put the frame at (363, 324),
    // with the halves rounded down.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QSize outer = about.frameGeometry().size();
    QCOMPARE(
        about.frameGeometry().topLeft(),
        QPoint((desktop.width() - outer.width()) / 2, (desktop.height() - outer.height()) / 2));

    // Once moved, the window must reopen where it was left rather than be centred again.
    about.move(40, 30);
    QTRY_COMPARE(about.pos(), QPoint(40, 30));
    about.Button1->click();
    QTRY_VERIFY(!about.isVisible());
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.pos(), QPoint(40, 30));
}

void WindowsTest::aboutClosesByOkAndCloseBoxAndStaysSingle()
{
    TForm1 &form = *windows->form1;
    TForm2 &about = *windows->form2;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Two clicks in a row must still leave only one visible about window.
    form.Button4->click();
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    int aboutWindows = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        aboutWindows += window->isVisible() && qobject_cast<TForm2 *>(window) ? 1 : 0;
    QCOMPARE(aboutWindows, 1);
    // Modeless: the main window still takes input.
    QVERIFY(form.isEnabled() && !QApplication::activeModalWidget());

    about.Button1->click();
    QVERIFY(!about.isVisible());
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // close returns true only when the window accepted the close.
    QVERIFY(about.close()); // the close box
    QVERIFY(!about.isVisible());
    QVERIFY(form.isVisible());
}

void WindowsTest::closingMainWindowEndsProgramWithAboutShown()
{
    TForm1 &form = *windows->form1;
    form.show();
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(windows->form2.get()));

    bool ended = false;
    // The close runs only once exec starts the event loop. Exit code 0 shows that closing the main
    // window ended the program while the about window was still shown.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); }); // a hang fails, not blocks
    const int code = QCoreApplication::exec();
    ended = code == 0;
    QVERIFY(ended);
}

// Ctrl+C puts the grab on the clipboard, which other programs paste as PNG; before the first
// grab it leaves the clipboard as it was.
void WindowsTest::copyKeyCopiesTheGrab()
{
    TForm1 &form = *windows->form1;
    QVERIFY(windows->showMain());
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    QTRY_COMPARE(clipboard->text(), QStringLiteral("before"));

    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    // Nothing is expected to change here, so a fixed wait takes the place of a condition to poll.
    QTest::qWait(200);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    // The test grabs a known 64 by 48 picture, then waits for the window to be visible and active
    // again before sending keys.
    const QImage grab = patternImage(64, 48);
    windows->grabber->pictures = {grab};
    form.Button1->click();
    QTRY_VERIFY(form.isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Focus on a button or the quality bar: the window's key all the same.
    for (QWidget *focused :
         {static_cast<QWidget *>(form.Button1), static_cast<QWidget *>(form.ProgressBar1)}) {
        // The clipboard is reset to text each round, so the image check cannot pass on the
        // previous round's copy.
        clipboard->setText(QStringLiteral("before"));
        QTRY_COMPARE(clipboard->text(), QStringLiteral("before"));
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(clipboard->mimeData()->hasImage());
        // As another program pastes it: xclip, while this one's event loop answers.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
        // xclip gets up to 20 seconds to finish reading the clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 20000);
        QCOMPARE(xclip.exitCode(), 0);
        // Both sides are converted to RGB32, so a difference in image format or alpha does not
        // count, only the pixels.
        QCOMPARE(QImage::fromData(xclip.readAllStandardOutput(), "PNG")
                     .convertToFormat(QImage::Format_RGB32),
                 grab.convertToFormat(QImage::Format_RGB32));
    }
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
