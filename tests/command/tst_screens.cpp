// SPDX-License-Identifier: MIT
// The command's screens by name on X servers of the test's own: --list-screens tells RandR's
// monitors, and --screen takes the named one's part of what the root shows.
#include "Files.h"
#include "Pictures.h"
#include "PrivateXServer.h"
#include "RootPainter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace velkrand::test;

namespace {

struct NamedMonitor
{
    QByteArray name;
    QRect rect;
    bool primary = false;
};

} // namespace

Q_DECLARE_METATYPE(QList<NamedMonitor>)

class ScreensTest : public QObject
{
    Q_OBJECT
private slots:
    void byName_data();
    void byName();
};

void ScreensTest::byName_data()
{
    QTest::addColumn<QString>("screen"); // Xvfb's -screen
    QTest::addColumn<QList<NamedMonitor>>("monitors");
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the output file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<QRect>("taken"); // the part of the root the file holds; none for no file

    const QString wide = QStringLiteral("1280x400x24");
    const QList<NamedMonitor> sideBySide {{"LEFT", QRect(0, 0, 640, 400), false},
                                          {"RIGHT", QRect(640, 0, 640, 400), true}};
    // In RandR's order, the primary first; Xvfb's own output stays a monitor of its own.
    const QByteArray listed = "RIGHT 640x400 at 640,0 scale 1 primary\n"
                              "LEFT 640x400 at 0,0 scale 1\n"
                              "screen 1280x400 at 0,0 scale 1\n";
    QTest::newRow("list") << wide << sideBySide << QStringList {"--list-screens"} << 0 << listed
                          << QByteArray() << QRect();
    QTest::newRow("primary by default") << wide << sideBySide << QStringList {"-o", "FILE"} << 0
                                        << QByteArray() << QByteArray() << QRect(640, 0, 640, 400);
    QTest::newRow("another by name")
        << wide << sideBySide << QStringList {"--screen", "LEFT", "-o", "FILE"} << 0 << QByteArray()
        << QByteArray() << QRect(0, 0, 640, 400);
    QTest::newRow("the primary by name")
        << wide << sideBySide << QStringList {"--screen=RIGHT", "-o", "FILE"} << 0 << QByteArray()
        << QByteArray() << QRect(640, 0, 640, 400);
    QTest::newRow("unknown name, the list told")
        << wide << sideBySide << QStringList {"--screen", "left", "-o", "FILE"} << 2 << QByteArray()
        << "velkrand: there is no screen named \"left\"; the screens are:\n" + listed << QRect();
    // A monitor may reach past the root: what is grabbed, and listed, is the part inside it.
    const QList<NamedMonitor> pastTheRoot {{"MAIN", QRect(0, 0, 800, 400), true},
                                           {"EDGE", QRect(800, 100, 640, 400), false}};
    QTest::newRow("clipped to the root, listed")
        << wide << pastTheRoot << QStringList {"--list-screens"} << 0
        << QByteArray("MAIN 800x400 at 0,0 scale 1 primary\nEDGE 480x300 at 800,100 scale 1\n"
                      "screen 1280x400 at 0,0 scale 1\n")
        << QByteArray() << QRect();
    QTest::newRow("clipped to the root, taken")
        << wide << pastTheRoot << QStringList {"--screen", "EDGE", "-o", "FILE"} << 0
        << QByteArray() << QByteArray() << QRect(800, 100, 480, 300);
    // Only Qt's grab reads a screen of 16 bits: its screens, by the same names, are listed.
    QTest::newRow("16 bits, listed through Qt")
        << QStringLiteral("1280x400x16") << sideBySide << QStringList {"--list-screens"} << 0
        << listed << QByteArray() << QRect();
    const QList<NamedMonitor> unlike {{"MAIN", QRect(0, 0, 800, 400), true},
                                      {"SIDE", QRect(800, 0, 480, 300), false}};
    QTest::newRow("16 bits, taken by name through Qt")
        << QStringLiteral("1280x400x16") << unlike << QStringList {"--screen", "SIDE", "-o", "FILE"}
        << 0 << QByteArray() << QByteArray() << QRect(800, 0, 480, 300);
    // Xvfb's own output, where nobody set monitors.
    QTest::newRow("one output, listed")
        << QStringLiteral("640x400x24") << QList<NamedMonitor>() << QStringList {"--list-screens"}
        << 0 << QByteArray("screen 640x400 at 0,0 scale 1 primary\n") << QByteArray() << QRect();
}

void ScreensTest::byName()
{
    QFETCH(QString, screen);
    QFETCH(QList<NamedMonitor>, monitors);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QFETCH(QRect, taken);

    PrivateXServer server(screen);
    QVERIFY(server.isRunning());
    RootPainter painter(server.displayName());
    QVERIFY(painter.connected());
    const QStringList size = screen.split(QLatin1Char('x'));
    // The painter draws in 24 bits; on other depths the monitor's size tells it was taken.
    const QImage pattern = patternImage(size[0].toInt(), size[1].toInt());
    const bool painted = screen.endsWith(QLatin1String("x24"));
    if (painted)
        QVERIFY(painter.setBackground(pattern));
    for (const NamedMonitor &monitor : monitors)
        QVERIFY(painter.addMonitor(monitor.name, monitor.rect, monitor.primary));

    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QStringList filled;
    for (const QString &argument : arguments)
        filled << (argument == QLatin1String("FILE") ? file : argument);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE), filled);
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.readAllStandardError(), errors);
    QCOMPARE(command.readAllStandardOutput(), output);
    QCOMPARE(command.exitCode(), exitCode);
    if (taken.isNull()) {
        QVERIFY(!QFile::exists(file));
        return;
    }
    if (!painted) {
        QCOMPARE(QImage(file).size(), taken.size());
        return;
    }
    const QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QCOMPARE(contents(file), cjpeg(pattern.copy(taken), 90, scratch.path()));
}

QTEST_GUILESS_MAIN(ScreensTest)

#include "tst_screens.moc"
