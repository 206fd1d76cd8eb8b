// SPDX-License-Identifier: MIT
// The command on GNOME's compositor: a headless mutter with XWayland on a private session bus,
// run as the unprivileged user the desktop tests create. Mutter offers no data control, so no
// program without a window can set its clipboard: -c must say so, not leave an empty clipboard.
#include "DesktopUser.h"
#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

class GnomeTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void clipboardRefused_data();
    void clipboardRefused();

private:
    // The home outside the temporary folder, as homes are.
    velkrand::test::DesktopUser user {QStringLiteral("/tmp/velkrand-gnome-XXXXXX"),
                                      QStringLiteral("/var/tmp/velkrand-gnome-home-XXXXXX")};
    QString command; // the product's command, where the test's user can run it
    QString x11Display;
    QString x11Authority;
    qint64 holder = 0; // the process mutter runs, which keeps it running
    bool failed = false;
};

void GnomeTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root, to create the unprivileged user the compositor runs as");
    for (const char *tool : {"mutter", "Xwayland", "dbus-daemon", "setpriv", "useradd"})
        QVERIFY2(!QStandardPaths::findExecutable(
                      QString::fromLatin1(tool),
                      {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")})
                      .isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing (scripts/deps test)").arg(tool)));
    const QString problem = user.create();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The build folder may be out of the user's reach: the command is run from a copy, with its
    // window library in the same place beside it, as a failure to refuse would grab through it.
    command = user.copyCommand(QStringLiteral(VELKRAND_EXECUTABLE),
                               QStringLiteral(VELKRAND_WINDOW_LIBRARY));
    QVERIFY(!command.isEmpty());

    // Mutter ends where it cannot make XWayland's socket; X servers make the folder as root.
    const QByteArray sockets = "/tmp/.X11-unix";
    if (::mkdir(sockets.constData(), 01777) == 0)
        QCOMPARE(::chmod(sockets.constData(), 01777), 0);
    const QString bus = user.startBus(user.environment());
    QVERIFY2(bus.isEmpty(), qPrintable(bus));
    // Mutter runs a program of ours with the X display it made (XWayland, started at once or
    // on the first X client) and ends when it does: it writes the display out and waits.
    const QString displays = user.output + QStringLiteral("/displays");
    QVERIFY(user.start(
        QStringLiteral("mutter"),
        {QStringLiteral("--headless"), QStringLiteral("--wayland"),
         QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768"),
         QStringLiteral("--wayland-display"), QStringLiteral("velkrand-gnome"),
         QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("printf '%s\\n%s\\n%s\\n' \"$$\" \"$DISPLAY\" \"$XAUTHORITY\" > '%1.new' "
                        "&& mv '%1.new' '%1' && exec sleep 600")
             .arg(displays)},
        user.environment()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(displays), 30000);
    QFile file(displays);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.size() >= 3);
    holder = lines[0].toLongLong();
    x11Display = QString::fromLocal8Bit(lines[1]);
    x11Authority = QString::fromLocal8Bit(lines[2]);
    QVERIFY(!x11Display.isEmpty());
    QVERIFY(QFile::exists(user.runtime + QStringLiteral("/velkrand-gnome")));
}

void GnomeTest::cleanup()
{
    failed = failed || QTest::currentTestFailed();
}

void GnomeTest::cleanupTestCase()
{
    // Mutter's program first, which mutter does not end itself.
    if (holder > 0)
        ::kill(pid_t(holder), SIGTERM);
    user.stop(failed);
}

void GnomeTest::clipboardRefused_data()
{
    QTest::addColumn<bool>("xwayland"); // Qt's platform xcb, on mutter's XWayland
    QTest::newRow("native") << false;
    QTest::newRow("XWayland") << true;
}

// The command asks mutter before it takes anything, says that no program without a window can
// set the clipboard here, and saves nothing; nothing of it stays running.
void GnomeTest::clipboardRefused()
{
    QFETCH(bool, xwayland);
    QProcessEnvironment environment = user.environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("velkrand-gnome"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("DISPLAY"), x11Display);
    if (!x11Authority.isEmpty())
        environment.insert(QStringLiteral("XAUTHORITY"), x11Authority);
    if (xwayland)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString file = user.output + QStringLiteral("/shot.jpg");
    const QString log = user.output + QStringLiteral("/velkrand.log");
    QFile::remove(log);
    const QStringList before = velkrand::test::entries(user.output);

    QProcess *copying
        = user.start(command, {QStringLiteral("-c"), QStringLiteral("-o"), file}, environment);
    QVERIFY(copying);
    QVERIFY(copying->waitForFinished(30000));
    QCOMPARE(copying->exitCode(), 1);
    QCOMPARE(velkrand::test::contents(log),
             QByteArray("velkrand: Cannot put the picture on the clipboard: this Wayland desktop "
                        "lets no program without a window set it (wl-copy, which opens one for "
                        "a moment, may: velkrand -o - | wl-copy)\n"));
    QStringList after = velkrand::test::entries(user.output);
    after.removeOne(QStringLiteral("velkrand.log"));
    QCOMPARE(after, before);
    const QString program = QFileInfo(command).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        QVERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath()
                != program);
}

QTEST_GUILESS_MAIN(GnomeTest)

#include "tst_gnome.moc"
