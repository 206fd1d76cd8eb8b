// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace velkrand::test {

// Writes a session bus configuration to path: listening at listen, activating no services, and
// letting every client own any name and send anything, so that each service on it is the test's.
bool writeBusConfig(const QString &path, const QString &listen);

// A dbus-daemon of the test's own, of that configuration, listening at listen (in folder by
// default), its configuration kept in folder. Ended when the object goes.
class PrivateBus
{
public:
    explicit PrivateBus(const QString &folder, QString listen = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    qint64 processId() const { return daemon.processId(); }

    QByteArray address; // empty when the daemon did not start

private:
    QProcess daemon;
};

} // namespace velkrand::test
