// SPDX-License-Identifier: MIT
#pragma once

#include "Descriptor.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

namespace velkrand::test {

// Runs a command; whether it ran and exited with 0.
bool runs(const QString &program, const QStringList &arguments);

// Held while a test changes the system's accounts (useradd, userdel, groupadd...). The tests run
// side by side, and the shadow tools' own lock does not keep them apart: Debian 13's useradd, run
// four times at once with one name, succeeds four times, each with its own id, and the ids read
// back belong to nobody.
class AccountsLock
{
public:
    AccountsLock();

private:
    Descriptor folder; // the lock goes with it
};

// Runs the desktop_grab helper (program) in environment: it presses "Grab Screen", is let on at
// its pause, and saves the grab to file. What it said at the end ("grabbed WIDTHxHEIGHT MS" or
// "failed: TEXT"), or what went wrong before.
QByteArray runDesktopGrab(const QString &program, const QString &file,
                          const QProcessEnvironment &environment);

// Starts one of the tests' stand-in services (fake_portal, fake_kwin: beside the test program)
// with arguments, on the session bus at address (the test's own when empty), and waits until
// it says "ready". Its errors go to the test's.
bool startFakeService(QProcess &service, const QString &name, const QStringList &arguments,
                      const QByteArray &address = {});

// Adds what process has printed since to said, and returns it: for waiting on its words with
// QTRY_VERIFY.
const QByteArray &readMore(QProcess &process, QByteArray &said);

// Prints the times a test measured, in milliseconds, after what they are of; nothing for none.
void reportTimes(const char *what, const std::vector<qint64> &milliseconds);

} // namespace velkrand::test
