// SPDX-License-Identifier: MIT
// The program's own platform on a real KDE Plasma desktop: KWin's virtual back end with two
// outputs and XWayland, the desktop portal with its KDE back end, kscreen-doctor to choose the
// primary output and the scales as System Settings would, all on a private session bus and as
// an unprivileged user the test creates. screen_colours covers each output with a colour of its
// own; the desktop_grab helper presses "Grab Screen", and the grab must be the primary output.
// KWin gives its own screenshots only to programs an installed desktop entry names: the
// installed program (cmake --install) and a copy of the helper that a test entry names take
// KWin's picture, exactly; the build folder's program and the helper's plain copy fall back to
// the portal. KWin offers screenshots, its own and the portal's, only while it composites with
// OpenGL, which KWin 6 cannot without a GPU's device: there the rows that need a picture skip,
// and the stand-in KWin's screenshot interface takes their place beside the real KWin.
#include "DesktopUser.h"
#include "KWinTestPicture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "Files.h"
#include "Pictures.h"
#include "Processes.h"

#include <unistd.h>

#include <vector>

namespace {

const QString portalKde
    = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");

// The share of the picture's pixels that are colour, give or take tolerance.
double shareOf(const QImage &picture, QColor colour, int tolerance = 8)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            matching += qAbs(qRed(row[x]) - colour.red()) <= tolerance
                && qAbs(qGreen(row[x]) - colour.green()) <= tolerance
                && qAbs(qBlue(row[x]) - colour.blue()) <= tolerance;
        }
    }
    return double(matching) / (double(pixels.width()) * pixels.height());
}

} // namespace

class KdeTest : public QObject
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
    void standIn_data();
    void standIn();

private:
    QByteArray runAsUser(const QString &program, const QStringList &arguments,
                         bool *succeeded = nullptr);
    void findScreenshots();
    void pressGrab(bool named, const QString &platform, const QString &file, QByteArray &said,
                   int &exitCode);
    void runCommand(const QString &program, const QString &platform, const QString &file,
                    QByteArray &bytes, const QString &screen = {});
    QProcessEnvironment userEnvironment() const;
    void setUp(const QStringList &settings, int fontDpi, bool pictures);

    // The home outside the temporary folder, as homes are.
    velkrand::test::DesktopUser user {QStringLiteral("/tmp/velkrand-kde-XXXXXX"),
                                      QStringLiteral("/var/tmp/velkrand-kde-home-XXXXXX")};
    QByteArray x11Display;
    QHash<QString, QColor> colours; // of each output, by name
    QString installed; // the program as cmake --install puts it, its entry beside
    QString built; // the program as the build folder holds it, no entry naming it
    QString noScreenshots; // why KWin takes no pictures here; empty where it does
    QProcess *fakeKWin = nullptr; // the stand-in screenshot interface, once started
    std::vector<qint64> grabTimes;
    std::vector<qint64> shotTimes;
    bool ready = false;
    bool failed = false;
};

QProcessEnvironment KdeTest::userEnvironment() const
{
    QProcessEnvironment environment = user.environment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("velkrand-kde"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    if (!x11Display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x11Display));
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
        if (own.contains(name))
            environment.insert(name, own.value(name));
    }
    // Qt's Wayland platform keeps its globals until exit.
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

QByteArray KdeTest::runAsUser(const QString &program, const QStringList &arguments, bool *succeeded)
{
    return user.run(program, arguments, userEnvironment(), succeeded);
}

// Whether KWin takes screenshots here, and noScreenshots why not: it composites with QPainter
// where it has no OpenGL, and then offers no screenshot interface. Fails where what KWin says of
// its compositing and what it offers disagree.
void KdeTest::findScreenshots()
{
    QVERIFY(user.waitForName(QStringLiteral("org.kde.KWin")));
    const QByteArray answer
        = runAsUser(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.kde.KWin"), QStringLiteral("/Compositor"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                     QStringLiteral("string:org.kde.kwin.Compositing"),
                     QStringLiteral("string:compositingType")});
    static const QRegularExpression quoted(QStringLiteral("\"([a-z0-9]+)\""));
    const QString compositing = quoted.match(QString::fromUtf8(answer)).captured(1);
    if (compositing == QLatin1String("gl2") || compositing == QLatin1String("gles")) {
        QVERIFY(user.waitForName(QStringLiteral("org.kde.KWin.ScreenShot2")));
        return;
    }
    QVERIFY2(compositing == QLatin1String("qpainter"), answer.constData());
    const QByteArray owned
        = runAsUser(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                     QStringLiteral("string:org.kde.KWin.ScreenShot2")});
    QVERIFY2(owned.contains("boolean false"), owned.constData());
    noScreenshots = QStringLiteral("KWin composites with QPainter here (no GPU device for "
                                   "OpenGL), and takes no screenshots, its own or the portal's");
}

void KdeTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root, to create the unprivileged user the desktop runs as");
    for (const char *tool : {"kwin_wayland", "kscreen-doctor", "xrdb", "Xwayland", "dbus-daemon",
                             "dbus-send", "setpriv", "useradd"})
        QVERIFY2(!QStandardPaths::findExecutable(
                      QString::fromLatin1(tool),
                      {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")})
                      .isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing (scripts/deps test)").arg(tool)));
    for (const QString &service : {QStringLiteral("/usr/libexec/xdg-desktop-portal"), portalKde})
        QVERIFY2(QFile::exists(service),
                 qPrintable(QStringLiteral("%1 is missing (scripts/deps test)").arg(service)));

    const QString problem = user.create();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Copies the test's user can run; KWin's without the file capability its package gives it,
    // which exec refuses where the bounding set lacks it.
    const QString kwin = user.copyForUser(QStringLiteral("/usr/bin/kwin_wayland"));
    QVERIFY(!kwin.isEmpty());
    QVERIFY(!user.copyForUser(QStringLiteral(DESKTOP_GRAB)).isEmpty());
    const QString colouring = user.copyForUser(QStringLiteral(SCREEN_COLOURS));
    QVERIFY(!colouring.isEmpty());
    // The helper again, where an entry of the test's own lets it in.
    const QString named = user.copyForUser(QStringLiteral(DESKTOP_GRAB),
                                           user.folder.path() + QStringLiteral("/named"));
    QVERIFY(!named.isEmpty());
    const QString entries = user.folder.path() + QStringLiteral("/share/applications");
    QVERIFY(QDir().mkpath(entries));
    QFile entry(entries + QStringLiteral("/velkrand-desktop-grab.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(("[Desktop Entry]\nType=Application\nName=desktop_grab\nExec=" + named.toUtf8()
                 + "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"));
    entry.close();
    // The program installed as a user installs it, and as the build folder holds it.
    const QString prefix = user.folder.path() + QStringLiteral("/usr");
    QProcess install;
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(PROJECT_BINARY_DIR),
                   QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    installed = prefix + QStringLiteral("/bin/velkrand");
    const QString builtFolder = QFileInfo(QStringLiteral(VELKRAND_EXECUTABLE)).absolutePath();
    built = user.folder.path() + QStringLiteral("/build/bin/velkrand");
    QVERIFY(QDir().mkpath(QFileInfo(built).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(VELKRAND_EXECUTABLE), built));
    for (const QString &library :
         {QStringLiteral(VELKRAND_WINDOW_LIBRARY), QStringLiteral(VELKRAND_KWIN_LIBRARY)}) {
        const QString relative
            = QDir(QFileInfo(builtFolder).absolutePath()).relativeFilePath(library);
        const QString libraryCopy = user.folder.path() + QStringLiteral("/build/") + relative;
        QVERIFY(QDir().mkpath(QFileInfo(libraryCopy).absolutePath()));
        QVERIFY(QFile::copy(library, libraryCopy));
    }
    for (const QString &part : {QStringLiteral("usr"), QStringLiteral("build"),
                                QStringLiteral("named"), QStringLiteral("share")})
        QVERIFY(::system(qPrintable(
                    QStringLiteral("chmod -R a+rX '%1/%2'").arg(user.folder.path(), part)))
                == 0);

    const QString bus = user.startBus(userEnvironment());
    QVERIFY2(bus.isEmpty(), qPrintable(bus));

    // Two outputs side by side; KWin runs the last argument once XWayland is up, which writes
    // the X display's name out for the test and ends (KWin runs on without it).
    const QString displays = user.output + QStringLiteral("/display");
    QProcessEnvironment kwinEnvironment = userEnvironment();
    kwinEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    kwinEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Where KWin looks for the entries that let programs in.
    kwinEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           prefix + QStringLiteral("/share:") + user.folder.path()
                               + QStringLiteral("/share:/usr/local/share:/usr/share"));
    QVERIFY(user.start(
        kwin,
        {QStringLiteral("--virtual"), QStringLiteral("--xwayland"),
         QStringLiteral("--no-lockscreen"), QStringLiteral("--width"), QStringLiteral("1600"),
         QStringLiteral("--height"), QStringLiteral("1000"), QStringLiteral("--output-count"),
         QStringLiteral("2"), QStringLiteral("--socket"), QStringLiteral("velkrand-kde"),
         QStringLiteral("sh -c 'echo \"$DISPLAY\" > %1.part && mv %1.part %1'").arg(displays)},
        kwinEnvironment));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(displays), 30000);
    QFile names(displays);
    QVERIFY(names.open(QIODevice::ReadOnly));
    x11Display = names.readAll().trimmed();
    QVERIFY(!x11Display.isEmpty());
    findScreenshots();
    if (QTest::currentTestFailed())
        return;

    QVERIFY(QDir().mkpath(user.home.path() + QStringLiteral("/Pictures")));
    QVERIFY(::chown(QFile::encodeName(user.home.path() + QStringLiteral("/Pictures")).constData(),
                    user.uid, user.gid)
            == 0);
    QProcessEnvironment services = userEnvironment();
    services.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QVERIFY(user.start(portalKde, {}, services));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.impl.portal.desktop.kde")));
    QVERIFY(user.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {}, services));
    QVERIFY(user.waitForName(QStringLiteral("org.freedesktop.portal.Desktop")));

    QProcess *shown = user.start(colouring, {}, userEnvironment());
    QVERIFY(shown);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(velkrand::test::readMore(*shown, said).count('\n') >= 2, 20000);
    for (const QByteArray &line : said.trimmed().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        QCOMPARE(parts.size(), 2);
        colours.insert(QString::fromUtf8(parts.at(0)), QColor(QString::fromUtf8(parts.at(1))));
    }
    QVERIFY(colours.contains(QStringLiteral("Virtual-0")));
    QVERIFY(colours.contains(QStringLiteral("Virtual-1")));
    ready = true;
}

