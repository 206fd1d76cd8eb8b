// SPDX-License-Identifier: MIT
// The program's own platform under a real compositor: a headless sway with the desktop portal
// (its wlr back end, the gtk one for the Access portal, the permission store), PipeWire and
// XWayland, all on a private session bus. Sway refuses to run as root, so everything runs as an
// unprivileged user the test creates. The desktop_grab helper presses "Grab Screen", and the
// command takes its one shot; the compositor's own screenshots (grim) of the primary output
// before the program starts and during the pause are what the grab is compared with, and
// cjpeg's encoding of them what the command's file is.
#include "DesktopUser.h"
#include "Files.h"
#include "Pictures.h"
#include "Processes.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The largest difference of one colour channel between two pictures of one size, and the mean.
struct Difference
{
    int largest = 0;
    double mean = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    Difference result;
    qint64 total = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            for (const int d : {qAbs(qRed(l[x]) - qRed(r[x])), qAbs(qGreen(l[x]) - qGreen(r[x])),
                                qAbs(qBlue(l[x]) - qBlue(r[x]))}) {
                result.largest = qMax(result.largest, d);
                total += d;
            }
        }
    }
    result.mean = double(total) / (3.0 * left.width() * left.height());
    return result;
}

// Squares of colour, so that a shifted or wrongly scaled part shows, and smooth enough inside
// that a picture drawn at twice the size and brought down again stays close.
QImage background(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x / 40 * 53) & 0xff, (y / 40 * 97) & 0xff, ((x + y) / 8) & 0xff);
    }
    return image;
}

} // namespace

class CompositorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void grab_data();
    void grab();
    void oneShot_data();
    void oneShot();
    void clipboard_data();
    void clipboard();
    void byName_data();
    void byName();

private:
    // Sets the outputs up for a row: HEADLESS-1 as given, HEADLESS-2 on or off.
    bool arrange(const QString &first, const QString &second);
    QProcessEnvironment grabEnvironment(const QString &platform, const QString &session,
                                        bool waylandSet, const QString &route);
    QImage screenshot(const QString &name, const QString &output = QStringLiteral("HEADLESS-1"));
    bool steadyScreenshot(QImage &shot);
    bool sway(const QString &command);
    QProcessEnvironment userEnvironment() const;

    // The home outside the temporary folder, as homes are: a temporary folder that holds the
    // home is not one whose files the program removes.
    velkrand::test::DesktopUser user {QStringLiteral("/tmp/velkrand-compositor-XXXXXX"),
                                      QStringLiteral("/var/tmp/velkrand-home-XXXXXX")};
    QByteArray waylandDisplay;
    QByteArray x11Display;
    QString swaySocket;
    std::vector<qint64> grabTimes;
    QString command; // the product's command, where the test's user can run it
    bool secondOutput = false; // HEADLESS-2 exists
    bool ready = false;
    bool failed = false;
};

QProcessEnvironment CompositorTest::userEnvironment() const
{
    QProcessEnvironment environment = user.environment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    if (!waylandDisplay.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(waylandDisplay));
    // The sanitizers' settings reach the helper; their suppressions are copied where the
    // test's user can read them.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                                QStringLiteral("LSAN_OPTIONS")}) {
        if (own.contains(name))
            environment.insert(name, own.value(name));
    }
    // Qt's Wayland platform keeps its globals until exit; the slow unwinder sees past
    // libwayland-client to whose they are, so that only those are let through.
    const QString address = own.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (address.isEmpty() ? QString() : address + QLatin1Char(':'))
                           + QStringLiteral("fast_unwind_on_malloc=0"));
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]*)"));
    const QString leaks = own.value(QStringLiteral("LSAN_OPTIONS"));
    if (const auto match = suppressions.match(leaks); match.hasMatch()) {
        const QString copy = user.folder.path() + QStringLiteral("/lsan.supp");
        QFile::copy(match.captured(1), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        environment.insert(
            QStringLiteral("LSAN_OPTIONS"),
            QString(leaks).replace(match.capturedStart(1), match.capturedLength(1), copy));
    }
    return environment;
}

