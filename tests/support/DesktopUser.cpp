// SPDX-License-Identifier: MIT
#include "DesktopUser.h"

#include "PrivateBus.h"
#include "Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velkrand::test {

namespace {

// The one account every desktop test shares; create() makes it only when no account of this name
// exists, so the tests reuse it.
const QString userName = QStringLiteral("velkrand-desktop");

} // namespace

// Each QTemporaryDir makes its folder here from its template; create() reports when either could
// not be made.
DesktopUser::DesktopUser(const QString &folderTemplate, const QString &homeTemplate)
    : folder(folderTemplate)
    , home(homeTemplate)
{
}

DesktopUser::~DesktopUser()
{
    // Ends whatever the test left running, without printing the logs.
    stop(false);
}

// The account comes first because its uid and gid are needed to give the folders to it; any step
// that fails returns its reason at once, leaving later folders unmade.
QString DesktopUser::create()
{
    {
        // The lock covers the check for the account, useradd and the read-back together, so one
        // test cannot see a half-made account of another's.
        const AccountsLock lock; // the desktop tests run side by side
        if (!getpwnam(qPrintable(userName))) {
            QProcess add;
            add.start(QStringLiteral("useradd"),
                      {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                       QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), userName});
            // A timeout of 20 seconds, a start that fails or a nonzero exit all count as failure;
            // the reason given is what the tool printed on its standard output.
            if (!add.waitForFinished(20000) || add.exitCode() != 0)
                return QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(add.readAll());
        }
        // Read back even after useradd, so uid and gid are the ones the password database holds
        // now.
        const passwd *user = getpwnam(qPrintable(userName));
        if (!user)
            return QStringLiteral("no user ") + userName;
        uid = user->pw_uid;
        gid = user->pw_gid;
    }

    // QTemporaryDir makes its folder for its owner alone; opening it to all lets the user reach
    // run and out inside it.
    if (!folder.isValid() || !home.isValid())
        return QStringLiteral("cannot make the test's folders");
    if (::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0)
        return QStringLiteral("cannot open the test's folder to all");
    runtime = folder.path() + QStringLiteral("/run");
    output = folder.path() + QStringLiteral("/out");
    // run and out are made here and home already exists, so home is only given to the user.
    for (const QString &path : {runtime, output, home.path()}) {
        if (path != home.path() && !QDir().mkdir(path))
            return QStringLiteral("cannot make ") + path;
        if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
            return QStringLiteral("cannot give ") + path + QStringLiteral(" to the user");
    }
    // Made private after the chown, so the user alone owns and reads its runtime folder, as
    // XDG_RUNTIME_DIR expects.
    if (::chmod(QFile::encodeName(runtime).constData(), 0700) != 0)
        return QStringLiteral("cannot make the runtime folder private");
    // An empty string is success.
    return {};
}

QProcessEnvironment DesktopUser::environment() const
{
    // Starts empty rather than from the test's environment, so nothing of root's environment
    // reaches the user's programs.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The same socket path startBus() listens at.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// For example, program /build/tool with into empty gives FOLDER/tool, mode 0755; QFile::copy does
// not replace an existing file, so a second copy to the same place returns empty.
QString DesktopUser::copyForUser(const QString &program, const QString &into) const
{
    const QString place = into.isEmpty() ? folder.path() : into;
    QString copy = place + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!QDir().mkpath(place) || !QFile::copy(program, copy)
        || !QFile::setPermissions(copy,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther))
        return {};
    return copy;
}

// For executable /b/bin/app and library /b/lib/libw.so: built is /b/bin, relative is lib/libw.so,
// so the copies are FOLDER/product/bin/app and FOLDER/product/lib/libw.so, keeping any path the
// program finds relative to its own folder.
QString DesktopUser::copyCommand(const QString &executable, const QString &library) const
{
    const QString built = QFileInfo(executable).absolutePath();
    const QString relative = QDir(QFileInfo(built).absolutePath()).relativeFilePath(library);
    const QString product = folder.path() + QStringLiteral("/product");
    QString command = product + QStringLiteral("/bin/") + QFileInfo(executable).fileName();
    const QString libraryCopy = product + QLatin1Char('/') + relative;
    if (!QDir().mkpath(QFileInfo(command).absolutePath())
        || !QDir().mkpath(QFileInfo(libraryCopy).absolutePath())
        || !QFile::copy(executable, command) || !QFile::copy(library, libraryCopy)
        || ::system(qPrintable(QStringLiteral("chmod -R a+rX '%1'").arg(product))) != 0)
        return {};
    return command;
}

