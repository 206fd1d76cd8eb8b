// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "ErrorBox.h"
#include "Fonts.h"
#include "PictureView.h"
#include "QualityBar.h"
#include "QualityScale.h"
#include "ScrollBox.h"
#include "ShapeWidget.h"
#include "Unit2.h"
#include "Version.h"

#include "CaughtFailure.h"
#include "Failure.h"
#include "JpegFile.h"
#include "Platform.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <cstdint>
#include <utility>

TForm1 *Form1 = nullptr;
std::optional<QImage> ScreenBitmap;
bool MouseIsDown = false;
std::int32_t DownX = 0;
std::int32_t DownY = 0;

namespace {

// How long Grab Screen waits with the window hidden, so the desktop can repaint what it
// uncovered. The label and the button's description give it in whole seconds.
constexpr int grabDelayMilliseconds = 3000;

// Button2's caption is its mode: the picture fitted (offering "Zoom In") or at full size.
const QString zoomIn = QStringLiteral("Zoom In");
const QString zoomOut = QStringLiteral("Zoom Out");

// Image1's place in the scroll box when it fits the picture.
constexpr int fittedWidth = 649;
constexpr int fittedHeight = 460;

QString grabDelaySeconds()
{
    return QString::number(grabDelayMilliseconds / 1000);
}

template<typename Control>
Control *place(Control *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

QLabel *whiteLabel(QWidget *parent, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setFont(velkrand::verdana(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

QPushButton *button(QWidget *parent, const QString &caption, bool enabled)
{
    auto *control = new QPushButton(caption, parent);
    control->setFont(velkrand::verdana(11));
    control->setEnabled(enabled);
    return control;
}

// The primary screen in the units of widget coordinates.
QSize primaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

} // namespace

namespace {

// The preview is a picture to a screen reader, not an empty panel.
QAccessibleInterface *previewAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("PictureView") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

// What a screen reader says. Captioned controls keep their caption as their name (set no name on
// them, or a caption that changes would be read stale); the rest get names of their own.
void describeControls(TForm1 &form)
{
    // Once per process: the factory serves every window built after it.
    static const bool factoryInstalled = (QAccessible::installFactory(previewAccessible), true);
    Q_UNUSED(factoryInstalled);
    form.Label1->setAccessibleDescription(QStringLiteral(
        "How long Grab Screen waits, with this window hidden, before taking the picture"));
    form.Label2->setAccessibleDescription(
        QStringLiteral("The JPEG quality used for saving, in steps of ten"));
    form.ProgressBar1->setAccessibleName(QStringLiteral("Jpeg Quality"));
    form.ProgressBar1->setAccessibleDescription(QStringLiteral(
        "The JPEG quality used for saving, with its exact value from 10 to 100; hold a mouse "
        "button on the bar and move, or use the arrow keys, Page Up, Page Down, Home and End, "
        "to change it"));
    form.Button1->setAccessibleDescription(
        QStringLiteral("Takes a picture of the primary screen after %1 seconds, with this window "
                       "hidden")
            .arg(grabDelaySeconds()));
    form.ScrollBox1->setAccessibleName(QStringLiteral("Preview area"));
    form.ScrollBox1->setAccessibleDescription(QStringLiteral("Holds the preview of the picture"));
    form.Image1->setAccessibleName(QStringLiteral("Preview"));
    form.Image1->setAccessibleDescription(QStringLiteral(
        "The latest picture of the screen; at full size, drag it with the mouse to move it"));
    form.Button2->setAccessibleDescription(QStringLiteral(
        "Switches the preview between the picture fitted in and the picture at full size"));
    form.Button3->setAccessibleDescription(
        QStringLiteral("Saves the picture as a JPEG file at the chosen quality"));
    form.Button4->setAccessibleDescription(
        QStringLiteral("Shows the program's name, version and author"));
}

} // namespace

template<typename... Args>
auto TForm1::guarded(void (TForm1::*handler)(Args...))
{
    return [this, handler](Args... args) { runGuarded([&] { (this->*handler)(args...); }); };
}

TForm1::TForm1(velkrand::Platform &platform, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , platform(platform)
{
    // The icon lives in this static library; the linker would drop it unreferenced.
    Q_INIT_RESOURCE(velkrand);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velkrand " VELKRAND_VERSION));
    setWindowIcon(QIcon(QStringLiteral(":/velkrand/velkrand.xpm")));
    setFont(velkrand::msSansSerif(11));
    move(224, 178);
    setFixedSize(653, 510);

    // Creation order puts the shape and the labels beneath the windowed controls.
    Shape1 = place(new ShapeWidget(Qt::black, QColor(0, 128, 0), this), "Shape1", 0, 464, 657, 49);
    Label1 = place(whiteLabel(this, grabDelaySeconds() + QStringLiteral(" Second delay")), "Label1",
                   104, 484, 88, 13);
    Label2 = place(whiteLabel(this, qualityLabel(velkrand::quality::initial)), "Label2", 296, 468,
                   153, 13);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    ProgressBar1 = place(new QualityBar(this), "ProgressBar1", 296, 485, 153, 17);
    ProgressBar1->setRange(velkrand::quality::minimum, velkrand::quality::maximum);
    ProgressBar1->setValue(velkrand::quality::initial);
    ProgressBar1->setStep(velkrand::quality::layoutStep);

    Button1 = place(button(this, QStringLiteral("Grab Screen"), true), "Button1", 8, 478, 89, 25);

    ScrollBox1 = place(new ScrollBox(this), "ScrollBox1", 0, 0, 653, 465);
    QPalette boxPalette = ScrollBox1->clientArea()->palette();
    boxPalette.setColor(QPalette::Window, QColor(0, 0, 102));
    ScrollBox1->clientArea()->setPalette(boxPalette);

    Image1 = place(new PictureView(ScrollBox1->clientArea()), "Image1", 0, 0, fittedWidth,
                   fittedHeight);
    Image1->setStretch(true);
    Image1->setEnabled(false);

    Button2 = place(button(this, zoomIn, false), "Button2", 465, 478, 81, 25);
    Button3 = place(button(this, QStringLiteral("Save As.."), false), "Button3", 208, 478, 73, 25);
    Button4 = place(button(this, QStringLiteral("About"), true), "Button4", 584, 478, 57, 25);
    describeControls(*this);

    setTabOrder(Button1, ScrollBox1);
    setTabOrder(ScrollBox1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, ProgressBar1);
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    connect(ProgressBar1, &QualityBar::pressed, this, guarded(&TForm1::ProgressBar1MouseDown));
    connect(ProgressBar1, &QualityBar::moved, this, guarded(&TForm1::ProgressBar1MouseMove));
    connect(ProgressBar1, &QualityBar::released, this, guarded(&TForm1::ProgressBar1MouseUp));
    connect(ProgressBar1, &QualityBar::keyed, this, guarded(&TForm1::ProgressBar1KeyDown));
    connect(Image1, &PictureView::pressed, this, guarded(&TForm1::Image1MouseDown));
    connect(Image1, &PictureView::moved, this, guarded(&TForm1::Image1MouseMove));
    connect(Image1, &PictureView::released, this, guarded(&TForm1::Image1MouseUp));
    // A key, not a control: the window looks as it always has.
    auto *copyKey = new QShortcut(QKeySequence::Copy, this);
    connect(copyKey, &QShortcut::activated, this, guarded(&TForm1::FormCopyKey));
}

bool TForm1::event(QEvent *event)
{
    // A modal window coming up, or this window going off the screen, takes the pointer from
    // the control that holds it: its release would never arrive.
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::Hide)
        runGuarded([this] { endDrag(); });
    return QWidget::event(event);
}

void TForm1::runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        try {
            handler();
        } catch (...) {
            // An Abort was cancelled on purpose: nothing to say.
            if (const velkrand::CaughtFailure failure = velkrand::caughtFailure(); !failure.aborted)
                reportFailure(QString::fromUtf8(failure.message));
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): the handler's boundary, noexcept
        // Showing the box failed too; there is nothing left to tell the user with.
    }
}

void TForm1::reportFailure(const QString &message)
{
    endDrag();
    velkrand::showErrorBox(QApplication::activeWindow() ? QApplication::activeWindow() : this,
                           message);
}

// A drag under way when a box comes up or the window hides is over: its control gets a left
// release at (-1, -1).
void TForm1::endDrag()
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QWidget *control = std::exchange(pressedControl, nullptr);
    if (control == Image1)
        Image1MouseUp(Qt::LeftButton, QPoint(-1, -1));
    else if (control == ProgressBar1)
        ProgressBar1MouseUp(Qt::LeftButton, QPoint(-1, -1));
}

void TForm1::FormCopyKey()
{
    // Nothing to copy before the first grab, and nothing taken from the clipboard then.
    if (!ScreenBitmap)
        return;
    QGuiApplication::clipboard()->setImage(*ScreenBitmap);
}

void TForm1::Button1Click()
{
    platform.windows->hide(*Form1);
    QImage grab;
    try {
        platform.pause->sleep(grabDelayMilliseconds);
        grab = platform.grabber->grabPrimaryScreen();
    } catch (...) {
        // The previous grab stays; the window must not stay hidden with no way back.
        platform.windows->show(*Form1);
        throw;
    }
    // Replaced only now that the new grab is complete.
    ScreenBitmap = grab;
    Image1->setEnabled(true);
    Image1->setPicture(*ScreenBitmap);
    platform.windows->show(*Form1);
    Button3->setEnabled(true);
    Button2->setEnabled(true);
}

void TForm1::Button3Click()
{
    const int quality = ProgressBar1->value();
    const std::optional<QString> path = platform.saveDialog->run(Form1, saveFileName);
    if (!path)
        return;
    saveFileName = *path;
    velkrand::saveJpeg(ScreenBitmap.value_or(QImage()), quality, *path);
}

void TForm1::Button4Click()
{
    Form2->showAbout();
}

void TForm1::ProgressBar1MouseDown(Qt::MouseButton, QPoint)
{
    pressedControl = ProgressBar1;
    MouseIsDown = true;
}

void TForm1::ProgressBar1MouseMove(QPoint position)
{
    if (!MouseIsDown)
        return;
    setQuality(qualityForX(position.x()));
}

// A key moves the bar as a move of the pointer to that position would, held button or not.
void TForm1::ProgressBar1KeyDown(int position)
{
    setQuality(position);
}

void TForm1::setQuality(int position)
{
    ProgressBar1->setPosition(position);
    Label2->setText(qualityLabel(ProgressBar1->value()));
}

void TForm1::ProgressBar1MouseUp(Qt::MouseButton, QPoint)
{
    pressedControl = nullptr;
    MouseIsDown = false;
}

void TForm1::Button2Click()
{
    // The mode is the caption, compared exactly.
    if (Button2->text() != zoomIn) {
        Image1->setAutoSize(false);
        Image1->setLeft(0);
        Image1->setTop(0);
        Image1->setWidth(fittedWidth);
        Image1->setHeight(fittedHeight);
        Button2->setText(zoomIn);
    } else {
        // The picture's size replaces the screen's at once; the panned place stays until fit mode.
        Image1->setAutoSize(true);
        const QSize screen = primaryScreenSize();
        Image1->setWidth(screen.width());
        Image1->setHeight(screen.height());
        Button2->setText(zoomOut);
    }
}

void TForm1::Image1MouseDown(Qt::MouseButton, QPoint position)
{
    pressedControl = Image1;
    DownX = position.x();
    DownY = position.y();
    MouseIsDown = true;
}

void TForm1::Image1MouseMove(QPoint position)
{
    if (!MouseIsDown || Button2->text() != zoomOut)
        return;
    // The position moves with the image, so each step is the pointer's motion since the last.
    const std::int32_t dx = position.x() - DownX;
    const std::int32_t dy = position.y() - DownY;
    // A step larger than the screen in the positive direction is no drag; negative ones pass.
    const QSize screen = primaryScreenSize();
    if (screen.width() >= dx && screen.height() >= dy)
        ScrollBox1->scrollBy(dx, dy);
}

void TForm1::Image1MouseUp(Qt::MouseButton, QPoint)
{
    pressedControl = nullptr;
    MouseIsDown = false;
}