QImage CompositorTest::screenshot(const QString &name, const QString &output)
{
    const QString path = user.output + QStringLiteral("/") + name + QStringLiteral(".png");
    bool succeeded = false;
    user.run(QStringLiteral("grim"), {QStringLiteral("-o"), output, path}, userEnvironment(),
             &succeeded);
    return succeeded ? QImage(path) : QImage();
}

// The primary output as it shows, in shot; true once a second picture of it is the same.
bool CompositorTest::steadyScreenshot(QImage &shot)
{
    shot = screenshot(QStringLiteral("before"));
    return !shot.isNull() && shot == screenshot(QStringLiteral("before-again"));
}

bool CompositorTest::sway(const QString &command)
{
    bool succeeded = false;
    const QByteArray answer
        = user.run(QStringLiteral("swaymsg"), {QStringLiteral("-s"), swaySocket, command},
                   userEnvironment(), &succeeded);
    if (!succeeded)
        qWarning("swaymsg %s: %s", qPrintable(command), answer.constData());
    return succeeded;
}

void CompositorTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root, to create the unprivileged user the compositor runs as");
    for (const char *tool : {"sway", "grim", "swaymsg", "Xwayland", "pipewire", "dbus-daemon",
                             "dbus-send", "setpriv", "useradd"})
        QVERIFY2(!QStandardPaths::findExecutable(
                      QString::fromLatin1(tool),
                      {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")})
                      .isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing (scripts/deps test)").arg(tool)));
    for (const char *service : {"xdg-desktop-portal", "xdg-desktop-portal-wlr",
                                "xdg-desktop-portal-gtk", "xdg-permission-store"})
        QVERIFY2(QFile::exists(QStringLiteral("/usr/libexec/") + QString::fromLatin1(service)),
                 qPrintable(QStringLiteral("%1 is missing (scripts/deps test)").arg(service)));

    const QString problem = user.create();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The build folder may be out of the user's reach: the helper is run from a copy.
    QVERIFY(!user.copyForUser(QStringLiteral(DESKTOP_GRAB)).isEmpty());
    // The command and its window library, in the same places relative to each other.
    command = user.copyCommand(QStringLiteral(VELKRAND_EXECUTABLE),
                               QStringLiteral(VELKRAND_WINDOW_LIBRARY));
    QVERIFY(!command.isEmpty());
    const QString wallpaper = user.folder.path() + QStringLiteral("/background.png");
    QVERIFY(background(1600, 1000).save(wallpaper));

    // A bus that starts nothing by itself: every service on it is one of ours.
    const QString bus = user.startBus(userEnvironment());
    QVERIFY2(bus.isEmpty(), qPrintable(bus));

    // No bar, no borders, a picture of our own behind the windows; XWayland starts with the
    // first X client. The session's display names are written out for the test.
    const QString displays = user.output + QStringLiteral("/displays");
    const QString config = user.folder.path() + QStringLiteral("/sway.conf");
    QFile swayConfig(config);
    QVERIFY(swayConfig.open(QIODevice::WriteOnly));
    swayConfig.write(
        QStringLiteral("output HEADLESS-1 resolution 1600x1000 position 0 0 bg %1 fill\n"
                       "default_border none\n"
                       "default_floating_border none\n"
                       "xwayland enable\n"
                       "exec echo \"$WAYLAND_DISPLAY $DISPLAY\" > %2.part && mv %2.part %2\n")
            .arg(wallpaper, displays)
            .toUtf8());
    swayConfig.close();
    QFile::setPermissions(config, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QProcessEnvironment swayEnvironment = userEnvironment();
    swayEnvironment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    swayEnvironment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    swayEnvironment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    const QProcess *compositor = user.start(QStringLiteral("/usr/bin/sway"),
                                            {QStringLiteral("-c"), config}, swayEnvironment);
    QVERIFY(compositor);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(displays), 20000);
    QFile names(displays);
    QVERIFY(names.open(QIODevice::ReadOnly));
    const QList<QByteArray> both = names.readAll().trimmed().split(' ');
    QCOMPARE(both.size(), 2);
    waylandDisplay = both.at(0);
    x11Display = both.at(1);
    swaySocket = QStringLiteral("%1/sway-ipc.%2.%3.sock")
                     .arg(user.runtime)
                     .arg(user.uid)
                     .arg(compositor->processId());
    QVERIFY(QFile::exists(swaySocket));

    QProcessEnvironment services = userEnvironment();
    // The gtk back end needs no accessibility bus, which this bus would not start anyway.
    services.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    services.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    QVERIFY(user.start(QStringLiteral("/usr/bin/pipewire"), {}, services));
    // The wlr back end gives up when PipeWire is not there yet.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(user.runtime + QStringLiteral("/pipewire-0")), 10000);
    QVERIFY(user.start(QStringLiteral("/usr/libexec/xdg-permission-store"),
                       {QStringLiteral("--replace")}, services));
    QVERIFY(user.start(QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"), {}, services));
    QVERIFY(user.start(QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk"), {}, services));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.impl.portal.PermissionStore")));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.impl.portal.desktop.wlr")));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.impl.portal.desktop.gtk")));
    QVERIFY(user.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {}, services));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.portal.Desktop")));
    ready = true;
}

