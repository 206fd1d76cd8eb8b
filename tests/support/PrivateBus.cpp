// SPDX-License-Identifier: MIT
#include "PrivateBus.h"

#include <QFile>

namespace velkrand::test {

bool writeBusConfig(const QString &path, const QString &listen)
{
    QFile file(path);
    // False when the file cannot be opened; the configuration is written whole, with listen in
    // place.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>%1</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n")
            .arg(listen)
            .toUtf8());
    // Flushed here so a write error shows before the result is returned.
    return file.flush() && file.error() == QFile::NoError;
}

PrivateBus::PrivateBus(const QString &folder, QString listen)
{
    if (listen.isEmpty())
        listen = QStringLiteral("unix:dir=") + folder;
    const QString config = folder + QStringLiteral("/bus.conf");
    if (!writeBusConfig(config, listen))
        return;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                  QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!daemon.waitForStarted(5000))
        return;
    QByteArray line;
    // Collects standard output until a whole line arrives or 5 seconds pass with nothing; address
    // stays empty when the daemon prints nothing.
    while (!line.contains('\n') && daemon.waitForReadyRead(5000))
        line += daemon.readAllStandardOutput();
    address = line.trimmed();
}

PrivateBus::~PrivateBus()
{
    // Asked to end and given 5 seconds; it is not killed.
    daemon.terminate();
    daemon.waitForFinished(5000);
}

} // namespace velkrand::test
