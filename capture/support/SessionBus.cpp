// SPDX-License-Identifier: MIT
#include "SessionBus.h"

#include "Failure.h"
#include "SessionBusAddress.h"

#include <QDBusError>

namespace velkrand {

QDBusConnection connectSessionBus(const QString &name, const QString &peer)
{
    // The address is worked out even when the variable is set. It throws Failure naming peer
    // before any connection is tried when there is neither the variable nor the user's socket.
    const std::string address = sessionBusAddress(peer.toStdString());
    QDBusConnection bus(name);
    // With the variable set, Qt's own session-bus kind reads it. Otherwise the worked-out user-bus
    // address is taken under name plus "-user-bus".
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    else
        bus = QDBusConnection::connectToBus(QString::fromStdString(address),
                                            name + QStringLiteral("-user-bus"));
    if (!bus.isConnected()) {
        // The reason is read before the connection is dropped.
        const QString reason = bus.lastError().message();
        // Forget the failed connection, so the next grab tries again.
        QDBusConnection::disconnectFromBus(bus.name());
        throw Failure(noSessionBus(peer.toStdString()) + " (" + reason.toStdString() + ")");
    }
    return bus;
}

} // namespace velkrand
