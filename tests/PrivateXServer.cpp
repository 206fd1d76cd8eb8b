// SPDX-License-Identifier: MIT
#include "PrivateXServer.h"

namespace velkrand::test {

PrivateXServer::PrivateXServer(const QString &screen, const QStringList &extraArguments)
{
    // -displayfd picks a free number and writes it to our end of the pipe once the server
    // accepts connections; -noreset keeps monitors set by a client that has gone.
    QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"),
        QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-noreset")};
    arguments += extraArguments;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"), arguments);
    if (!server.waitForStarted(5000))
        return;
    QByteArray number;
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