void KdeTest::cleanup()
{
    failed = failed || QTest::currentTestFailed();
}

void KdeTest::cleanupTestCase()
{
    velkrand::test::reportTimes("press to window back on KDE Plasma", grabTimes);
    velkrand::test::reportTimes("velkrand -o on KDE Plasma", shotTimes);
    user.stop(!ready || failed);
}

void KdeTest::grab_data()
{
    QTest::addColumn<bool>("named"); // the helper an entry lets in to KWin's screenshots
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("setup"); // kscreen-doctor's settings before the grab
    QTest::addColumn<int>("fontDpi"); // the X resources' Xft.dpi, as Plasma sets it; 0: none
    QTest::addColumn<bool>("pictures"); // whether the user has a Pictures folder
    QTest::addColumn<QString>("primary"); // the output in the grab; empty: the grab fails
    QTest::addColumn<QSize>("size");

    const QStringList right {QStringLiteral("output.Virtual-1.priority.1")};
    const QStringList left {QStringLiteral("output.Virtual-0.priority.1")};
    const QStringList mixed {QStringLiteral("output.Virtual-0.scale.2"),
                             QStringLiteral("output.Virtual-1.priority.1")};
    const QSize one(1600, 1000);
    // Qt takes the first output as its primary screen; KDE's order says otherwise.
    QTest::newRow("KWin, native, the right output primary")
        << true << "wayland" << right << 0 << true << "Virtual-1" << one;
    QTest::newRow("KWin, native, the left output primary")
        << true << "wayland" << left << 0 << true << "Virtual-0" << one;
    QTest::newRow("KWin, XWayland, the right output primary")
        << true << "xcb" << right << 0 << true << "Virtual-1" << one;
    // KWin needs no folder of the user's.
    QTest::newRow("KWin, native, no Pictures folder")
        << true << "wayland" << right << 0 << false << "Virtual-1" << one;
    // The virtual output's mode is its device size: at scale 2 or 1.5 that stays, its logical
    // size shrinks.
    QTest::newRow("KWin, native, the primary at scale 2")
        << true << "wayland"
        << QStringList {QStringLiteral("output.Virtual-1.scale.2"),
                        QStringLiteral("output.Virtual-1.priority.1")}
        << 0 << true << "Virtual-1" << one;
    QTest::newRow("KWin, native, the primary at scale 1.5")
        << true << "wayland"
        << QStringList {QStringLiteral("output.Virtual-1.scale.1.5"),
                        QStringLiteral("output.Virtual-1.priority.1")}
        << 0 << true << "Virtual-1" << one;
    QTest::newRow("KWin, XWayland, the left output at scale 2, the right primary")
        << true << "xcb" << mixed << 192 << true << "Virtual-1" << one;
    // Not let in: the portal takes the picture.
    QTest::newRow("portal, native, the right output primary")
        << false << "wayland" << right << 0 << true << "Virtual-1" << one;
    QTest::newRow("portal, XWayland, the right output primary")
        << false << "xcb" << right << 0 << true << "Virtual-1" << one;
    // KDE's portal fails without the folder, and says it was cancelled.
    QTest::newRow("portal, native, no Pictures folder")
        << false << "wayland" << right << 0 << false << "" << one;
    // X11 programs scale themselves: the X server counts at the highest scale, 2, Plasma tells
    // them so by the font resolution (which Qt scales its screens by), and the primary (scale
    // 1) is the X server's 3200x2000 of the portal's picture at that scale.
    QTest::newRow("portal, XWayland, the left output at scale 2, the right primary")
        << false << "xcb" << mixed << 192 << true << "Virtual-1" << QSize(3200, 2000);
}

