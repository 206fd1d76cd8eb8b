// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include "Failure.h"
#include "PictureEncoding.h"
#include "QtWindowControl.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace velkrand::test {

void FakePause::sleep(int milliseconds)
{
    // Each call is recorded before during runs, so an action that looks at calls already sees this
    // one; with no action set, the pause returns at once.
    calls.push_back(milliseconds);
    if (during)
        during();
}

QImage FakeGrabber::grabPrimaryScreen()
{
    // Counted before any throw, so calls includes grabs that failed. Abort is checked first, then
    // refuse, then a non-empty failure, and only after those is a picture handed out; refuse with
    // an empty failure throws GrabRefused with empty text.
    ++calls;
    if (abort)
        throw Abort();
    if (refuse)
        throw GrabRefused(failure);
    if (!failure.isEmpty())
        throw Failure(failure);
    if (pictures.empty())
        throw Failure(QStringLiteral("no picture prepared"));
    // The front picture is taken and removed, so pictures prepared as {a, b} give a on the first
    // grab and b on the second, and a third grab throws.
    QImage next = pictures.front();
    pictures.erase(pictures.begin());
    return next;
}

std::optional<QString> FakeSaveDialog::run(QWidget *, const QString &fileName)
{
    // The name is recorded before the queue is checked, so a run with no answers left still shows
    // up in offered and counts as a cancel.
    offered.push_back(fileName);
    if (answers.empty())
        return std::nullopt;
    // Copied out as a plain QString: GCC 12 misreads a copied optional<QString> at -O2.
    const bool cancel = !answers.front().has_value();
    QString path = answers.front().value_or(QString());
    // The answer is used up whether it is a path or a cancel, so answers {nullopt, path} cancel
    // the first save and pick path for the second.
    answers.erase(answers.begin());
    if (cancel)
        return std::nullopt;
    return path;
}

FakePlatform makeFakePlatform()
{
    FakePlatform fake;
    fake.platform = std::make_unique<Platform>();
    auto pause = std::make_unique<FakePause>();
    auto grabber = std::make_unique<FakeGrabber>();
    auto dialog = std::make_unique<FakeSaveDialog>();
    // The raw pointers are taken before ownership moves into the platform. Moving a unique_ptr
    // leaves the object where it is, so they stay valid while the platform holds these pieces.
    fake.pause = pause.get();
    fake.grabber = grabber.get();
    fake.saveDialog = dialog.get();
    fake.platform->pause = std::move(pause);
    fake.platform->grabber = std::move(grabber);
    fake.platform->saveDialog = std::move(dialog);
    fake.platform->windows = std::make_unique<QtWindowControl>();
    return fake;
}

FakePlatform makeRealGrabPlatform()
{
    FakePlatform fake = makeFakePlatform();
    std::unique_ptr<Platform> real = makeDefaultPlatform();
    // Assigning over the fake grabber destroys it, so its pointer is cleared. The rest of the
    // default platform goes when real leaves scope, while the fake pause and dialog stay.
    fake.platform->grabber = std::move(real->grabber);
    fake.platform->windows = std::move(real->windows);
    fake.grabber = nullptr;
    return fake;
}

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
    // Module state is reset before the forms exist, so a new TForm1 never sees a bitmap or a drag
    // left over from an earlier test.
    QApplication::setApplicationName(QStringLiteral("Velkrand"));
    resetModuleState();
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
    form2.reset();
    form1.reset();
    Form1 = nullptr;
    Form2 = nullptr;
    resetModuleState();
}

std::vector<ShownBox> collectErrorBoxes(const std::function<void()> &action)
{
    std::vector<ShownBox> shown;
    // The timer fires only while an event loop runs, such as a modal box's own loop. Each tick
    // looks at the active modal widget, ignores anything that is not a QMessageBox and presses OK,
    // which lets action carry on.
    QTimer watcher;
    watcher.setInterval(20);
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

QImage patternImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7) & 0xff, (y * 13) & 0xff, ((x + y) * 3) & 0xff);
    }
    return image;
}

