// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <memory>
#include <vector>

namespace velkrand::test {

// An unprivileged user a desktop test runs its desktop as (compositors refuse to run as root):
// the account, made as root when missing, a folder of the test's own readable by all, a home
// outside it, as homes are, and a runtime folder private to the user. The programs it starts
// are ended, last started first, by stop() or when it goes.
class DesktopUser
{
public:
    // folderTemplate and homeTemplate are QTemporaryDir's templates.
    DesktopUser(const QString &folderTemplate, const QString &homeTemplate);
    ~DesktopUser();
    DesktopUser(const DesktopUser &) = delete;
    DesktopUser &operator=(const DesktopUser &) = delete;

    // Makes the account when missing, and the folders; empty, or what failed.
    QString create();
    // What every program of the user's gets: PATH, HOME, XDG_RUNTIME_DIR, the session bus of
    // startBus() and LANG.
    QProcessEnvironment environment() const;
    // A copy of program that the user can run, in the folder into (made when missing) or the
    // test's folder; empty when it fails.
    QString copyForUser(const QString &program, const QString &into = {}) const;
    // Copies the command and its window library into FOLDER/product, in the same places
    // relative to each other, readable by the user; the command's copy, or empty.
    QString copyCommand(const QString &executable, const QString &library) const;

    // Starts program as the user; its errors go to OUTPUT/PROGRAM.log.
    QProcess *start(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment);
    // Runs program as the user to its end, within 20 seconds; returns its standard output.
    QByteArray run(const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment, bool *succeeded = nullptr);
    // Starts the user's session bus, one that starts no service by itself, so that every
    // service on it is one of the test's; empty once it listens, or what failed.
    QString startBus(const QProcessEnvironment &environment);
    // Whether a client owns name on the user's bus within 20 seconds.
    bool waitForName(const QString &name);
    // Ends every program started, last started first; with showLogs, prints what they said.
    void stop(bool showLogs);

    QTemporaryDir folder;
    QTemporaryDir home;
    QString runtime; // FOLDER/run, the user's only
    QString output; // FOLDER/out, the user's: logs and pictures
    uid_t uid = 0;
    gid_t gid = 0;

private:
    QStringList asUser(const QString &program, const QStringList &arguments) const;

    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace velkrand::test