// The outputs as kscreen-doctor sets them (each setting from a fresh start), the X resources
// as Plasma writes them, and the Pictures folder there or not.
void KdeTest::setUp(const QStringList &settings, int fontDpi, bool pictures)
{
    bool succeeded = false;
    runAsUser(QStringLiteral("kscreen-doctor"),
              QStringList {QStringLiteral("output.Virtual-0.scale.1"),
                           QStringLiteral("output.Virtual-1.scale.1")}
                  + settings,
              &succeeded);
    QVERIFY(succeeded);
    const QString resources = user.output + QStringLiteral("/resources");
    QFile::remove(resources);
    QFile written(resources);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(fontDpi ? "Xft.dpi: " + QByteArray::number(fontDpi) + "\n" : QByteArray());
    written.close();
    QVERIFY(QFile::setPermissions(resources, QFile::ReadOwner | QFile::ReadOther));
    runAsUser(QStringLiteral("xrdb"),
              {QStringLiteral("-nocpp"), QStringLiteral("-load"), resources}, &succeeded);
    QVERIFY(succeeded);
    const QString picturesFolder = user.home.path() + QStringLiteral("/Pictures");
    if (pictures) {
        QVERIFY(QDir().mkpath(picturesFolder));
        QVERIFY(::chown(QFile::encodeName(picturesFolder).constData(), user.uid, user.gid) == 0);
    } else {
        QVERIFY(QDir(picturesFolder).removeRecursively());
    }
    // KWin lays the outputs out anew, and a client may for a while see only one of them (once
    // in CI, under load, after the fixed second that was the whole wait here).
    QByteArray listed;
    const auto bothListed = [&] {
        listed = runAsUser(installed, {QStringLiteral("--list-screens")});
        return listed.count("Virtual-") == 2;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(bothListed(), listed.constData(), 15000);
    QTest::qWait(1000); // and the colours are drawn anew
}

// Runs the desktop_grab helper as the user on platform, its copy an entry names or its plain
// one, presses on past its pause and waits for its end: what it said, and its exit code.
void KdeTest::pressGrab(bool named, const QString &platform, const QString &file, QByteArray &said,
                        int &exitCode)
{
    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x11Display));
    QFile::remove(file);
    const QString helperPath = user.folder.path() + (named ? QStringLiteral("/named") : QString())
        + QStringLiteral("/desktop_grab");
    QProcess *helper = user.start(helperPath, {file}, environment);
    QVERIFY(helper);
    QTRY_VERIFY_WITH_TIMEOUT(velkrand::test::readMore(*helper, said).contains("pausing"), 30000);
    helper->write("\n");
    QVERIFY(helper->waitForFinished(60000));
    said += helper->readAllStandardOutput();
    exitCode = helper->exitCode();
}

