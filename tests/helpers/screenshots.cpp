// SPDX-License-Identifier: MIT
// Takes the README's pictures of the main window, before and after a grab, from the program's own
// windows on the real platform. Run by scripts/screenshots on a virtual X server; not a test.
#include "Platform.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Windows.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Something on the screen for the grab to show: a wallpaper with the program's icon. It runs in a
// process of its own, as the desktop beneath a real window does: while the grab pauses, this
// process handles no events, and a window of its own would not repaint where the main window was.
class Backdrop : public QWidget
{
public:
    Backdrop()
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(32, 110, 128));
        gradient.setColorAt(1, QColor(18, 32, 72));
        painter.fillRect(rect(), gradient);
        const QPixmap icon = windowIcon().pixmap(32, 32);
        const QRect place(width() / 4 - 160, height() / 2 - 160, 320, 320);
        painter.drawPixmap(place, icon);
    }
};

bool save(QWidget &window, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (window.grab().save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int showBackdrop()
{
    Q_INIT_RESOURCE(velkrand);
    Backdrop backdrop;
    backdrop.setWindowIcon(QIcon(QStringLiteral(":/velkrand/velkrand.xpm")));
    backdrop.show();
    if (!QTest::qWaitForWindowExposed(&backdrop))
        return 1;
    QTest::qWait(200);
    std::printf("shown\n");
    std::fflush(stdout);
    return QApplication::exec();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 2 && argv[1] == QByteArrayView("--backdrop"))
        return showBackdrop();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Velkrand"));
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    QProcess backdrop;
    backdrop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    backdrop.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--backdrop")});
    if (!backdrop.waitForReadyRead(10000))
        return 1;

    velkrand::test::Windows windows(velkrand::makeDefaultPlatform());
    if (!windows.showMain())
        return 1;
    if (!save(*Form1, folder, QStringLiteral("main-window.png")))
        return 1;

    // The About window stays on the screen while the main window hides for the grab.
    Form1->Button4->click();
    if (!QTest::qWaitForWindowExposed(Form2))
        return 1;
    QTest::qWait(300); // let the server draw what the windows painted
    Form1->Button1->click();
    if (!ScreenBitmap || !QTest::qWaitForWindowExposed(Form1))
        return 1;
    const bool saved = save(*Form1, folder, QStringLiteral("main-window-after-grab.png"));
    backdrop.kill();
    backdrop.waitForFinished();
    return saved ? 0 : 1;
}
