// SPDX-License-Identifier: MIT
// "Save As.." to the paths users and their file systems come up with: odd letters, long names,
// links of every kind (other users' too), a umask. Each either saves correctly or says why, and
// never loses the file that was there.
#include "FakePlatform.h"
#include "Files.h"
#include "Pictures.h"
#include "Windows.h"

#include "Unit1.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace velkrand::test;

namespace {

enum Setup : std::uint8_t {
    Fresh, // nothing there; the folders on the way are made
    MissingFolder, // nothing there, not even the folder
    OldFile, // the user's old file at the path
    OldFile0640, // the same, readable by its group only
    DanglingLink, // the path is a link to a file not there yet
    LinkIntoMissingFolder, // the path is a link into a folder not there
    LinkLoop, // the path is a link to a link back to it
    LinkChain, // link.jpg -> sub/link2.jpg -> ../shot.jpg, each relative to its own folder
    LinkedFolder, // linked -> real, and real/shot.jpg is the old file
    LinkToOtherFileSystem, // the path is a link to the old file on tmpfs
    // Under fs.protected_symlinks (set to 1 for these, 0 where said), with "nobody" as the other
    // user: shared is a sticky folder anyone may write in, like /tmp, and victim.jpg the old file.
    OthersLink, // shared/link.jpg -> victim.jpg, planted by the other user
    OthersDanglingLink, // shared/link.jpg -> not-yet.jpg, planted by the other user
    OthersLinkUnprotected, // the same as OthersLink, with protected_symlinks at 0
    OthersLinkInTheirFolder, // OthersLink, in a sticky folder of the other user's own
    OthersFolderLink, // shared/linked -> real, planted by the other user; real/shot.jpg is old
    OwnLinkProtected, // link.jpg -> victim.jpg, the user's own link in their own folder
    ChainThroughOthersLink, // link.jpg -> shared/link.jpg, then as OthersLink
};

// Sets fs.protected_symlinks for as long as it lives, then puts back what was there. The setting
// is the machine's: a lock on it is held meanwhile, so that two suites at once (CI's Debian 12
// and 13 lanes) never set it under each other or put back each other's value.
class ProtectedSymlinks
{
public:
    explicit ProtectedSymlinks(bool on)
    {
        if (!lock.open(QIODevice::ReadOnly) || ::flock(lock.handle(), LOCK_EX) != 0)
            return;
        previous = lock.readAll().trimmed();
        QFile file(QString::fromLatin1(setting));
        if (file.open(QIODevice::WriteOnly) && file.write(on ? "1\n" : "0\n") == 2)
            set = true;
    }
    ~ProtectedSymlinks()
    {
        QFile file(QString::fromLatin1(setting));
        if (set && file.open(QIODevice::WriteOnly))
            file.write(previous + '\n');
    }
    ProtectedSymlinks(const ProtectedSymlinks &) = delete;
    ProtectedSymlinks &operator=(const ProtectedSymlinks &) = delete;
    bool set = false;

private:
    static constexpr char setting[] = "/proc/sys/fs/protected_symlinks";
    QFile lock {QString::fromLatin1(setting)}; // closed, and so let go, after the value is back
    QByteArray previous;
};

// Every entry below folder, links not followed, marked with what it is.
QStringList tree(const QString &folder)
{
    QStringList found;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        const QString kind = entry.isSymLink() ? QStringLiteral("link ")
            : entry.isDir()                    ? QStringLiteral("dir ")
                                               : QStringLiteral("file ");
        found << kind + entry.filePath().mid(folder.size() + 1);
    }
    found.sort();
    return found;
}

QString longName(int bytes)
{
    return QString(bytes - 4, QLatin1Char('n')) + QStringLiteral(".jpg");
}

// A name of folders that make a folder path of folderBytes bytes inside the test's folder,
// and a short file name in it.
QString deepName(int folderBytes)
{
    int left = folderBytes - int(QTemporaryDir().path().size()) - 1;
    QString name;
    while (left > 255) {
        name += QString(200, QLatin1Char('d')) + QLatin1Char('/');
        left -= 201;
    }
    return name + QString(left, QLatin1Char('d')) + QStringLiteral("/shot.jpg");
}

mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool onTmpfs(const QString &folder)
{
    struct statfs system = {};
    constexpr long tmpfsMagic = 0x01021994;
    return ::statfs(QFile::encodeName(folder).constData(), &system) == 0
        && system.f_type == tmpfsMagic;
}

// How the save is made.
enum Via : std::uint8_t {
    InProcess, // "Save As.." in this process
    CLocale, // the helper process under LANG=C and LC_ALL=C
    NoProcLinks, // the helper process seeing an empty folder for its /proc/self/fd
};

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Via)

class PathsTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oddNames_data();
    void oddNames();
    void modes_data();
    void modes();
    void ownLinks_data();
    void ownLinks();
    void othersLinks_data();
    void othersLinks();

private:
    // One save and what must come of it.
    struct Save
    {
        QString path; // what the dialog answers
        Via via = InProcess;
        int mask = -1; // the umask during the save; -1 leaves it
        QString old; // the user's file there before, written first; empty for none
        mode_t oldMode = 0; // given to the old file; 0 leaves it
        // Where the picture must land, in the test's folder or, with landsThere, in the tmpfs
        // one; empty when the save must fail with "Cannot create file" and the chosen path.
        QString lands;
        bool landsThere = false;
        int mode = 0; // of the file written; 0 when it does not matter
    };
    // Makes the save and checks all that must have come of it, and that nothing else changed.
    void check(const Save &save);
    // Saves picture to path as via says; returns the message shown, without the error box's ".".
    QString save(const QImage &picture, const QString &path, Via via);

    std::unique_ptr<Windows> windows;
    FakeGrabber *grabber = nullptr;
    FakeSaveDialog *dialog = nullptr;
    std::unique_ptr<QTemporaryDir> here;
    std::unique_ptr<QTemporaryDir> there; // on tmpfs, for the link to another file system
    std::unique_ptr<QTemporaryDir> scratch; // the helper's picture; not looked at
};

void PathsTest::init()
{
    windows = std::make_unique<Windows>();
    QVERIFY(windows->showMain());
    grabber = windows->grabber;
    dialog = windows->saveDialog;
    here = std::make_unique<QTemporaryDir>();
    there = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/velkrand-paths-XXXXXX"));
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(here->isValid());
    QVERIFY(there->isValid());
    QVERIFY(scratch->isValid());
}

void PathsTest::cleanup()
{
    windows.reset();
    here.reset();
    there.reset();
    scratch.reset();
}

QString PathsTest::save(const QImage &picture, const QString &path, Via via)
{
    if (via == InProcess) {
        grabber->pictures = {picture};
        windows->form1->Button1->click();
        dialog->answers = {path};
        const auto boxes = collectErrorBoxes([&] { windows->form1->Button3->click(); });
        if (boxes.empty())
            return {};
        QString text = boxes.front().text;
        return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
    }
    const QString pictureFile = scratch->filePath(QStringLiteral("picture.png"));
    if (!picture.save(pictureFile))
        return QStringLiteral("test: cannot write the picture for the helper");
    QProcess helper;
    const QStringList arguments {pictureFile, QStringLiteral("90"), path};
    if (via == CLocale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.remove(QStringLiteral("LANGUAGE"));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(SAVE_PICTURE), arguments);
    } else {
        // An empty folder mounted over the helper's own /proc/<pid>/fd, in a mount namespace of
        // its own; the shell execs the helper, which keeps its process id.
        const QString empty = scratch->filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        helper.start(
            QStringLiteral("unshare"),
            QStringList {"--mount", "sh", "-c",
                         "mount --bind \"$0\" /proc/$$/fd && exec \"$1\" \"$2\" \"$3\" \"$4\"",
                         empty, QStringLiteral(SAVE_PICTURE)}
                + arguments);
    }
    if (!helper.waitForFinished() || helper.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("test: the helper did not finish: ") + helper.errorString();
    QString said = QString::fromUtf8(helper.readAllStandardOutput());
    if (helper.exitCode() != 0 && said.isEmpty())
        return QStringLiteral("test: the helper failed with nothing said: ")
            + QString::fromLocal8Bit(helper.readAllStandardError());
    return said;
}

