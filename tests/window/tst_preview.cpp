// SPDX-License-Identifier: MIT
// The preview: fit and full-size modes, panning by drag, and the scroll box around it.
#include "FakePlatform.h"
#include "Input.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureView.h"
#include "ScrollBox.h"
#include "Unit1.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using namespace velkrand::test;

namespace {

// These two colours build the checkerboard, and each preview pixel is compared against them.
const QColor light(250, 250, 250);
const QColor dark(20, 20, 120);

// Squares of 40 pixels, light where the square's column and row add up to an even number.
QImage checkerboard(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, ((x / 40 + y / 40) % 2 == 0 ? light : dark).rgb());
    return image;
}

// This is the primary screen's size in points, which sets the limits used by the pan-step rows.
QSize screenSize()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

} // namespace

// Each test gets fresh windows from init, so a pan, a zoom mode or a scroll position never carries
// over into the next test.
class PreviewTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pressBeforeFirstGrabDoesNothing();
    void zoomSwitchesFitAndFullSize();
    void captionComparedExactly_data();
    void captionComparedExactly();
    void dragPansAndFitModeUndoesIt();
    void dragInFitModeMovesNothing();
    void oversizedPositiveStepIgnored_data();
    void oversizedPositiveStepIgnored();
    void grabInFullSizeKeepsModeAndPlace();
    void fitModeFillsExactSize_data();
    void fitModeFillsExactSize();
    void scrollBarsFollowImage();
    void wheelMovesNothing();

private:
    void grab(const QImage &picture);
    void zoom(const QString &expectedCaption);
    void drag(QPoint from, QPoint to);
    std::unique_ptr<Windows> windows;
    FakeGrabber *grabber = nullptr;
    TForm1 *form = nullptr;
};

// Qt Test calls this before every test function.
void PreviewTest::init()
{
    windows = std::make_unique<Windows>();
    QVERIFY(windows->showMain());
    grabber = windows->grabber;
    form = windows->form1.get();
}

// Qt Test calls this after every test function; it destroys the windows and with them the grabber
// and the form.
void PreviewTest::cleanup()
{
    windows.reset();
}

void PreviewTest::grab(const QImage &picture)
{
    // The grabber's queue holds just this picture, so the next click grabs exactly it.
    grabber->pictures = {picture};
    form->Button1->click();
    QCOMPARE(form->Image1->picture(), picture);
}

void PreviewTest::zoom(const QString &expectedCaption)
{
    // Button2 flips the mode: the caption reads "Zoom Out" in full-size mode and "Zoom In" in fit
    // mode.
    form->Button2->click();
    QCOMPARE(form->Button2->text(), expectedCaption);
}

// A left drag with the points in the scroll box's coordinates, which stay put while the image
// moves.
void PreviewTest::drag(QPoint from, QPoint to)
{
    pressAt(form->ScrollBox1, from);
    moveTo(form->ScrollBox1, to);
    releaseAt(form->ScrollBox1, to);
}

void PreviewTest::pressBeforeFirstGrabDoesNothing()
{
    // No picture yet, so the view shows the plain arrow and not a drag cursor.
    QCOMPARE(form->Image1->cursor().shape(), Qt::ArrowCursor);
    pressAt(form->ScrollBox1, QPoint(100, 100));
    QVERIFY(!MouseIsDown);
    moveTo(form->ScrollBox1, QPoint(150, 120));
    releaseAt(form->ScrollBox1, QPoint(150, 120));
    // The ignored press leaves the press point at its starting zeros.
    QCOMPARE(DownX, 0);
    QCOMPARE(DownY, 0);
    QCOMPARE(form->Image1->pos(), QPoint(0, 0));
}

void PreviewTest::zoomSwitchesFitAndFullSize()
{
    const QImage picture = patternImage(1000, 800);
    grab(picture);
    PictureView *image = form->Image1;
    // Fit mode always uses the fixed 649 x 460 area, whatever the picture's size.
    QCOMPARE(image->geometry(), QRect(0, 0, 649, 460));

    zoom(QStringLiteral("Zoom Out"));
    QCOMPARE(image->geometry(), QRect(0, 0, 1000, 800));
    // In full size the view takes the picture's own size.
    QVERIFY(image->autoSize());
    QCOMPARE(image->rendered(), picture); // one screen pixel per preview pixel

    zoom(QStringLiteral("Zoom In"));
    QCOMPARE(image->geometry(), QRect(0, 0, 649, 460));
    QVERIFY(!image->autoSize());
}