void CompositorTest::cleanup()
{
    failed = failed || QTest::currentTestFailed();
}

void CompositorTest::cleanupTestCase()
{
    velkrand::test::reportTimes("press to window back on sway", grabTimes);
    // Last started, first ended: the portals before the compositor and the bus. What the
    // desktop's programs said, when something went wrong.
    user.stop(!ready || failed);
    // The wlr back end leaves its picture here; nothing else of the user's may be left.
    const QString left = QStringLiteral("/tmp/out.png");
    struct stat status = {};
    if (user.uid != 0 && ::lstat(QFile::encodeName(left).constData(), &status) == 0
        && status.st_uid == user.uid)
        QFile::remove(left);
}

bool CompositorTest::arrange(const QString &first, const QString &second)
{
    if (!sway(QStringLiteral("output HEADLESS-1 ") + first))
        return false;
    // Headless outputs cannot be taken away again (sway 1.7): the rows with two come last.
    if (second.isEmpty()) {
        if (secondOutput)
            qWarning("a row with one output after one with two");
        return !secondOutput;
    }
    if (!secondOutput)
        secondOutput = sway(QStringLiteral("create_output"));
    if (!secondOutput)
        return false;
    return sway(QStringLiteral("output HEADLESS-2 enable ") + second);
}

QProcessEnvironment CompositorTest::grabEnvironment(const QString &platform, const QString &session,
                                                    bool waylandSet, const QString &route)
{
    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), session);
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x11Display));
    if (!waylandSet)
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!route.isEmpty()) {
        environment.insert(QStringLiteral("VELKRAND_CAPTURE_ROUTE"), route);
    } else if (waylandSet) {
        // The compositor's own capture needs no portal: one out of reach shows it was not used.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + user.folder.path()
                               + QStringLiteral("/no-bus"));
    }
    return environment;
}

namespace {

const QString plain = QStringLiteral("resolution 1600x1000 position 0 0 scale 1 transform normal");
const QString right
    = QStringLiteral("resolution 1200x800 position 1600 0 scale 2 bg #c03030 solid_color");

} // namespace