void PathsTest::oddNames_data()
{
    QTest::addColumn<QString>("name"); // what the dialog answers, inside the test's folder
    QTest::addColumn<Setup>("setup"); // Fresh, MissingFolder or OldFile
    QTest::addColumn<Via>("via");
    QTest::addColumn<QString>("lands"); // empty when the save must fail

    const QString foreign = QStringLiteral("Größe café 日本語 ψ.jpg");
    QTest::newRow("spaces") << "my shots/screen shot 1.jpg" << Fresh << InProcess
                            << "my shots/screen shot 1.jpg";
    QTest::newRow("quotes and a backslash")
        << "it's \"the\" \\shot.jpg" << OldFile << InProcess << "it's \"the\" \\shot.jpg";
    QTest::newRow("newline and tab")
        << "two\nlines\tshot.jpg" << Fresh << InProcess << "two\nlines\tshot.jpg";
    // The path goes into a message that is itself made from a pattern.
    QTest::newRow("percent signs, missing folder")
        << "missing %1 %2/shot%3.jpg" << MissingFolder << InProcess << "";
    QTest::newRow("non-ASCII letters") << foreign << OldFile << InProcess << foreign;
    QTest::newRow("non-ASCII letters under LANG=C") << foreign << Fresh << CLocale << foreign;
    QTest::newRow("non-ASCII missing folder under LANG=C")
        << "Ördner/ß.jpg" << MissingFolder << CLocale << "";
    QTest::newRow("leading dashes") << "-n --force.jpg" << Fresh << InProcess << "-n --force.jpg";

    // A temporary name made by adding to the target's would not fit beside a name this long.
    QTest::newRow("255-byte name, new") << longName(255) << Fresh << InProcess << longName(255);
    QTest::newRow("255-byte name, overwritten")
        << longName(255) << OldFile << InProcess << longName(255);
    const QString wide = QString(125, QChar(0xe4)) + QStringLiteral("x.jpg"); // 255 bytes
    QTest::newRow("255 bytes of non-ASCII letters, overwritten")
        << wide << OldFile << InProcess << wide;
    QTest::newRow("256-byte name") << longName(256) << Fresh << InProcess << "";

    // Without a way to name an unnamed file, the temporary file has a short name from the start.
    QTest::newRow("no /proc links, overwritten")
        << "shot.jpg" << OldFile << NoProcLinks << "shot.jpg";
    QTest::newRow("no /proc links, 255-byte name, new")
        << longName(255) << Fresh << NoProcLinks << longName(255);
    QTest::newRow("no /proc links, 255-byte name, overwritten")
        << longName(255) << OldFile << NoProcLinks << longName(255);

    // Every step after the path is resolved works from the folder, so a temporary file's name
    // beside the target need not fit in a path.
    const QString deep = deepName(4080);
    QTest::newRow("folder path near PATH_MAX, new") << deep << Fresh << InProcess << deep;
    QTest::newRow("folder path near PATH_MAX, overwritten") << deep << OldFile << InProcess << deep;
    QTest::newRow("no /proc links, folder path near PATH_MAX, overwritten")
        << deep << OldFile << NoProcLinks << deep;
}

void PathsTest::oddNames()
{
    QFETCH(QString, name);
    QFETCH(Setup, setup);
    QFETCH(Via, via);
    QFETCH(QString, lands);
    if (via == NoProcLinks && ::geteuid() != 0)
        QSKIP("a mount namespace of its own needs root");
    Save save;
    save.path = here->filePath(name);
    save.via = via;
    save.lands = lands;
    if (setup != MissingFolder)
        QVERIFY(QDir().mkpath(QFileInfo(save.path).path()));
    if (setup == OldFile)
        save.old = save.path;
    check(save);
}

void PathsTest::modes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Setup>("setup"); // Fresh or OldFile0640
    QTest::addColumn<Via>("via");
    QTest::addColumn<int>("mask"); // the umask during the save
    QTest::addColumn<int>("mode"); // of the file written

    QTest::newRow("new file under umask 077") << "private.jpg" << Fresh << InProcess << 077 << 0600;
    QTest::newRow("new file under umask 022") << "public.jpg" << Fresh << InProcess << 022 << 0644;
    QTest::newRow("0640 file under umask 077")
        << "shared.jpg" << OldFile0640 << InProcess << 077 << 0640;
    QTest::newRow("no /proc links, 0640 file under umask 077")
        << "shared.jpg" << OldFile0640 << NoProcLinks << 077 << 0640;
    QTest::newRow("no /proc links, new file under umask 077")
        << "private.jpg" << Fresh << NoProcLinks << 077 << 0600;
}

