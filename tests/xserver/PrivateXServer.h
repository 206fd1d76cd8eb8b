// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velkrand::test {

// A display name with no X server behind it, or an empty string when none is free.
QString freeDisplay();

// An Xvfb of the test's own on a free display number, for layouts the shared test server
// does not have (several monitors, no MIT-SHM). Stopped when the object goes.
class PrivateXServer
{
public:
    // extraArguments go to Xvfb as they are, for example {"-extension", "MIT-SHM"}.
    explicit PrivateXServer(const QString &screen, const QStringList &extraArguments = {});
    // A nested server, such as Xephyr, shown on the server hostDisplay.
    PrivateXServer(const QString &program, const QByteArray &hostDisplay,
                   const QStringList &arguments);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool isRunning() const { return !display.isEmpty(); }
    const QByteArray &displayName() const { return display; } // ":N"
    void stop();
    // Ends the server at once, as a crash would; returns once it is gone.
    bool kill();

private:
    void start(const QString &program, const QStringList &arguments);

    QProcess server;
    QByteArray display;
};

} // namespace velkrand::test
