// SPDX-License-Identifier: MIT
// "Grab Screen" on a real X server: what is grabbed, what is replaced, and what waits.
#include "FakePlatform.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureView.h"
#include "QtScreenGrabber.h"
#include "ThreadPause.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace velkrand::test;

namespace {

// A frameless window of our own with a known picture, away from the main window.
class PatternWindow : public QWidget
{
public:
    PatternWindow()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setGeometry(1200, 700, 200, 100);
    }
    static QRgb colourAt(int x, int y) { return qRgb(x & 0xff, y & 0xff, 0x80); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage picture(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                picture.setPixel(x, y, colourAt(x, y));
        QPainter(this).drawImage(0, 0, picture);
    }
};

QColor at(const QImage &image, QPoint point)
{
    return QColor(image.pixel(point));
}

} // namespace

class GrabTest : public QObject
{
    Q_OBJECT
private slots:
    void grabsPrimaryScreenWithoutMainWindow();
    void aboutWindowBeneathMainWindowIsGrabbedIntact();
    void secondGrabReplacesBitmapAndPreview();
    void failedGrabKeepsPreviousAndShowsWindow();
    void inputDuringPauseWaitsUntilGrabEnds();
    void realPauseBlocksThreeSeconds();
};

void GrabTest::grabsPrimaryScreenWithoutMainWindow()
{
    FakePlatform fake = makeFakePlatform();
    fake.platform->grabber = std::make_unique<velkrand::QtScreenGrabber>();
    Windows windows(std::move(fake));
    FakePause &pause = *windows.pause;
    TForm1 &form = *windows.form1;
    TForm2 &about = *windows.form2;

    PatternWindow pattern;
    pattern.show();
    form.show();
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&pattern));
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::qWait(200); // let the server draw what the windows painted

    // The main window covers this point until it is hidden; the root window lies beneath it.
    const QPoint underMain = form.geometry().topLeft() + QPoint(300, 200);
    about.move(form.geometry().right() + 20, 100);
    QTest::qWait(200);
    const QPoint inAbout = about.geometry().topLeft() + QPoint(5, 5);

    form.Button1->click();
    QCOMPARE(pause.calls, std::vector<int> {3000});
    QVERIFY(ScreenBitmap.has_value());
    const QImage grab = ScreenBitmap.value_or(QImage());
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(grab.size(), screen->geometry().size() * screen->devicePixelRatio());

    for (const QPoint p : {QPoint(0, 0), QPoint(17, 3), QPoint(199, 99), QPoint(120, 64)})
        QCOMPARE(at(grab, pattern.geometry().topLeft() + p),
                 QColor(PatternWindow::colourAt(p.x(), p.y())));
    QVERIFY(at(grab, underMain) != QColor(0, 0, 102));
    QCOMPARE(at(grab, inAbout), QColor(0, 128, 0));

    // The window is back, the preview has the grab, and the grab's controls are usable.
    QVERIFY(form.isVisible());
    QVERIFY(form.Image1->isEnabled());
    QVERIFY(form.Button2->isEnabled());
    QVERIFY(form.Button3->isEnabled());
    QCOMPARE(form.Image1->picture(), grab);
    QCOMPARE(form.Image1->cursor().shape(), Qt::SizeAllCursor);
}

// With no compositor, what the main window covered of the About window is left stale on the
// screen when the main window hides, and nothing repaints it during the pause.
void GrabTest::aboutWindowBeneathMainWindowIsGrabbedIntact()
{
    Windows windows(makeRealGrabPlatform());
    velkrand::ScreenGrabber &grabber = *windows.platform->grabber;
    TForm1 &form = *windows.form1;
    TForm2 &about = *windows.form2;
    const auto aboutIn = [&](const QImage &grab) {
        return grab.copy(about.geometry()).convertToFormat(QImage::Format_RGB32);
    };

    // The About window alone, where the main window will cover most of it.
    about.showAbout();
    about.move(form.geometry().topLeft() + QPoint(400, 300));
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTRY_COMPARE(onScreen(about), rendered(about));
    const QImage alone = aboutIn(grabber.grabPrimaryScreen());

    QVERIFY(windows.showMain());
    form.raise();
    QTRY_COMPARE(onScreen(form), rendered(form));
    QVERIFY(aboutIn(grabber.grabPrimaryScreen()) != alone);

    form.Button1->click();
    QVERIFY(ScreenBitmap.has_value());
    QCOMPARE(aboutIn(ScreenBitmap.value_or(QImage())), alone);
}

