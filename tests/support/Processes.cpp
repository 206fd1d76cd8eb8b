// SPDX-License-Identifier: MIT
#include "Processes.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/file.h>

namespace velkrand::test {

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False when the program does not start, runs past 60 seconds, crashes or exits nonzero.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// /etc itself, since the tools replace the files in it rather than write them.
AccountsLock::AccountsLock()
    : folder(::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // flock blocks until every other holder closes its descriptor; when /etc cannot be opened no
    // lock is taken and the caller goes on.
    if (folder.get() >= 0)
        ::flock(folder.get(), LOCK_EX);
}

// A helper that has not ended by the return is killed with its QProcess.
QByteArray runDesktopGrab(const QString &program, const QString &file,
                          const QProcessEnvironment &environment)
{
    QProcess grab;
    grab.setProcessEnvironment(environment);
    grab.start(program, {file});
    if (!grab.waitForStarted())
        return "desktop_grab did not start";
    // The helper first prints "pausing" and waits for a line on its standard input before going
    // on; writing the newline lets it finish.
    if (!grab.waitForReadyRead(30000))
        return "desktop_grab did not reach its pause";
    const QByteArray first = grab.readLine().trimmed();
    if (first != "pausing")
        return "desktop_grab said \"" + first + "\" instead of pausing";
    grab.write("\n");
    if (!grab.waitForFinished(30000))
        return "desktop_grab did not end";
    return grab.readAllStandardOutput();
}

bool startFakeService(QProcess &service, const QString &name, const QStringList &arguments,
                      const QByteArray &address)
{
    // The service's errors go straight to the test's, leaving its standard output for its ready
    // line.
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With no address the service inherits the test's own environment and bus.
    if (!address.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        service.setProcessEnvironment(environment);
    }
    service.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name, arguments);
    if (!service.waitForStarted(5000))
        return false;
    QByteArray said;
    // Reads until a whole line or 5 seconds without output; only a first line of exactly "ready"
    // counts.
    while (!said.contains('\n') && service.waitForReadyRead(5000))
        said += service.readAllStandardOutput();
    return said.trimmed() == "ready";
}

const QByteArray &readMore(QProcess &process, QByteArray &said)
{
    // Returns said itself, so a QTRY_VERIFY condition reads the new output on every try.
    said += process.readAllStandardOutput();
    return said;
}

void reportTimes(const char *what, const std::vector<qint64> &milliseconds)
{
    // For what "grab" and times 12 and 30 it prints "grab, ms: 12 30".
    if (milliseconds.empty())
        return;
    QStringList times;
    for (const qint64 time : milliseconds)
        times << QString::number(time);
    qInfo("%s, ms: %s", what, qPrintable(times.join(QLatin1Char(' '))));
}

} // namespace velkrand::test
