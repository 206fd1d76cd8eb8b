// SPDX-License-Identifier: MIT
#include "Windows.h"

#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace velkrand::test {

void resetModuleState()
{
    ScreenBitmap.reset();
    MouseIsDown = false;
    DownX = 0;
    DownY = 0;
}

Windows::Windows(std::unique_ptr<Platform> platform)
    : platform(std::move(platform))
{
    QApplication::setApplicationName(QStringLiteral("Velkrand"));
    // Cleared before TForm1 is built, so the new form starts with no bitmap and no drag in
    // progress.
    resetModuleState();
    // The form keeps a reference to the platform. platform is declared before the forms, so it is
    // destroyed after them.
    form1 = std::make_unique<TForm1>(*this->platform);
    Form1 = form1.get();
    form2 = std::make_unique<TForm2>();
    Form2 = form2.get();
}

Windows::Windows(FakePlatform fake)
    : Windows(std::move(fake.platform))
{
    // A fake the test replaced with a real piece is gone; only those still in place are kept.
    if (platform->pause.get() == fake.pause)
        pause = fake.pause;
    // After makeRealGrabPlatform the fake grabber pointer is null but the platform's grabber is
    // not, so grabber stays null.
    if (platform->grabber.get() == fake.grabber)
        grabber = fake.grabber;
    if (platform->saveDialog.get() == fake.saveDialog)
        saveDialog = fake.saveDialog;
}

bool Windows::showMain()
{
    form1->show();
    return QTest::qWaitForWindowExposed(form1.get());
}

Windows::~Windows()
{
    // The about window goes first, then the main window. Only then are the global pointers cleared
    // and the state reset, so nothing left over reaches the next test.
    form2.reset();
    form1.reset();
    Form1 = nullptr;
    Form2 = nullptr;
    resetModuleState();
}

std::vector<ShownBox> collectErrorBoxes(const std::function<void()> &action)
{
    std::vector<ShownBox> shown;
    QTimer watcher;
    watcher.setInterval(20);
    // Boxes opened without being modal are not caught. The watcher is destroyed on return, so no
    // box after action is collected.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.push_back({box->windowTitle(), box->text(), box->icon(),
                         box->windowModality() == Qt::ApplicationModal});
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    action();
    return shown;
}

namespace {

QRect placeInWindow(const QWidget &widget)
{
    // onScreen and rendered both use this rectangle and convert to RGB32, so their images cover
    // the same pixels and compare directly.
    return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

} // namespace

QImage onScreen(const QWidget &widget)
{
    const QRect place = placeInWindow(widget);
    return widget.screen()
        ->grabWindow(widget.window()->winId(), place.x(), place.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage rendered(const QWidget &widget)
{
    return widget.window()
        ->grab(placeInWindow(widget))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace velkrand::test
