// SPDX-License-Identifier: MIT
// The program without a usable display: one clear line and a failure code, never a crash.
#include <QProcess>
#include <QFile>
#include <QTest>

namespace {

// Starts the program with no DISPLAY, with a DISPLAY where no server listens, and on an Xvfb
// killed while the window shows. It expects one error line and exit code 1 in the first two cases,
// and a normal non-zero exit in the last. cleanEnvironment strips the variables that could lead
// the child to another display, and freeDisplay picks a number with neither a socket nor a lock
// file, which both a data row and the dying-server case rely on.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

// A display number with no server behind it.
QString freeDisplay()
{
    // Tries 180 to 299 and returns an empty string when every one is taken; a display counts as
    // used when its socket in /tmp/.X11-unix or its /tmp/.X<n>-lock file exists.
    for (int n = 180; n < 300; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

} // namespace

class DisplayTest : public QObject
{
    Q_OBJECT
private slots:
    void noUsableDisplay_data();
    void noUsableDisplay();
    void serverDyingEndsProgramWithoutCrash();
};

void DisplayTest::noUsableDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("expected");
    // Each expected text is only a prefix of the line, so the program may add detail after it.
    QTest::newRow("none set") << QString() << "velkrand: no display";
    const QString nowhere = freeDisplay();
    QTest::newRow("leads nowhere") << nowhere << QStringLiteral("velkrand: cannot open display \"%1\"").arg(nowhere);
}

void DisplayTest::noUsableDisplay()
{
    QFETCH(QString, display);
    QFETCH(QString, expected);
    QProcessEnvironment environment = cleanEnvironment();
    // An empty display leaves DISPLAY unset rather than set to an empty string.
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // Trimming drops the final newline, so a one-line message splits into exactly one line.
    const QList<QByteArray> lines = program.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(expected.toUtf8()), lines[0].constData());
}

void DisplayTest::serverDyingEndsProgramWithoutCrash()
{
    const QString display = freeDisplay();
    QVERIFY(!display.isEmpty());
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted());
    // The socket file appears once the server accepts connections, so waiting for it avoids racing
    // the server's start-up; mid(1) drops the colon.
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);

    QProcessEnvironment environment = cleanEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    QTest::qWait(1500); // up and running, window shown
    QCOMPARE(program.state(), QProcess::Running);

    // QProcess::kill sends SIGKILL, so the server gets no chance to shut down in order.
    server.kill();
    QVERIFY(server.waitForFinished(10000));
    QVERIFY(program.waitForFinished(20000));
    // A normal exit: no signal, so no core dump either.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // Any non-zero code is accepted; only death by a signal is ruled out.
    QVERIFY(program.exitCode() != 0);
}

QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_display.moc"
