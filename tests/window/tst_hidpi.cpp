// SPDX-License-Identifier: MIT
// At a device pixel ratio of 2 (QT_SCALE_FACTOR=2, set by the test command): the grab has the
// screen's device resolution, the fit view fills 649 x 460 at device resolution, the full-size
// view shows one screen pixel per device pixel, and the saved file has the device size.
#include "FakePlatform.h"
#include "Windows.h"

#include "PictureView.h"
#include "Unit1.h"
#include "XcbScreenGrabber.h"

#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace velkrand::test;

namespace {

// A plain red window of our own at a known place.
class RedWindow : public QWidget
{
public:
    RedWindow()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setGeometry(100, 100, 50, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// The widget's own painting at the device pixel ratio, without its window around it.
QImage paintedAlone(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class HiDpiTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void grabHasDeviceResolution();
    void previewUsesDevicePixels();
};

void HiDpiTest::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
}

void HiDpiTest::grabHasDeviceResolution()
{
    RedWindow red;
    red.show();
    QVERIFY(QTest::qWaitForWindowExposed(&red));
    QTest::qWait(200);

    velkrand::XcbScreenGrabber grabber;
    const QImage grab = grabber.grabPrimaryScreen();
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(grab.size(), screen->geometry().size() * 2);
    QCOMPARE(grab.devicePixelRatio(), 2.0);
    QCOMPARE(grab.deviceIndependentSize().toSize(), screen->geometry().size());
    // The window's 50 x 40 points are 100 x 80 screen pixels from (200, 200).
    for (const QPoint p : {QPoint(200, 200), QPoint(299, 279), QPoint(250, 240)})
        QCOMPARE(QColor(grab.pixel(p)), QColor(Qt::red));
    for (const QPoint p : {QPoint(199, 240), QPoint(300, 240), QPoint(250, 280)})
        QVERIFY(QColor(grab.pixel(p)) != QColor(Qt::red));
}

void HiDpiTest::previewUsesDevicePixels()
{
    FakePlatform fake = makeFakePlatform();
    fake.platform->grabber = std::make_unique<velkrand::XcbScreenGrabber>();
    Windows windows(std::move(fake));
    QVERIFY(windows.showMain());
    FakeSaveDialog &saveDialog = *windows.saveDialog;
    TForm1 &form = *windows.form1;
    form.Button1->click();
    QVERIFY(ScreenBitmap.has_value());
    const QImage grab = ScreenBitmap.value_or(QImage());
    QCOMPARE(grab.size(), QGuiApplication::primaryScreen()->geometry().size() * 2);

    // Fit view: the 649 x 460 area is 1298 x 920 device pixels, every one from the grab.
    PictureView &view = *form.Image1;
    QCOMPARE(view.size(), QSize(649, 460));
    QCOMPARE(view.rendered().size(), QSize(1298, 920));
    const QImage fitted = paintedAlone(view);
    QCOMPARE(fitted.size(), QSize(1298, 920));
    QCOMPARE(fitted,
             grab.scaled(1298, 920, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .convertToFormat(QImage::Format_RGB32));

    // Full size: the view is the screen's size in points and shows the grab pixel for pixel.
    form.Button2->click();
    QCOMPARE(form.Button2->text(), QStringLiteral("Zoom Out"));
    QCOMPARE(view.size(), QGuiApplication::primaryScreen()->geometry().size());
    const QImage full = paintedAlone(view);
    QCOMPARE(full.size(), grab.size());
    QCOMPARE(full, grab.convertToFormat(QImage::Format_RGB32));

    // The saved file has the screen's device pixels too.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("grab.jpg"));
    saveDialog.answers = {path};
    form.Button3->click();
    QCOMPARE(QImage(path).size(), grab.size());
}

QTEST_MAIN(HiDpiTest)
#include "tst_hidpi.moc"