void CompositorTest::grab_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("session"); // XDG_SESSION_TYPE
    QTest::addColumn<bool>("waylandSet"); // whether WAYLAND_DISPLAY is set
    QTest::addColumn<QString>("route"); // forced; empty: the compositor's own, with no portal
    QTest::addColumn<QString>("first"); // HEADLESS-1's settings
    QTest::addColumn<QString>("second"); // HEADLESS-2's, empty for none
    QTest::addColumn<QSize>("size"); // the grab's size
    QTest::addColumn<bool>("exact"); // the same pixels as the compositor's own shot

    const QString twice = QStringLiteral("resolution 1600x1000 position 0 0 scale 2");
    // 1000x600 logical, so that grim's picture at 1.5 is the output's own pixels too.
    const QString fractional = QStringLiteral("resolution 1500x900 position 0 0 scale 1.5");
    const QString turned = QStringLiteral("resolution 1600x1000 position 0 0 scale 1 transform 90");
    const QSize full(1600, 1000);
    for (const auto &variant :
         {std::pair {QStringLiteral("wayland"), QStringLiteral("native Wayland")},
          std::pair {QStringLiteral("xcb"), QStringLiteral("XWayland")}}) {
        const QString &platform = variant.first;
        const QString &name = variant.second;
        const auto row = [&name](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(name + QLatin1String(what)));
        };
        row("") << platform << "wayland" << true << QString() << plain << QString() << full << true;
        row(" at scale 2") << platform << "wayland" << true << QString() << twice << QString()
                           << full << true;
        row(" at scale 1.5") << platform << "wayland" << true << QString() << fractional
                             << QString() << QSize(1500, 900) << true;
        row(" on an output turned by 90 degrees")
            << platform << "wayland" << true << QString() << turned << QString()
            << QSize(1000, 1600) << true;
        row(" through the portal when told to")
            << platform << "wayland" << true << "portal" << plain << QString() << full << true;
    }
    // A compositor started from a text console: only the X server tells, and without
    // WAYLAND_DISPLAY only the portal reaches the compositor.
    QTest::newRow("XWayland, session type tty, no WAYLAND_DISPLAY")
        << "xcb"
        << "tty" << false << "" << plain << QString() << full << true;
    for (const auto &variant :
         {std::pair {QStringLiteral("wayland"), QStringLiteral("native Wayland")},
          std::pair {QStringLiteral("xcb"), QStringLiteral("XWayland")}}) {
        QTest::newRow(qPrintable(variant.second + QLatin1String(", two outputs of scales 1 and 2")))
            << variant.first << "wayland" << true << QString() << plain << right << full << true;
    }
    // The portal pictures both outputs at the higher scale: drawn at twice the size and brought
    // down again.
    QTest::newRow("two outputs, scales 1 and 2, through the portal")
        << "wayland"
        << "wayland" << true << "portal" << plain << right << full << false;
}

void CompositorTest::grab()
{
    QFETCH(QString, platform);
    QFETCH(QString, session);
    QFETCH(bool, waylandSet);
    QFETCH(QString, route);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QSize, size);
    QFETCH(bool, exact);

    QVERIFY(arrange(first, second));
    // The desktop without the program, once the background has been drawn anew.
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(steadyScreenshot(before), 10000);

    const QProcessEnvironment environment = grabEnvironment(platform, session, waylandSet, route);
    const QString grabFile = user.output + QStringLiteral("/grab.png");
    QFile::remove(grabFile);
    QProcess *helper
        = user.start(user.folder.path() + QStringLiteral("/desktop_grab"), {grabFile}, environment);
    QVERIFY(helper);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(velkrand::test::readMore(*helper, said).contains("pausing"), 30000);
    const QImage during = screenshot(QStringLiteral("during"));
    helper->write("\n");
    QVERIFY(helper->waitForFinished(60000));
    said += helper->readAllStandardOutput();
    QVERIFY2(helper->exitCode() == 0, said.constData());

    static const QRegularExpression grabbed(QStringLiteral("grabbed (\\d+)x(\\d+) (\\d+)"));
    const auto match = grabbed.match(QString::fromUtf8(said));
    QVERIFY2(match.hasMatch(), said.constData());
    grabTimes.push_back(match.captured(3).toLongLong());
    const QImage grab(grabFile);
    QCOMPARE(grab.size(), size);
    // The portal's picture is gone with the grab; nothing is left in the user's folders.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/out.png")));
    QCOMPARE(
        QDir(user.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());

    // The window left the screen before the pause began, and is not in the grab.
    QCOMPARE(during, before);
    if (exact) {
        QCOMPARE(grab.convertToFormat(QImage::Format_RGB32),
                 before.convertToFormat(QImage::Format_RGB32));
    } else {
        // Close, not equal. The other output (a plain red) is nowhere in it.
        QCOMPARE(before.size(), size);
        const Difference off = difference(grab, before);
        QVERIFY2(off.mean < 2.0 && off.largest < 64,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(off.mean).arg(off.largest)));
    }
}

void CompositorTest::oneShot_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty for unset
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // After the window's rows, which leave a second output on the right.
    QTest::newRow("native") << QString() << plain << right;
    QTest::newRow("XWayland") << "xcb" << plain << right;
    QTest::newRow("native, scale 2, beside a second output")
        << QString() << QStringLiteral("resolution 1600x1000 position 0 0 scale 2") << right;
    QTest::newRow("XWayland, two outputs of scales 1 and 2") << "xcb" << plain << right;
}