void PathsTest::modes()
{
    QFETCH(QString, name);
    QFETCH(Setup, setup);
    QFETCH(Via, via);
    QFETCH(int, mask);
    QFETCH(int, mode);
    if (via == NoProcLinks && ::geteuid() != 0)
        QSKIP("a mount namespace of its own needs root");
    Save save;
    save.path = here->filePath(name);
    save.via = via;
    save.mask = mask;
    save.lands = name;
    save.mode = mode;
    if (setup == OldFile0640) {
        save.old = save.path;
        save.oldMode = 0640;
    }
    check(save);
}

void PathsTest::ownLinks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Setup>("setup"); // DanglingLink to LinkToOtherFileSystem
    // Where the picture must land, in the test's folder or, for the link to another file
    // system, in the tmpfs one; empty when the save must fail.
    QTest::addColumn<QString>("lands");

    // A link stays a link, and the file it names gets the picture.
    QTest::newRow("dangling symlink") << "link.jpg" << DanglingLink << "not-yet.jpg";
    QTest::newRow("dangling symlink into a missing folder")
        << "link.jpg" << LinkIntoMissingFolder << "";
    QTest::newRow("symlink loop") << "link.jpg" << LinkLoop << "";
    QTest::newRow("chain of relative symlinks") << "link.jpg" << LinkChain << "shot.jpg";
    QTest::newRow("folder reached through a symlink")
        << "linked/shot.jpg" << LinkedFolder << "real/shot.jpg";
    // The temporary file must be made beside the file, or the rename cannot cross over.
    QTest::newRow("symlink to another file system")
        << "link.jpg" << LinkToOtherFileSystem << "shot.jpg";
}

void PathsTest::ownLinks()
{
    QFETCH(QString, name);
    QFETCH(Setup, setup);
    QFETCH(QString, lands);
    Save save;
    save.path = here->filePath(name);
    save.lands = lands;
    save.landsThere = setup == LinkToOtherFileSystem;
    const QString linkPath = here->filePath(QStringLiteral("link.jpg"));
    switch (setup) {
    case DanglingLink:
        QVERIFY(QFile::link(QStringLiteral("not-yet.jpg"), linkPath));
        break;
    case LinkIntoMissingFolder:
        QVERIFY(QFile::link(QStringLiteral("nowhere/shot.jpg"), linkPath));
        break;
    case LinkLoop:
        QVERIFY(QFile::link(QStringLiteral("link2.jpg"), linkPath));
        QVERIFY(
            QFile::link(QStringLiteral("link.jpg"), here->filePath(QStringLiteral("link2.jpg"))));
        break;
    case LinkChain:
        save.old = here->filePath(QStringLiteral("shot.jpg"));
        QVERIFY(QDir(here->path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(QStringLiteral("../shot.jpg"),
                            here->filePath(QStringLiteral("sub/link2.jpg"))));
        QVERIFY(QFile::link(QStringLiteral("sub/link2.jpg"), linkPath));
        break;
    case LinkedFolder:
        save.old = here->filePath(QStringLiteral("real/shot.jpg"));
        QVERIFY(QDir(here->path()).mkdir(QStringLiteral("real")));
        QVERIFY(QFile::link(QStringLiteral("real"), here->filePath(QStringLiteral("linked"))));
        break;
    case LinkToOtherFileSystem:
        if (!onTmpfs(there->path()))
            QSKIP("/dev/shm is not a tmpfs here");
        save.old = there->filePath(QStringLiteral("shot.jpg"));
        QVERIFY(QFile::link(save.old, linkPath));
        break;
    default:
        QFAIL("not a setup of the user's own links");
    }
    check(save);
}

void PathsTest::othersLinks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Setup>("setup"); // OthersLink to ChainThroughOthersLink
    QTest::addColumn<QString>("lands"); // empty when the save must fail

    // A link is followed exactly where the system follows it; refused, the save says why.
    QTest::newRow("another user's link in a sticky folder")
        << "shared/link.jpg" << OthersLink << "";
    QTest::newRow("another user's dangling link in a sticky folder")
        << "shared/link.jpg" << OthersDanglingLink << "";
    QTest::newRow("another user's link in a sticky folder, links unprotected")
        << "shared/link.jpg" << OthersLinkUnprotected << "victim.jpg";
    QTest::newRow("another user's link in their own sticky folder")
        << "shared/link.jpg" << OthersLinkInTheirFolder << "victim.jpg";
    QTest::newRow("another user's link to a folder, on the way")
        << "shared/linked/shot.jpg" << OthersFolderLink << "real/shot.jpg";
    QTest::newRow("own link to another user's link in a sticky folder")
        << "link.jpg" << ChainThroughOthersLink << "";
    QTest::newRow("own link in own folder, links protected")
        << "link.jpg" << OwnLinkProtected << "victim.jpg";
}