void PreviewTest::captionComparedExactly_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("fullSize");
    // Only the exact caption "Zoom In" switches to full size; any other text, even one differing
    // only in case or a trailing blank, switches to fit mode.
    QTest::newRow("Zoom In") << "Zoom In" << true;
    QTest::newRow("Zoom Out") << "Zoom Out" << false;
    QTest::newRow("lower case") << "zoom in" << false;
    QTest::newRow("trailing blank") << "Zoom In " << false;
    QTest::newRow("empty") << "" << false;
}

void PreviewTest::captionComparedExactly()
{
    QFETCH(QString, caption);
    QFETCH(bool, fullSize);
    grab(patternImage(1000, 800));
    zoom(QStringLiteral("Zoom Out"));

    // Overwriting the caption chooses which branch the next click takes.
    form->Button2->setText(caption);
    form->Button2->click();
    QCOMPARE(form->Button2->text(),
             fullSize ? QStringLiteral("Zoom Out") : QStringLiteral("Zoom In"));
    QCOMPARE(form->Image1->size(), fullSize ? QSize(1000, 800) : QSize(649, 460));
}

void PreviewTest::dragPansAndFitModeUndoesIt()
{
    grab(patternImage(1000, 800));
    zoom(QStringLiteral("Zoom Out"));
    PictureView *image = form->Image1;

    pressAt(form->ScrollBox1, QPoint(200, 200));
    moveTo(form->ScrollBox1, QPoint(300, 250));
    // The offset is the move minus the press: (300, 250) - (200, 200) = (100, 50).
    QCOMPARE(image->pos(), QPoint(100, 50));
    // The point first pressed stays under the pointer.
    moveTo(form->ScrollBox1, QPoint(290, 262));
    // (290, 262) - (200, 200) = (90, 62); the offset comes from the press point each time and does
    // not add up step by step.
    QCOMPARE(image->pos(), QPoint(90, 62));
    moveTo(form->ScrollBox1, QPoint(300, 250));
    releaseAt(form->ScrollBox1, QPoint(300, 250));
    QCOMPARE(image->pos(), QPoint(100, 50));
    QVERIFY(!MouseIsDown);

    zoom(QStringLiteral("Zoom In"));
    // Fit mode puts the view back at the origin.
    QCOMPARE(image->geometry(), QRect(0, 0, 649, 460));
    zoom(QStringLiteral("Zoom Out"));
    // Going back to full size starts again at the origin, not at the old pan.
    QCOMPARE(image->geometry(), QRect(0, 0, 1000, 800));
}

void PreviewTest::dragInFitModeMovesNothing()
{
    grab(patternImage(1000, 800));
    drag(QPoint(200, 200), QPoint(300, 250));
    QCOMPARE(form->Image1->geometry(), QRect(0, 0, 649, 460));
    QCOMPARE(form->Button2->text(), QStringLiteral("Zoom In"));
}

void PreviewTest::oversizedPositiveStepIgnored_data()
{
    QTest::addColumn<QPoint>("step");
    QTest::addColumn<bool>("taken");
    // A positive step is taken up to the screen's width or height and dropped one pixel beyond it;
    // a negative step is taken at any size.
    const QSize screen = screenSize();
    const int w = screen.width();
    const int h = screen.height();
    QTest::newRow("the screen's width right") << QPoint(w, 0) << true;
    QTest::newRow("one more") << QPoint(w + 1, 0) << false;
    QTest::newRow("the screen's height down") << QPoint(0, h) << true;
    QTest::newRow("one more down") << QPoint(0, h + 1) << false;
    // One axis that is too large drops the whole move, even though the other axis goes up.
    QTest::newRow("too far right while going up") << QPoint(w + 1, -10) << false;
    QTest::newRow("far left") << QPoint(-w - 500, 0) << true;
    QTest::newRow("far up") << QPoint(0, -h - 500) << true;
    QTest::newRow("far left and up") << QPoint(-w - 500, -h - 500) << true;
}