void CompositorTest::oneShot()
{
    QFETCH(QString, platform);
    QFETCH(QString, first);
    QFETCH(QString, second);

    QVERIFY(arrange(first, second));
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(steadyScreenshot(before), 10000);
    // libjpeg-turbo's own encoding of the compositor's picture of the primary output.
    const QByteArray oracle = velkrand::test::cjpeg(before, 90, user.output);
    QVERIFY(!oracle.isEmpty());

    QProcessEnvironment environment
        = grabEnvironment(platform, QStringLiteral("wayland"), true, QString());
    if (platform.isEmpty())
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString file = user.output + QStringLiteral("/shot.jpg");
    QFile::remove(file);
    QProcess *shot = user.start(command, {QStringLiteral("-o"), file}, environment);
    QVERIFY(shot);
    QVERIFY(shot->waitForFinished(30000));
    QCOMPARE(shot->exitCode(), 0);
    QVERIFY2(velkrand::test::contents(file) == oracle,
             "not cjpeg's bytes for the compositor's picture");
}

void CompositorTest::clipboard_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty for unset
    QTest::newRow("native") << QString();
    QTest::newRow("XWayland") << "xcb";
}

// The command returns at once and a process of its own holds the compositor's clipboard through
// its data control: wl-paste pastes the primary output as PNG and as cjpeg's JPEG of it, until
// another program copies, and then nothing of it is left.
void CompositorTest::clipboard()
{
    QFETCH(QString, platform);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty(),
             "wl-clipboard is needed (scripts/deps test)");
    QVERIFY(arrange(plain, right));
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(steadyScreenshot(before), 10000);
    const QByteArray oracle = velkrand::test::cjpeg(before, 90, user.output);
    QVERIFY(!oracle.isEmpty());
    QProcessEnvironment environment
        = grabEnvironment(platform, QStringLiteral("wayland"), true, QString());
    if (platform.isEmpty())
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const auto serving = [this] {
        QList<qint64> found;
        const QString program = QFileInfo(command).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (number
                && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
                    == program)
                found << pid;
        }
        return found;
    };
    const auto stop = qScopeGuard([&] {
        for (const qint64 pid : serving())
            ::kill(pid_t(pid), SIGTERM);
    });

    QProcess *copying = user.start(command, {QStringLiteral("-c")}, environment);
    QVERIFY(copying);
    QVERIFY(copying->waitForFinished(30000));
    QCOMPARE(copying->exitCode(), 0);
    QCOMPARE(serving().size(), 1);

    bool pasted = false;
    const QByteArray types = user.run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")},
                                      userEnvironment(), &pasted);
    QVERIFY2(pasted && types.split('\n').contains("image/png")
                 && types.split('\n').contains("image/jpeg"),
             types.constData());
    const QByteArray png = user.run(
        QStringLiteral("wl-paste"),
        {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("image/png")},
        userEnvironment(), &pasted);
    QVERIFY(pasted);
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32),
             before.convertToFormat(QImage::Format_RGB32));
    const QByteArray jpeg = user.run(
        QStringLiteral("wl-paste"),
        {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("image/jpeg")},
        userEnvironment(), &pasted);
    QVERIFY(pasted);
    QVERIFY2(jpeg == oracle, "not cjpeg's bytes for the compositor's picture");

    // Another program copies. wl-copy serves until it is replaced or the test ends, not for one
    // paste only: any other client's paste before wl-paste's (seen once in CI, on the XWayland
    // row) would leave wl-paste nothing.
    QVERIFY(user.start(QStringLiteral("wl-copy"),
                       {QStringLiteral("--foreground"), QStringLiteral("text")},
                       userEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(serving().isEmpty(), 10000);
    QCOMPARE(user.run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")},
                      userEnvironment(), &pasted),
             QByteArray("text"));
}