// setpriv execs the program, so the id QProcess holds is the program's own.
QStringList DesktopUser::asUser(const QString &program, const QStringList &arguments) const
{
    // setpriv sets real and effective ids to the user's, and dropping the supplementary groups
    // leaves none of root's.
    return QStringList {QStringLiteral("--reuid=%1").arg(uid),
                        QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups"),
                        program}
    + arguments;
}

// The QProcess is owned by processes and the returned pointer lives until stop(); if it does not
// start within 5 seconds it is destroyed and null is returned. Programs of the same file name
// append to one log.
QProcess *DesktopUser::start(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(output + QStringLiteral("/") + QFileInfo(program).fileName()
                                      + QStringLiteral(".log"),
                                  QIODevice::Append);
    process->start(QStringLiteral("setpriv"), asUser(program, arguments));
    if (!process->waitForStarted(5000))
        return nullptr;
    processes.push_back(std::move(process));
    return processes.back().get();
}

QByteArray DesktopUser::run(const QString &program, const QStringList &arguments,
                            const QProcessEnvironment &environment, bool *succeeded)
{
    // Unlike start(), the process is not kept and its errors are not logged; only its standard
    // output is returned.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("setpriv"), asUser(program, arguments));
    const bool finished = process.waitForFinished(20000);
    // A program still running after 20 seconds is killed, and succeeded is then false.
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (succeeded)
        *succeeded
            = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// The daemon is started through start(), so stop() ends it with the test's other programs.
QString DesktopUser::startBus(const QProcessEnvironment &environment)
{
    const QString config = folder.path() + QStringLiteral("/bus.conf");
    if (!writeBusConfig(config, QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus")))
        return QStringLiteral("cannot write ") + config;
    if (!start(QStringLiteral("/usr/bin/dbus-daemon"),
               {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile")},
               environment))
        return QStringLiteral("dbus-daemon did not start");
    QElapsedTimer waited;
    waited.start();
    // The socket file appears once the daemon listens; polled every 50 ms for up to 10 seconds,
    // with qWait keeping the test's events moving.
    while (!QFile::exists(runtime + QStringLiteral("/bus"))) {
        if (waited.elapsed() > 10000)
            return QStringLiteral("the session bus did not listen within 10 seconds");
        QTest::qWait(50);
    }
    return {};
}

// Asks the bus through dbus-send run as the user, every 100 ms; the clock is checked only between
// runs, and each run may itself take up to 20 seconds.
bool DesktopUser::waitForName(const QString &name)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        const QByteArray answer = run(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name},
            environment());
        // dbus-send --print-reply prints the answer's type and value, so an owned name gives
        // "boolean true".
        if (answer.contains("boolean true"))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// Processes are taken from the back, last started first; each is asked to terminate, then killed
// if still running 5 seconds later.
void DesktopUser::stop(bool showLogs)
{
    while (!processes.empty()) {
        // Moved out before pop_back, so the QProcess lives through this iteration and is destroyed
        // at its end.
        const std::unique_ptr<QProcess> process = std::move(processes.back());
        processes.pop_back();
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (!showLogs)
        return;
    // Prints only the last 20000 bytes of each log.
    for (const QFileInfo &log : QDir(output).entryInfoList({QStringLiteral("*.log")})) {
        QFile file(log.filePath());
        if (file.open(QIODevice::ReadOnly))
            qInfo("%s:\n%s", qPrintable(log.fileName()), file.readAll().right(20000).constData());
    }
}

} // namespace velkrand::test