void PathsTest::othersLinks()
{
    QFETCH(QString, name);
    QFETCH(Setup, setup);
    QFETCH(QString, lands);
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("links of another user need root and the user \"nobody\"");
    const ProtectedSymlinks protection(setup != OthersLinkUnprotected);
    if (!protection.set)
        QSKIP("fs.protected_symlinks cannot be set here");
    Save save;
    save.path = here->filePath(name);
    save.lands = lands;

    const QString shared = here->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    if (setup == OthersLinkInTheirFolder)
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), nobody->pw_uid, 0), 0);
    QString link = shared + QStringLiteral("/link.jpg");
    QString linked = here->filePath(QStringLiteral("victim.jpg"));
    if (setup == OthersDanglingLink) {
        linked = here->filePath(QStringLiteral("not-yet.jpg"));
    } else if (setup == OthersFolderLink) {
        link = shared + QStringLiteral("/linked");
        linked = here->filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkdir(linked));
    } else if (setup == OwnLinkProtected) {
        link = here->filePath(QStringLiteral("link.jpg"));
    }
    save.old = setup == OthersDanglingLink ? QString()
        : setup == OthersFolderLink        ? linked + QStringLiteral("/shot.jpg")
                                           : linked;
    QVERIFY(QFile::link(linked, link));
    if (setup == ChainThroughOthersLink)
        QVERIFY(QFile::link(link, here->filePath(QStringLiteral("link.jpg"))));
    if (setup != OwnLinkProtected)
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    check(save);
}

void PathsTest::check(const Save &save)
{
    if (!save.old.isEmpty()) {
        QVERIFY(writeContents(save.old, oldJpegFile()));
        if (save.oldMode != 0)
            QCOMPARE(::chmod(QFile::encodeName(save.old).constData(), save.oldMode), 0);
    }
    const QStringList beforeHere = tree(here->path());
    const QStringList beforeThere = tree(there->path());

    const QImage picture = patternImage(61, 37);
    QString message;
    {
        const mode_t previous = save.mask >= 0 ? ::umask(mode_t(save.mask)) : 0;
        const auto restore = qScopeGuard([&] {
            if (save.mask >= 0)
                ::umask(previous);
        });
        message = this->save(picture, save.path, save.via);
    }

    if (save.lands.isEmpty()) {
        // The window's own words, without the system's reason.
        QCOMPARE(message, QStringLiteral("Cannot create file ") + save.path);
        QCOMPARE(tree(here->path()), beforeHere);
    } else {
        QCOMPARE(message, QString());
        const QString landed = (save.landsThere ? there.get() : here.get())->filePath(save.lands);
        QCOMPARE(contents(landed), encode(picture, 90));
        if (save.mode != 0)
            QCOMPARE(modeOf(landed), mode_t(save.mode));
        // Links and folders as they were, names as asked for whatever the locale; nothing new
        // but the file, and no temporary file left.
        QStringList expectedHere = beforeHere;
        if (!save.landsThere && !expectedHere.contains("file " + save.lands))
            expectedHere << "file " + save.lands;
        expectedHere.sort();
        QCOMPARE(tree(here->path()), expectedHere);
    }
    QCOMPARE(tree(there->path()), beforeThere);
    if (!save.old.isEmpty() && save.lands.isEmpty())
        QCOMPARE(contents(save.old), oldJpegFile());
}

QTEST_MAIN(PathsTest)
#include "tst_paths.moc"