// Runs the command as the user starts it, velkrand -o file -q 90 on platform (--screen screen
// where given), to a success: the file's bytes.
void KdeTest::runCommand(const QString &program, const QString &platform, const QString &file,
                         QByteArray &bytes, const QString &screen)
{
    QFile::remove(file);
    QProcess command;
    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    command.setProcessEnvironment(environment);
    QElapsedTimer took;
    took.start();
    QStringList arguments {QStringLiteral("--reuid=%1").arg(user.uid),
                           QStringLiteral("--regid=%1").arg(user.gid),
                           QStringLiteral("--clear-groups"),
                           program,
                           QStringLiteral("-o"),
                           file,
                           QStringLiteral("-q"),
                           QStringLiteral("90")};
    if (!screen.isEmpty())
        arguments << QStringLiteral("--screen") << screen;
    command.start(QStringLiteral("setpriv"), arguments);
    QVERIFY(command.waitForFinished(60000));
    const QByteArray said = command.readAllStandardError();
    QVERIFY2(command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0,
             said.constData());
    shotTimes.push_back(took.elapsed());
    bytes = velkrand::test::contents(file);
    QVERIFY(!bytes.isEmpty());
}

void KdeTest::grab()
{
    QFETCH(bool, named);
    QFETCH(QString, platform);
    QFETCH(QStringList, setup);
    QFETCH(int, fontDpi);
    QFETCH(bool, pictures);
    QFETCH(QString, primary);
    QFETCH(QSize, size);
    QVERIFY(ready);
    if (!noScreenshots.isEmpty())
        QSKIP(qPrintable(noScreenshots));
    setUp(setup, fontDpi, pictures);
    if (QTest::currentTestFailed())
        return;
    const QString picturesFolder = user.home.path() + QStringLiteral("/Pictures");

    const QString grabFile = user.output + QStringLiteral("/grab.png");
    QByteArray said;
    int exitCode = -1;
    pressGrab(named, platform, grabFile, said, exitCode);
    if (QTest::currentTestFailed())
        return;
    if (primary.isEmpty()) {
        // After KWin's refusal, the portal's failure.
        QVERIFY2(said.contains("failed: ")
                     && said.contains("KWin does not let this program take screenshots itself")
                     && said.contains("The desktop did not take the screenshot (response 1)")
                     && said.contains(QFile::encodeName(picturesFolder)),
                 said.constData());
        return;
    }
    QVERIFY2(exitCode == 0, said.constData());
    static const QRegularExpression grabbed(QStringLiteral("grabbed (\\d+)x(\\d+) (\\d+)"));
    const auto match = grabbed.match(QString::fromUtf8(said));
    QVERIFY2(match.hasMatch(), said.constData());
    grabTimes.push_back(match.captured(3).toLongLong());
    const QImage grab(grabFile);
    QCOMPARE(grab.size(), size);
    // KWin's own picture is the primary's colour throughout, with no pointer on it; the
    // portal's has the pointer.
    const double share
        = named ? shareOf(grab, colours.value(primary), 0) : shareOf(grab, colours.value(primary));
    QVERIFY2(named ? share == 1.0 : share > 0.99, qPrintable(QString::number(share)));
    // Nothing is left in Pictures: the portal's picture is gone with the grab.
    QCOMPARE(QDir(picturesFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void KdeTest::oneShot_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("pictures");
    QTest::addColumn<QString>("screen"); // --screen, empty for the primary (Virtual-1)

    QTest::newRow("installed, native") << true << "wayland" << true << QString();
    QTest::newRow("installed, native, no Pictures folder")
        << true << "wayland" << false << QString();
    QTest::newRow("installed, XWayland") << true << "xcb" << true << QString();
    QTest::newRow("build folder, native") << false << "wayland" << true << QString();
    // KWin's picture of the output by its name; the portal's cut there from the desktop's.
    QTest::newRow("installed, native, the other output by name")
        << true << "wayland" << true << "Virtual-0";
    QTest::newRow("installed, XWayland, the other output by name")
        << true << "xcb" << true << "Virtual-0";
    QTest::newRow("build folder, native, the other output by name")
        << false << "wayland" << true << "Virtual-0";
}

// The command started as a user starts it: installed, KWin's picture, the same bytes as cjpeg
// writes of it; from the build folder, through the portal.
void KdeTest::oneShot()
{
    QFETCH(bool, installed);
    QFETCH(QString, platform);
    QFETCH(bool, pictures);
    QFETCH(QString, screen);
    QVERIFY(ready);
    if (!noScreenshots.isEmpty())
        QSKIP(qPrintable(noScreenshots));
    setUp({QStringLiteral("output.Virtual-1.priority.1")}, 0, pictures);
    if (QTest::currentTestFailed())
        return;
    QByteArray bytes;
    runCommand(installed ? this->installed : built, platform,
               user.output + QStringLiteral("/shot.jpg"), bytes, screen);
    if (QTest::currentTestFailed())
        return;
    const QColor primary = colours.value(screen.isEmpty() ? QStringLiteral("Virtual-1") : screen);
    if (installed) {
        QImage expected(1600, 1000, QImage::Format_RGB32);
        expected.fill(primary);
        QVERIFY(bytes == velkrand::test::cjpeg(expected, 90, user.output));
    } else {
        const QImage picture = QImage::fromData(bytes, "JPEG");
        QCOMPARE(picture.size(), QSize(1600, 1000));
        const double share = shareOf(picture, primary);
        QVERIFY2(share > 0.99, qPrintable(QString::number(share)));
    }
    QCOMPARE(QDir(user.home.path() + QStringLiteral("/Pictures"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void KdeTest::standIn_data()
{
    QTest::addColumn<bool>("command"); // the installed velkrand -o, else the window's grab
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("primary"); // the output KDE makes primary
    QTest::addColumn<QString>("screen"); // the command's --screen, empty for none

    QTest::newRow("window, native, the right output primary") << false << "wayland"
                                                              << "Virtual-1" << QString();
    QTest::newRow("window, native, the left output primary") << false << "wayland"
                                                             << "Virtual-0" << QString();
    QTest::newRow("window, XWayland, the right output primary") << false << "xcb"
                                                                << "Virtual-1" << QString();
    QTest::newRow("command, native, the left output primary") << true << "wayland"
                                                              << "Virtual-0" << QString();
    QTest::newRow("command, native, the right output by name") << true << "wayland"
                                                               << "Virtual-0"
                                                               << "Virtual-1";
}

// Where KWin takes no screenshots, the stand-in offers its interface on the user's bus beside
// the real KWin: the program finds KDE's primary output as KWin announces it, asks for it by
// KWin's name, natively and under XWayland, and keeps the stand-in's picture exactly.
void KdeTest::standIn()
{
    QFETCH(bool, command);
    QFETCH(QString, platform);
    QFETCH(QString, primary);
    QFETCH(QString, screen);
    QVERIFY(ready);
    if (noScreenshots.isEmpty())
        QSKIP("KWin takes screenshots itself here, and the rows above take them");
    setUp({QStringLiteral("output.%1.priority.1").arg(primary)}, 0, true);
    if (QTest::currentTestFailed())
        return;
    if (!fakeKWin) {
        const QString copy = user.copyForUser(QStringLiteral(FAKE_KWIN));
        QVERIFY(!copy.isEmpty());
        // KWin's pictures of an output are in this format.
        fakeKWin = user.start(copy, {QStringLiteral("picture"), QStringLiteral("argb32")},
                              userEnvironment());
        QVERIFY(fakeKWin);
        QVERIFY(user.waitForName(QStringLiteral("org.kde.KWin.ScreenShot2")));
        // Its "ready" may come after the bus has told that the name is taken.
        QByteArray said;
        QTRY_VERIFY(velkrand::test::readMore(*fakeKWin, said).contains("ready\n"));
    }
    QByteArray asked;
    velkrand::test::readMore(*fakeKWin, asked);
    asked.clear();
    const QImage expected = velkrand::test::kwinTestPicture();
    if (command) {
        QByteArray bytes;
        runCommand(installed, platform, user.output + QStringLiteral("/shot.jpg"), bytes, screen);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(bytes == velkrand::test::cjpeg(expected, 90, user.output));
    } else {
        const QString file = user.output + QStringLiteral("/grab.png");
        QByteArray said;
        int exitCode = -1;
        pressGrab(true, platform, file, said, exitCode);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(exitCode == 0, said.constData());
        QCOMPARE(QImage(file).convertToFormat(QImage::Format_RGB32), expected);
    }
    QTRY_VERIFY(velkrand::test::readMore(*fakeKWin, asked).contains('\n'));
    QCOMPARE(asked.trimmed(),
             (screen.isEmpty() ? primary : screen).toUtf8()
                 + " include-cursor=0 native-resolution=1");
}

QTEST_GUILESS_MAIN(KdeTest)

#include "tst_kde.moc"