QImage noiseImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xff000000;
    }
    return image;
}

namespace {

// The point in the window's coordinates; QTest warns of points past the right or bottom edge.
QPoint windowPoint(QWidget *reference, QPoint at)
{
    QWidget *top = reference->window();
    const QPoint point = reference->mapTo(top, at);
    // QTest reads (0, 0) as "the window's centre".
    if (point.isNull())
        qFatal("pointer input at the window's top-left pixel cannot be sent");
    const QSize size = top->windowHandle()->geometry().size();
    // Points at or past the right or bottom edge are still sent. The warning QTest prints for them
    // is declared expected, so it does not count against the test.
    if (point.x() >= size.width() || point.y() >= size.height())
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("Mouse event at %1, %2 occurs outside target window (%3x%4).")
                           .arg(point.x())
                           .arg(point.y())
                           .arg(size.width())
                           .arg(size.height())));
    return point;
}

} // namespace

void pressAt(QWidget *reference, QPoint at, Qt::MouseButton button)
{
    const QPoint point = windowPoint(reference, at);
    QTest::mousePress(reference->window()->windowHandle(), button, {}, point);
}

void moveTo(QWidget *reference, QPoint at)
{
    const QPoint point = windowPoint(reference, at);
    QTest::mouseMove(reference->window()->windowHandle(), point);
}

void releaseAt(QWidget *reference, QPoint at, Qt::MouseButton button)
{
    const QPoint point = windowPoint(reference, at);
    QTest::mouseRelease(reference->window()->windowHandle(), button, {}, point);
}