void PreviewTest::oversizedPositiveStepIgnored()
{
    QFETCH(QPoint, step);
    QFETCH(bool, taken);
    grab(patternImage(1000, 800));
    zoom(QStringLiteral("Zoom Out"));

    drag(QPoint(10, 10), QPoint(10, 10) + step);
    // The image starts at (0, 0), so a step that is taken becomes its position.
    QCOMPARE(form->Image1->pos(), taken ? step : QPoint(0, 0));
}

void PreviewTest::grabInFullSizeKeepsModeAndPlace()
{
    grab(patternImage(1000, 800));
    zoom(QStringLiteral("Zoom Out"));
    drag(QPoint(200, 200), QPoint(300, 250));

    const QImage next = checkerboard(QSize(640, 480));
    grab(next);
    QCOMPARE(form->Button2->text(), QStringLiteral("Zoom Out"));
    // The new picture keeps the pan offset (100, 50) and takes its own 640 x 480 size.
    QCOMPARE(form->Image1->geometry(), QRect(100, 50, 640, 480));
    QCOMPARE(form->Image1->rendered(), next);
    // The picture changed while the window was hidden; the bars caught up when it came back.
    const ScrollBox *box = form->ScrollBox1;
    // Range = offset + picture width - visible width, e.g. 100 + 640 - client width.
    QCOMPARE(box->horizontalScrollBar()->maximum(), 100 + 640 - box->clientArea()->width());
    QCOMPARE(box->verticalScrollBar()->maximum(), 50 + 480 - box->clientArea()->height());
}

void PreviewTest::fitModeFillsExactSize_data()
{
    QTest::addColumn<QSize>("screen");
    // Neither ratio matches 649 : 460, and the last size is smaller than the area, so stretching
    // is checked in both directions.
    QTest::newRow("portrait") << QSize(600, 1000);
    QTest::newRow("wide") << QSize(2560, 720);
    QTest::newRow("smaller than the preview") << QSize(320, 240);
}

void PreviewTest::fitModeFillsExactSize()
{
    QFETCH(QSize, screen);
    grab(checkerboard(screen));
    PictureView *image = form->Image1;
    QCOMPARE(image->geometry(), QRect(0, 0, 649, 460));

    const QImage shown = image->rendered();
    QCOMPARE(shown.deviceIndependentSize().toSize(), QSize(649, 460));
    // Nearest pixel: every preview pixel is one of the two colours, never a blend.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor colour = shown.pixelColor(x, y);
            QVERIFY2(colour == light || colour == dark,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    // Width and height stretched independently: the middle of each square lands where the
    // square's own scale puts it.
    const double sx = double(shown.width()) / screen.width();
    // For the wide row with a 649-pixel-wide image, sx = 649 / 2560 ≈ 0.2535 and sy = 460 / 720 ≈
    // 0.639.
    const double sy = double(shown.height()) / screen.height();
    // Sampling every third row and column keeps the check short; the parity of column + row gives
    // the colour expected in the square's middle.
    for (int row = 0; row * 40 + 20 < screen.height(); row += 3)
        for (int column = 0; column * 40 + 20 < screen.width(); column += 3) {
            const QPoint at(int((column * 40 + 20) * sx), int((row * 40 + 20) * sy));
            QCOMPARE(shown.pixelColor(at), (column + row) % 2 == 0 ? light : dark);
        }

    // Painting shows that picture, and does not scale again.
    const QImage painted = image->grab().toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(324, 229), QPoint(648, 459), QPoint(17, 401)})
        QCOMPARE(painted.pixelColor(at), shown.pixelColor(at));
    // An unchanged cache key shows that painting reused the rendered picture and did not build a
    // new one.
    QCOMPARE(image->rendered().cacheKey(), shown.cacheKey());
}