void CompositorTest::byName_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty for unset
    QTest::addColumn<QString>("route"); // forced, or empty
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the output file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // what it prints, on standard output for 0
    QTest::addColumn<QString>("taken"); // the output the file must show; empty for no file
    QTest::addColumn<bool>("exact"); // cjpeg's bytes for grim's picture of it, not only close

    // The compositor's names, and its logical layout: HEADLESS-2 at scale 2 is 600 wide there.
    const QByteArray listed = "HEADLESS-1 1600x1000 at 0,0 scale 1 primary\n"
                              "HEADLESS-2 1200x800 at 1600,0 scale 2\n";
    QTest::newRow("native, listed") << QString() << QString() << QStringList {"--list-screens"} << 0
                                    << listed << QString() << true;
    // Under XWayland the primary is the X server's, in the same words.
    QTest::newRow("XWayland, listed")
        << "xcb" << QString() << QStringList {"--list-screens"} << 0 << listed << QString() << true;
    QTest::newRow("native, the second by name")
        << QString() << QString() << QStringList {"--screen", "HEADLESS-2", "-o", "FILE"} << 0
        << QByteArray() << "HEADLESS-2" << true;
    QTest::newRow("XWayland, the second by name")
        << "xcb" << QString() << QStringList {"--screen", "HEADLESS-2", "-o", "FILE"} << 0
        << QByteArray() << "HEADLESS-2" << true;
    QTest::newRow("native, the primary by name")
        << QString() << QString() << QStringList {"--screen", "HEADLESS-1", "-o", "FILE"} << 0
        << QByteArray() << "HEADLESS-1" << true;
    // The portal pictures the whole desktop at scale 2; the named output is cut from it.
    QTest::newRow("through the portal, the first cut out")
        << QString() << "portal" << QStringList {"--screen", "HEADLESS-1", "-o", "FILE"} << 0
        << QByteArray() << "HEADLESS-1" << false;
    QTest::newRow("through the portal, the second cut out")
        << QString() << "portal" << QStringList {"--screen", "HEADLESS-2", "-o", "FILE"} << 0
        << QByteArray() << "HEADLESS-2" << false;
    QTest::newRow("unknown name")
        << QString() << QString() << QStringList {"--screen", "HEADLESS-9", "-o", "FILE"} << 2
        << "velkrand: there is no screen named \"HEADLESS-9\"; the screens are:\n" + listed
        << QString() << true;
}

// --screen and --list-screens by the compositor's own output names, beside a second output of
// another scale: the file is what grim pictures of the named output.
void CompositorTest::byName()
{
    QFETCH(QString, platform);
    QFETCH(QString, route);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QFETCH(QString, taken);
    QFETCH(bool, exact);

    QVERIFY(arrange(plain, right));
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(steadyScreenshot(before), 10000);
    const QImage shown = taken.isEmpty() ? QImage() : screenshot(QStringLiteral("named"), taken);
    QVERIFY(taken.isEmpty() || !shown.isNull());

    QProcessEnvironment environment
        = grabEnvironment(platform, QStringLiteral("wayland"), true, route);
    if (platform.isEmpty())
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString file = user.output + QStringLiteral("/named.jpg");
    QFile::remove(file);
    arguments.replaceInStrings(QStringLiteral("FILE"), file);
    // Its standard error goes to its log: what this run adds to it.
    QFile log(user.output + QStringLiteral("/velkrand.log"));
    const qint64 logged = log.size();
    QProcess *shot = user.start(command, arguments, environment);
    QVERIFY(shot);
    QVERIFY(shot->waitForFinished(60000));
    const QByteArray output = shot->readAllStandardOutput();
    QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(logged));
    const QByteArray errors = log.readAll();
    QCOMPARE(exitCode == 0 ? output : errors, said);
    QCOMPARE(shot->exitCode(), exitCode);
    if (taken.isEmpty()) {
        QVERIFY(!QFile::exists(file));
        return;
    }
    if (exact) {
        QVERIFY2(velkrand::test::contents(file) == velkrand::test::cjpeg(shown, 90, user.output),
                 "not cjpeg's bytes for grim's picture of the output");
        return;
    }
    // Brought down from the portal's picture at scale 2 and then encoded: close on the whole,
    // where a part shifted or of the other output is far off.
    const QImage grabbed(file);
    QCOMPARE(grabbed.size(), shown.size());
    const Difference off = difference(grabbed, shown);
    QVERIFY2(off.mean < 3.0,
             qPrintable(QStringLiteral("mean %1, largest %2").arg(off.mean).arg(off.largest)));
}

QTEST_GUILESS_MAIN(CompositorTest)

#include "tst_compositor.moc"
