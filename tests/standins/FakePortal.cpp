// SPDX-License-Identifier: MIT
// A stand-in for the desktop portal on a test's private session bus: it owns
// org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Screenshot.Screenshot the
// way the argument says, after checking the request is what a non-interactive screenshot
// should send. Prints "ready" once the name is taken.
//
//   fake_portal answer FILE   Response 0 naming FILE, after the method reply
//   fake_portal early FILE    the same Response, sent before the method reply
//   fake_portal save FILE SOURCE          on the request, FILE made anew as a copy of SOURCE,
//                                         then Response 0 naming it, as KDE's and GNOME's do
//   fake_portal save-linked FILE SOURCE   the same, FILE then given a second link, FILE.link
//   fake_portal save-symlink FILE SOURCE  FILE made as a symbolic link to SOURCE
//   fake_portal save-foreign FILE SOURCE  the copy given to the user nobody (as root only)
//   fake_portal save-moved FILE SOURCE    SOURCE, made before the request, renamed to FILE
//   fake_portal refuse        Response 1, which means cancelled, though no dialog was asked for
//   fake_portal fail          Response 2
//   fake_portal error         an error reply to the method call
//   fake_portal silent        the method reply, and no Response ever
//   fake_portal no-reply      no method reply at all
//   fake_portal kill-bus PID  the method reply, then the bus daemon PID killed (SIGKILL)
// In these two the request answers org.freedesktop.portal.Request.Close, printing "closed".
//   fake_portal no-interface  the name, with no screenshot interface behind it
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

class Request : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public slots:
    void Close()
    {
        std::puts("closed");
        std::fflush(stdout);
    }
};

class ScreenshotPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    ScreenshotPortal(QString mode, QString file, QString source)
        : mode(std::move(mode))
        , file(std::move(file))
        , source(std::move(source))
    {
    }

public slots:
    QDBusObjectPath Screenshot(const QString &parentWindow, const QVariantMap &options,
                               const QDBusMessage &message)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString problem = checkRequest(parentWindow, options);
        if (!problem.isEmpty()) {
            message.setDelayedReply(true);
            bus.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), problem));
            return {};
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle
            = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                  .arg(sender, options.value(QStringLiteral("handle_token")).toString());

        if (mode == QLatin1String("silent") || mode == QLatin1String("no-reply"))
            bus.registerObject(handle, &request, QDBusConnection::ExportAllSlots);

        if (mode == QLatin1String("error")) {
            message.setDelayedReply(true);
            bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                         QStringLiteral("Screenshots are disabled by policy")));
        } else if (mode == QLatin1String("no-reply")) {
            message.setDelayedReply(true);
        } else if (mode == QLatin1String("kill-bus")) {
            const pid_t daemon = pid_t(file.toLongLong());
            QTimer::singleShot(200, this, [daemon] { ::kill(daemon, SIGKILL); });
        } else if (mode == QLatin1String("early")) {
            respond(handle, 0);
        } else if (mode.startsWith(QLatin1String("save"))) {
            QTimer::singleShot(50, this, [this, handle] { respond(handle, save() ? 0 : 2); });
        } else if (mode != QLatin1String("silent")) {
            const uint code = mode == QLatin1String("refuse") ? 1
                : mode == QLatin1String("fail")               ? 2
                                                              : 0;
            QTimer::singleShot(50, this, [this, handle, code] { respond(handle, code); });
        }
        return QDBusObjectPath(handle);
    }

private:
    static QString checkRequest(const QString &parentWindow, const QVariantMap &options)
    {
        if (!parentWindow.isEmpty())
            return QStringLiteral("unexpected parent window %1").arg(parentWindow);
        const QVariant token = options.value(QStringLiteral("handle_token"));
        if (token.metaType() != QMetaType::fromType<QString>() || token.toString().isEmpty())
            return QStringLiteral("no handle_token");
        const QVariant interactive = options.value(QStringLiteral("interactive"));
        if (interactive.metaType() != QMetaType::fromType<bool>() || interactive.toBool())
            return QStringLiteral("interactive must be false");
        return {};
    }

    bool save() const
    {
        const QByteArray target = QFile::encodeName(file);
        if (mode == QLatin1String("save-symlink"))
            return QFile::link(source, file);
        if (mode == QLatin1String("save-moved"))
            return QFile::rename(source, file);
        if (!QFile::copy(source, file))
            return false;
        if (mode == QLatin1String("save-linked"))
            return ::link(target.constData(), (target + ".link").constData()) == 0;
        if (mode == QLatin1String("save-foreign"))
            return ::chown(target.constData(), 65534, 65534) == 0;
        return true;
    }

    void respond(const QString &handle, uint code)
    {
        QVariantMap results;
        if (code == 0)
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
        QDBusMessage signal = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        QDBusConnection::sessionBus().send(signal);
    }

    QString mode;
    QString file;
    QString source;
    Request request;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2)
        return 2;
    const QString &mode = arguments.at(1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenshotPortal portal(mode, arguments.value(2), arguments.value(3));
    QObject empty;
    QObject *exported = mode == QLatin1String("no-interface") ? &empty : &portal;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), exported,
                            QDBusConnection::ExportAllSlots))
        return 1;
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "FakePortal.moc"