void GrabTest::secondGrabReplacesBitmapAndPreview()
{
    Windows windows;
    FakeGrabber &grabber = *windows.grabber;
    TForm1 &form = *windows.form1;
    form.show();

    const QImage first = patternImage(64, 48);
    QImage second(80, 40, QImage::Format_RGB32);
    second.fill(Qt::red);
    grabber.pictures = {first, second};
    form.Button1->click();
    QCOMPARE(ScreenBitmap.value_or(QImage()), first);
    form.Button1->click();
    QCOMPARE(ScreenBitmap.value_or(QImage()), second);
    QCOMPARE(form.Image1->picture(), second);

    // The preview keeps its own copy.
    if (ScreenBitmap)
        ScreenBitmap->fill(Qt::blue);
    QCOMPARE(form.Image1->picture(), second);
}

void GrabTest::failedGrabKeepsPreviousAndShowsWindow()
{
    Windows windows;
    QVERIFY(windows.showMain());
    FakeGrabber &grabber = *windows.grabber;
    TForm1 &form = *windows.form1;

    // Before any grab: a failure leaves no grab at all, and the window comes back.
    grabber.failure = QStringLiteral("Out of system resources");
    auto boxes = collectErrorBoxes([&] { form.Button1->click(); });
    QCOMPARE(boxes.size(), 1u);
    QVERIFY(!ScreenBitmap.has_value());
    QVERIFY(form.isVisible());
    QVERIFY(!form.Button3->isEnabled());

    const QImage good = patternImage(32, 32);
    grabber.failure.clear();
    grabber.pictures = {good};
    form.Button1->click();
    grabber.failure = QStringLiteral("Canvas does not allow drawing");
    boxes = collectErrorBoxes([&] { form.Button1->click(); });
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text, QStringLiteral("Canvas does not allow drawing."));
    QCOMPARE(ScreenBitmap.value_or(QImage()), good);
    QCOMPARE(form.Image1->picture(), good);
    QVERIFY(form.isVisible());
}

void GrabTest::inputDuringPauseWaitsUntilGrabEnds()
{
    Windows windows;
    QVERIFY(windows.showMain());
    FakePause &pause = *windows.pause;
    FakeGrabber &grabber = *windows.grabber;
    TForm1 &form = *windows.form1;

    // A click on "About" queued while the window is hidden and the pause runs.
    bool hiddenDuringPause = false;
    pause.during = [&] {
        hiddenDuringPause = !form.isVisible();
        QMetaObject::invokeMethod(form.Button4, &QPushButton::click, Qt::QueuedConnection);
    };
    grabber.pictures = {patternImage(16, 16)};
    form.Button1->click();
    QVERIFY(hiddenDuringPause);
    QVERIFY(!windows.form2->isVisible());
    QTRY_VERIFY(windows.form2->isVisible());
}

void GrabTest::realPauseBlocksThreeSeconds()
{
    bool delivered = false;
    const auto deliver = [&] { delivered = true; };
    QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    velkrand::ThreadPause pause;
    QElapsedTimer clock;
    clock.start();
    pause.sleep(3000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 3000 && elapsed < 4500, qPrintable(QString::number(elapsed)));
    QVERIFY(!delivered);
    QTRY_VERIFY(delivered);
}

QTEST_MAIN(GrabTest)
#include "tst_grab.moc"
