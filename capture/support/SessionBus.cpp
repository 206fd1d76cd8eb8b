// SPDX-License-Identifier: MIT
#include "SessionBus.h"

#include "Failure.h"
#include "Messages.h"

#include <QDBusError>

#include <sys/stat.h>
#include <unistd.h>

namespace velkrand {

QDBusConnection connectSessionBus(const QString &name, const QString &peer)
{
    const QString cannot
        = QStringLiteral("Cannot take a screenshot: no D-Bus session bus to reach %1").arg(peer);
    QDBusConnection bus(name);
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    } else {
        // The bus library looks for this before it autolaunches: a socket of the user's own
        // in the runtime folder.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray socket = runtime + "/bus";
        struct stat status = {};
        if (!runtime.startsWith('/') || ::stat(socket.constData(), &status) != 0
            || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
            throw Failure(cannot + QStringLiteral(" (DBUS_SESSION_BUS_ADDRESS is not set). ")
                          + QLatin1String(messages::outsideSessionHint));
        bus = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + QString::fromLatin1(socket.toPercentEncoding("/*", "~")),
            name + QStringLiteral("-user-bus"));
    }
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        // Forget the failed connection, so the next grab tries again.
        QDBusConnection::disconnectFromBus(bus.name());
        throw Failure(cannot + QStringLiteral(" (%1)").arg(reason));
    }
    return bus;
}

} // namespace velkrand