void PreviewTest::scrollBarsFollowImage()
{
    grab(patternImage(1000, 800));
    ScrollBox *box = form->ScrollBox1;
    PictureView *image = form->Image1;
    QScrollBar *horizontal = box->horizontalScrollBar();
    QScrollBar *vertical = box->verticalScrollBar();
    // In fit mode the image fits, so neither bar is shown.
    QVERIFY(!horizontal->isVisibleTo(form) && !vertical->isVisibleTo(form));
    // The client area is one pixel taller than the 460-pixel view.
    QCOMPARE(box->clientArea()->size(), QSize(649, 461));

    zoom(QStringLiteral("Zoom Out"));
    QVERIFY(horizontal->isVisibleTo(form) && vertical->isVisibleTo(form));
    const QSize client = box->clientArea()->size();
    // The bars take their room from the client area, so client plus bar equals the box's size.
    QCOMPARE(client.width() + vertical->width(), 649);
    QCOMPARE(client.height() + horizontal->height(), 461);
    QCOMPARE(horizontal->maximum(), 1000 - client.width());
    QCOMPARE(vertical->maximum(), 800 - client.height());
    QCOMPARE(horizontal->pageStep(), client.width());

    // An arrow click scrolls 8 pixels.
    horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // One arrow step moves the bar by 8, and the image moves 8 the other way.
    QCOMPARE(horizontal->value(), 8);
    QCOMPARE(image->pos(), QPoint(-8, 0));

    // Panning leaves the bars where they are; their ranges grow with the image's offset.
    drag(QPoint(200, 200), QPoint(300, 250));
    // (-8, 0) + (100, 50) = (92, 50).
    QCOMPARE(image->pos(), QPoint(92, 50));
    QCOMPARE(horizontal->value(), 8);
    QCOMPARE(vertical->value(), 0);
    // The range covers the bar value, the pan offset and the rest of the picture: 8 + 92 + 1000 -
    // client width.
    QCOMPARE(horizontal->maximum(), 8 + 92 + 1000 - client.width());
    QCOMPARE(vertical->maximum(), 50 + 800 - client.height());

    // Fit mode does not reset a bar that was moved.
    zoom(QStringLiteral("Zoom In"));
    QCOMPARE(image->geometry(), QRect(0, 0, 649, 460));
    // The bar keeps 8 and stays visible in fit mode.
    QCOMPARE(horizontal->value(), 8);
    QVERIFY(horizontal->isVisibleTo(form));

    // A range that can no longer hold the bar's position moves the bar, and the image with it.
    zoom(QStringLiteral("Zoom Out"));
    horizontal->setValue(300);
    // The image moves by the change in the bar: 300 - 8 = 292.
    QCOMPARE(image->pos(), QPoint(-292, 0));
    drag(QPoint(600, 200), QPoint(-300, 200));
    QVERIFY(!horizontal->isVisibleTo(form));
    QCOMPARE(horizontal->value(), 0);
    // The drag of -900 puts the image at -292 - 900 = -1192; the bar is hidden, falls from 300 to
    // 0, and takes the image 300 back with it.
    QCOMPARE(image->pos(), QPoint(-1192 + 300, 0));
}

void PreviewTest::wheelMovesNothing()
{
    grab(patternImage(1000, 800));
    zoom(QStringLiteral("Zoom Out"));
    ScrollBox *box = form->ScrollBox1;
    box->horizontalScrollBar()->setValue(40);
    box->verticalScrollBar()->setValue(40);
    const QPoint place = form->Image1->pos();

    for (QWidget *target : {static_cast<QWidget *>(form->Image1), box->clientArea(),
                            static_cast<QWidget *>(box->horizontalScrollBar()),
                            static_cast<QWidget *>(box->verticalScrollBar())}) {
        // 120 is one notch of a standard wheel; the image and the bars are checked together after
        // all twelve events.
        for (const QPoint delta : {QPoint(0, -120), QPoint(0, 120), QPoint(-120, 0)}) {
            QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), delta,
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
        }
    }
    QCOMPARE(form->Image1->pos(), place);
    QCOMPARE(box->horizontalScrollBar()->value(), 40);
    QCOMPARE(box->verticalScrollBar()->value(), 40);
}

// QTEST_MAIN creates the application object and runs every private slot in order.
QTEST_MAIN(PreviewTest)
#include "tst_preview.moc"
