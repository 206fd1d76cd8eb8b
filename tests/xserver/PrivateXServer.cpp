// SPDX-License-Identifier: MIT
#include "PrivateXServer.h"

#include <QFile>

namespace velkrand::test {

// Tries display numbers 180 to 299 and takes the first one with neither an X socket nor a lock
// file; the check only shows that no server was there at that moment.
QString freeDisplay()
{
    for (int n = 180; n < 300; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

PrivateXServer::PrivateXServer(const QString &screen, const QStringList &extraArguments)
{
    // Screen 0 takes the given geometry string as Xvfb expects it.
    start(QStringLiteral("Xvfb"),
          QStringList {QStringLiteral("-screen"), QStringLiteral("0"), screen} + extraArguments);
}

PrivateXServer::PrivateXServer(const QString &program, const QByteArray &hostDisplay,
                               const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The nested server is a client of hostDisplay, so it starts with DISPLAY set to that display.
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(hostDisplay));
    server.setProcessEnvironment(environment);
    start(program, arguments);
}

void PrivateXServer::start(const QString &program, const QStringList &extraArguments)
{
    // -displayfd picks a free number and writes it to our end of the pipe once the server
    // accepts connections; -noreset keeps monitors set by a client that has gone.
    QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                           QStringLiteral("-noreset")};
    arguments += extraArguments;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is read, for the display number; error messages are discarded.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(program, arguments);
    if (!server.waitForStarted(5000))
        return;
    QByteArray number;
    // Reads until a full line has arrived or ten seconds pass with no more output; if the server
    // fails, display stays empty and isRunning returns false.
    while (!number.contains('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    number = number.trimmed();
    if (!number.isEmpty())
        display = ':' + number;
}

PrivateXServer::~PrivateXServer()
{
    stop();
}

void PrivateXServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    // Asks the server to end first and kills it only if it is still running after five seconds.
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    display.clear();
}

bool PrivateXServer::kill()
{
    server.kill();
    const bool gone = server.waitForFinished(10000);
    display.clear();
    return gone;
}

} // namespace velkrand::test