namespace {

QRect placeInWindow(const QWidget &widget)
{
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

QString freeDisplay()
{
    // A number from 180 to 299 is free when neither its X socket nor its lock file exists; with
    // none of these files present, the answer is ":180".
    for (int n = 180; n < 300; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

QByteArray cjpeg(const QImage &picture, int quality, const QString &folder)
{
    const QString ppm = folder + QStringLiteral("/in.ppm");
    const QString jpeg = folder + QStringLiteral("/cjpeg.jpg");
    // Both files in folder have fixed names, so a second call overwrites the files of the first.
    if (!picture.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"))
        return {};
    QProcess command;
    command.start(QStringLiteral("cjpeg"),
                  {QStringLiteral("-quality"), QString::number(quality),
                   QStringLiteral("-baseline"), QStringLiteral("-outfile"), jpeg, ppm});
    // A program that cannot start, runs past 60 seconds or exits with a non-zero code gives an
    // empty result, and so does an output file that cannot be read.
    if (!command.waitForFinished(60000) || command.exitCode() != 0)
        return {};
    return contents(jpeg);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates an existing file. The result is true only when every byte was written,
    // since a short or failed write returns a different count.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

QByteArray oldJpegFile()
{
    return QByteArray("\xff\xd8 the user's old picture \xff\xd9").repeated(300);
}

QByteArray encode(const QImage &picture, int quality)
{
    const velkrand::JpegStream stream = velkrand::encodeJpeg(picture, quality);
    return QByteArray(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));
}

// Runs a command; whether it ran and exited with 0.
bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A crash, a run past 60 seconds or a non-zero exit all count as failure.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A helper that has not ended by the return is killed with its QProcess.
void reportTimes(const char *what, const std::vector<qint64> &milliseconds)
{
    // For example, "save" with {12, 15} prints "save, ms: 12 15".
    if (milliseconds.empty())
        return;
    QStringList times;
    for (const qint64 time : milliseconds)
        times << QString::number(time);
    qInfo("%s, ms: %s", what, qPrintable(times.join(QLatin1Char(' '))));
}

const QByteArray &readMore(QProcess &process, QByteArray &said)
{
    said += process.readAllStandardOutput();
    return said;
}

bool startFakeService(QProcess &service, const QString &name, const QStringList &arguments,
                      const QByteArray &address)
{
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!address.isEmpty()) {
        // The environment is replaced only when an address is given; otherwise the service
        // inherits the test's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        service.setProcessEnvironment(environment);
    }
    service.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name, arguments);
    if (!service.waitForStarted(5000))
        return false;
    QByteArray said;
    // Each wait allows 5 seconds, and reading stops once a newline arrives. Output that follows
    // the line in the same read makes the trimmed text differ from "ready", and the start counts
    // as failed.
    while (!said.contains('\n') && service.waitForReadyRead(5000))
        said += service.readAllStandardOutput();
    return said.trimmed() == "ready";
}

QByteArray runDesktopGrab(const QString &program, const QString &file,
                          const QProcessEnvironment &environment)
{
    QProcess grab;
    grab.setProcessEnvironment(environment);
    grab.start(program, {file});
    if (!grab.waitForStarted())
        return "desktop_grab did not start";
    // The helper prints a line and stops. The test checks that line, then writes a newline to let
    // the helper go on.
    if (!grab.waitForReadyRead(30000))
        return "desktop_grab did not reach its pause";
    const QByteArray first = grab.readLine().trimmed();
    if (first != "pausing")
        return "desktop_grab said \"" + first + "\" instead of pausing";
    grab.write("\n");
    if (!grab.waitForFinished(30000))
        return "desktop_grab did not end";
    // Error texts from this function and the helper's final words come back in one value, so
    // callers tell them apart by their content.
    return grab.readAllStandardOutput();
}

ImageMount::ImageMount(const QString &type, const QString &folder, const QString &image)
    : folder(folder)
{
    if (type == QLatin1String("tmpfs")) {
        // A 4 MiB tmpfs with mode 0755; no image or mkfs is involved.
        mounted = runs("mount", {"-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", folder});
        return;
    }
    const QString maker = QStringLiteral("mkfs.") + type;
    // Only /usr/sbin and /sbin are searched. When the mkfs for the type is missing, problem names
    // it and nothing is mounted.
    if (QStandardPaths::findExecutable(maker, {"/usr/sbin", "/sbin"}).isEmpty()) {
        problem = maker + QStringLiteral(" is not installed");
        return;
    }
    QFile file(image);
    // Room for a large picture; xfs takes no less than 300 MB, btrfs 110 MB. The image is sparse.
    const qint64 size = type == "xfs" ? 320 << 20 : type == "btrfs" ? 128 << 20 : 64 << 20;
    // A failure here or further on that sets no problem leaves the default text in problem.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return;
    file.close();
    // btrfs with nodes of 4 KiB: what a quota holds back for a new file is then small beside a
    // picture.
    const QStringList options = type == "exfat" ? QStringList()
        : type == "xfs"                         ? QStringList {"-q", "-f"}
        : type == "btrfs"                       ? QStringList {"-q", "-f", "-n", "4096"}
                                                : QStringList {"-q", "-F"};
    if (!runs(maker, QStringList(options) << image))
        return;
    if (type != QLatin1String("exfat")) {
        mounted = runs("mount", {"-o", "loop", image, folder}); // the loop goes with it
        return;
    }
    QProcess attach;
    attach.start("losetup", {"--find", "--show", image});
    if (!attach.waitForFinished() || attach.exitCode() != 0)
        return;
    // losetup --show prints the device it took, which is kept so the destructor can detach it.
    loop = QString::fromLatin1(attach.readAllStandardOutput().trimmed());
    mounted = runs("mount.exfat-fuse", {loop, folder});
    if (!mounted)
        problem = QStringLiteral("exFAT through FUSE cannot be mounted");
}

ImageMount::~ImageMount()
{
    // Unmounting comes first because the FUSE mount still uses the loop device; only the exFAT
    // path ever sets loop.
    if (mounted)
        runs("umount", {folder});
    if (!loop.isEmpty())
        runs("losetup", {"--detach", loop});
}

} // namespace velkrand::test
