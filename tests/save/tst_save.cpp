// SPDX-License-Identifier: MIT
// "Save As.." on the real file system: what is written, what is kept when it fails, and what the
// dialog is offered.
#include "FakePlatform.h"
#include "Files.h"
#include "ImageMount.h"
#include "Pictures.h"
#include "Processes.h"
#include "Windows.h"

#include "Failure.h"
#include "JpegFile.h"
#include "QualityBar.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <optional>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace velkrand::test;

namespace {

enum Target : std::uint8_t { Nothing, OldFile, Fifo, DeviceNode, Folder };

// Mounts a file system of type (tmpfs, ramfs) on folder, and unmounts it when it goes.
class Mount
{
public:
    Mount(const QString &folder, const char *type, const QByteArray &options)
        : folder(QFile::encodeName(folder))
    {
        mounted = ::mount(type, this->folder.constData(), type, MS_NOSUID | MS_NODEV,
                          options.constData())
            == 0;
    }
    ~Mount()
    {
        if (mounted)
            ::umount2(folder.constData(), MNT_DETACH);
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool mounted = false;

private:
    QByteArray folder;
};

// What the folder of an in-place save is on.
enum Disk : std::uint8_t {
    Roomy, // the test's folder
    FullDisk, // a small tmpfs, full
    NoReservation, // a ramfs, which cannot reserve space, with a limit on the file's size
};

std::optional<gid_t> groupId(const QString &name)
{
    const group *found = ::getgrnam(name.toLatin1().constData());
    return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
}

// Fills the file system of path up with the file path.
bool fill(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) { }
    return filler.size() > 0;
}

// A user to run a helper as, with the extra groups given.
struct Account
{
    QString user;
    QString group;
    QStringList groups;
    QStringList setpriv() const
    {
        if (user.isEmpty())
            return {};
        return {"setpriv", "--reuid=" + user, "--regid=" + group,
                groups.isEmpty() ? QStringLiteral("--clear-groups")
                                 : QStringLiteral("--groups=") + groups.join(QLatin1Char(','))};
    }
};

// What a replacement must keep of a file.
struct Kept
{
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    QByteArray acl; // the access ACL as the kernel stores it, empty for none
    QMap<QByteArray, QByteArray> attributes; // user.*

    bool operator==(const Kept &) const = default;
    QString shown() const
    {
        QStringList names;
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            names << QString::fromLatin1(it.key() + '=' + it.value());
        return QStringLiteral("owner %1, group %2, mode %3, ACL of %4 bytes, attributes {%5}")
            .arg(owner)
            .arg(group)
            .arg(mode, 4, 8, QLatin1Char('0'))
            .arg(acl.size())
            .arg(names.join(QStringLiteral(", ")));
    }
};

QByteArray attribute(const QByteArray &path, const char *name)
{
    QByteArray value(4096, '\0');
    const ssize_t size
        = ::lgetxattr(path.constData(), name, value.data(), std::size_t(value.size()));
    return size > 0 ? value.left(int(size)) : QByteArray();
}

Kept keptOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    Kept kept;
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0)
        return kept;
    kept.owner = status.st_uid;
    kept.group = status.st_gid;
    kept.mode = status.st_mode & 07777;
    kept.acl = attribute(name, "system.posix_acl_access");
    QByteArray names(4096, '\0');
    const ssize_t size = ::llistxattr(name.constData(), names.data(), std::size_t(names.size()));
    for (const QByteArray &one : names.left(int(qMax<ssize_t>(size, 0))).split('\0')) {
        if (one.startsWith("user."))
            kept.attributes.insert(one, attribute(name, one.constData()));
    }
    return kept;
}

// What the folder and the file replaced are like.
enum Sharing : std::uint8_t {
    AclAndAttributes, // the owner's file of mode 640 with an ACL entry for another user
    GroupFolder, // another member's 664 file in a setgid group folder (2775)
    StickyGroupFolder, // the same in a sticky one (3775)
    AppendOnlyFolder, // a writable file in a folder with chattr +a
    ImmutableFolder, // and with chattr +i
    PlainFile, // root's file on a file system of one owner and mode (exFAT)
};

const QString shareGroup = QStringLiteral("velkrand-share");
const Account fileOwner {"velkrand-owner", "users", {shareGroup}};
const Account groupMember {"velkrand-member", "users", {shareGroup}};
} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Disk)
Q_DECLARE_METATYPE(Sharing)

class SaveTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void savesGrabAtBarQuality();
    void savingAgainWritesNewContent();
    void dialogStartsFromLastConfirmedPath();
    void failureShownAndFilesKept_data();
    void failureShownAndFilesKept();
    void unprivilegedUser_data();
    void unprivilegedUser();
    void fullDiskKeepsOldFile();
    void replacementKeepsModeAndLink();
    void replacementKeepsOwner_data();
    void replacementKeepsOwner();
    void replacementKeepsWhatCpKeeps_data();
    void replacementKeepsWhatCpKeeps();
    void appendOnlyFolderKeepsNoTemporary();
    void racingWriters_data();
    void racingWriters();

private:
    void grab(const QImage &picture);
    // Saves picture to path through save_picture, as "nobody" with the extra groups given when
    // the test runs as root, else as the test's own user; with a limit on the size of files it
    // writes when fileSizeLimit is not 0. Returns what it printed; exitCode is set to how it
    // ended, -1 when it did not end by itself.
    QString saveAsNobody(const QImage &picture, const QString &path, const QStringList &groups,
                         int &exitCode, qint64 fileSizeLimit = 0)
    {
        return saveAsUser(picture, path, {"nobody", "nogroup", groups}, exitCode, fileSizeLimit);
    }
    // The same as the user given, when the test runs as root.
    QString saveAsUser(const QImage &picture, const QString &path, const Account &account,
                       int &exitCode, qint64 fileSizeLimit = 0);
    // Clicks "Save As.." with the dialog answering path (or cancelling); returns the boxes shown.
    std::vector<ShownBox> saveAs(const std::optional<QString> &path);

    std::unique_ptr<Windows> windows;
    FakeGrabber *grabber = nullptr;
    FakeSaveDialog *dialog = nullptr;
    std::unique_ptr<QTemporaryDir> folder;
    bool madeAccounts = false; // the users and the group of the shared folders
};

void SaveTest::initTestCase()
{
    if (::geteuid() != 0 || ::getgrnam("users") == nullptr)
        return;
    cleanupTestCase(); // what a run that died left
    const AccountsLock lock;
    madeAccounts = runs("groupadd", {shareGroup});
    for (const Account &account : {fileOwner, groupMember}) {
        madeAccounts = madeAccounts
            && runs("useradd",
                    {"--no-create-home", "--no-user-group", "--gid", account.group, "--groups",
                     shareGroup, "--shell", "/usr/sbin/nologin", account.user});
    }
}

void SaveTest::cleanupTestCase()
{
    const AccountsLock lock;
    for (const Account &account : {fileOwner, groupMember}) {
        if (::getpwnam(account.user.toLatin1().constData()))
            runs("userdel", {account.user});
    }
    if (::getgrnam(shareGroup.toLatin1().constData()))
        runs("groupdel", {shareGroup});
}

void SaveTest::init()
{
    windows = std::make_unique<Windows>();
    QVERIFY(windows->showMain());
    grabber = windows->grabber;
    dialog = windows->saveDialog;
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void SaveTest::cleanup()
{
    windows.reset();
    folder.reset();
}

void SaveTest::grab(const QImage &picture)
{
    grabber->pictures = {picture};
    windows->form1->Button1->click();
    QVERIFY(windows->form1->Button3->isEnabled());
}

std::vector<ShownBox> SaveTest::saveAs(const std::optional<QString> &path)
{
    dialog->answers = {path};
    return collectErrorBoxes([&] { windows->form1->Button3->click(); });
}

void SaveTest::savesGrabAtBarQuality()
{
    const QImage picture = patternImage(61, 37);
    grab(picture);
    const QString first = folder->filePath(QStringLiteral("first.jpg"));
    QVERIFY(saveAs(first).empty());
    QCOMPARE(contents(first), encode(picture, 90));

    // The bar's position counts, not the label's text.
    windows->form1->ProgressBar1->setValue(95);
    const QString second = folder->filePath(QStringLiteral("second.jpg"));
    QVERIFY(saveAs(second).empty());
    QCOMPARE(contents(second), encode(picture, 95));
    QCOMPARE(entries(folder->path()), (QStringList {"first.jpg", "second.jpg"}));
}

void SaveTest::savingAgainWritesNewContent()
{
    const QImage first = patternImage(61, 37);
    QImage second(40, 30, QImage::Format_RGB32);
    second.fill(Qt::darkCyan);
    const QString path = folder->filePath(QStringLiteral("shot.jpg"));

    grab(first);
    QVERIFY(saveAs(path).empty());
    windows->form1->ProgressBar1->setValue(10);
    QVERIFY(saveAs(path).empty());
    QCOMPARE(contents(path), encode(first, 10));

    grab(second);
    QVERIFY(saveAs(path).empty());
    QCOMPARE(contents(path), encode(second, 10));
    QCOMPARE(entries(folder->path()), QStringList {"shot.jpg"});
}

void SaveTest::dialogStartsFromLastConfirmedPath()
{
    grab(patternImage(16, 16));
    const QString saved = folder->filePath(QStringLiteral("a.jpg"));
    const QString failed = folder->filePath(QStringLiteral("missing/b.jpg"));

    // Cancel shows nothing, writes nothing and keeps the name.
    QVERIFY(saveAs(std::nullopt).empty());
    QVERIFY(entries(folder->path()).isEmpty());
    QVERIFY(saveAs(saved).empty());
    QCOMPARE(saveAs(failed).size(), 1u);
    QVERIFY(saveAs(std::nullopt).empty());
    QVERIFY(saveAs(std::nullopt).empty());
    QCOMPARE(dialog->offered,
             (std::vector<QString> {"scrsht.jpg", "scrsht.jpg", saved, failed, failed}));
    QCOMPARE(entries(folder->path()), QStringList {"a.jpg"});
}

void SaveTest::failureShownAndFilesKept_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("message"); // %1 is the chosen path

    const QImage picture = patternImage(61, 37);
    const QString notRegular = QStringLiteral("Cannot write file %1: it is not a regular file.");
    QTest::newRow("missing folder")
        << picture << "missing/shot.jpg" << Nothing << "Cannot create file %1.";
    QImage tooWide(65501, 1, QImage::Format_RGB32);
    tooWide.fill(Qt::gray);
    QTest::newRow("encoder error over an old file")
        << tooWide << "shot.jpg" << OldFile
        << QStringLiteral("JPEG error #%1.").arg(int(JERR_IMAGE_TOO_BIG));
    QTest::newRow("empty grab") << QImage() << "shot.jpg" << Nothing
                                << "Nothing to save: the picture is empty.";
    QTest::newRow("empty grab over an old file")
        << QImage() << "shot.jpg" << OldFile << "Nothing to save: the picture is empty.";
    QTest::newRow("fifo") << picture << "pipe.jpg" << Fifo << notRegular;
    QTest::newRow("device") << picture << "full.jpg" << DeviceNode << notRegular;
    QTest::newRow("folder") << picture << "folder.jpg" << Folder << notRegular;
}

void SaveTest::failureShownAndFilesKept()
{
    QFETCH(QImage, picture);
    QFETCH(QString, name);
    QFETCH(Target, target);
    QFETCH(QString, message);
    const QString path = folder->filePath(name);
    switch (target) {
    case Nothing:
        break;
    case OldFile:
        QVERIFY(writeContents(path, oldJpegFile()));
        break;
    case Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        break;
    case DeviceNode:
        // A copy of /dev/full inside the test's folder, so a fault cannot replace the real one.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            QSKIP("making a device node needs root");
        break;
    case Folder:
        QVERIFY(QDir(folder->path()).mkdir(name));
        break;
    }
    const QStringList before = entries(folder->path());

    grab(picture);
    const auto boxes = saveAs(path);
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text, message.replace(QStringLiteral("%1"), path));
    QCOMPARE(entries(folder->path()), before);
    struct stat status = {};
    switch (target) {
    case Nothing:
        break;
    case OldFile:
        QCOMPARE(contents(path), oldJpegFile());
        break;
    case Fifo:
    case DeviceNode:
    case Folder:
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & S_IFMT,
                 mode_t(target == Fifo         ? S_IFIFO
                            : target == Folder ? S_IFDIR
                                               : S_IFCHR));
        break;
    }
}

QString SaveTest::saveAsUser(const QImage &picture, const QString &path, const Account &account,
                             int &exitCode, qint64 fileSizeLimit)
{
    exitCode = -1;
    // The helper and its picture are copied out of the build tree, which "nobody" may not reach.
    if (!QFile::setPermissions(folder->path(),
                               QFile::permissions(folder->path()) | QFile::ReadOther
                                   | QFile::ExeOther))
        return QStringLiteral("test: cannot open the folder to others");
    const QString helper = folder->filePath(QStringLiteral("save_picture"));
    const QString pictureFile = folder->filePath(QStringLiteral("picture.png"));
    QFile::remove(helper);
    if (!QFile::copy(QStringLiteral(SAVE_PICTURE), helper) || !picture.save(pictureFile))
        return QStringLiteral("test: cannot set the helper up");
    QStringList command {helper, pictureFile, QStringLiteral("90"), path};
    if (::geteuid() == 0)
        command = account.setpriv() + command;
    if (fileSizeLimit > 0)
        command
            = QStringList {"prlimit", QStringLiteral("--fsize=%1").arg(fileSizeLimit)} + command;
    QProcess process;
    process.start(command.front(), command.mid(1));
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("test: the helper did not finish: ") + process.errorString();
    exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void SaveTest::unprivilegedUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // 0: no file there yet
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<QString>("message"); // %1 is the path; empty when the save works
    const QString cannotCreate = QStringLiteral("Cannot create file %1");
    QTest::newRow("new file in a read-only folder") << 0555 << 0 << Roomy << cannotCreate;
    // No temporary file can be made there: the file is written in place.
    QTest::newRow("writable file in a read-only folder") << 0555 << 0644 << Roomy << "";
    // In place, nothing of the old file is cut before the new contents are known to fit.
    QTest::newRow("writable file in a read-only folder on a full disk")
        << 0555 << 0644 << FullDisk << "Cannot write file %1: No space left on device";
    // Where no space can be reserved, a file past the limit on its size is refused before a
    // byte is overwritten, rather than ended by the signal with the old file cut.
    QTest::newRow("writable file in a read-only folder, no space reserved, past the size limit")
        << 0555 << 0644 << NoReservation << "Cannot write file %1: File too large";
    QTest::newRow("read-only file in a writable folder") << 0755 << 0444 << Roomy << cannotCreate;
}

void SaveTest::unprivilegedUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(Disk, disk);
    QFETCH(QString, message);

    const bool root = ::geteuid() == 0;
    const passwd *nobody = root ? ::getpwnam("nobody") : nullptr;
    if (root && !nobody)
        QSKIP("no user \"nobody\" to run the save as");
    // Larger than the old file, so it cannot fit in the space the old file had.
    const QImage picture = disk != Roomy ? noiseImage(200, 200) : patternImage(61, 37);

    const QString box = folder->filePath(QStringLiteral("box"));
    const QString path = box + QStringLiteral("/shot.jpg");
    QVERIFY(QDir().mkdir(box));
    std::optional<Mount> mounted;
    if (disk == FullDisk)
        mounted.emplace(box, "tmpfs", "size=64k,mode=0755");
    else if (disk == NoReservation)
        mounted.emplace(box, "ramfs", "mode=0755");
    if (mounted && !mounted->mounted)
        QSKIP("mounting a file system needs root");
    if (fileMode != 0)
        QVERIFY(writeContents(path, oldJpegFile()));
    // Larger than the space the old file had, and than the limit on the file's size.
    const qint64 sizeLimit = qint64(3) * 4096;
    if (disk != Roomy)
        QVERIFY(encode(picture, 90).size() > sizeLimit + 4096);
    if (disk == FullDisk)
        QVERIFY(fill(box + QStringLiteral("/filler")));
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(box).constData(), 0755); });
    struct stat before = {};
    for (const QString &owned : {box, path}) {
        const QByteArray name = QFile::encodeName(owned);
        if (root && QFile::exists(owned))
            QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (fileMode != 0) {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(box).constData(), mode_t(folderMode)), 0);
    const QStringList listed = entries(box);

    int exitCode = -1;
    const QString output
        = saveAsNobody(picture, path, {}, exitCode, disk == NoReservation ? sizeLimit : 0);
    QCOMPARE(entries(box), listed);
    if (message.isEmpty()) {
        QCOMPARE(output, QString());
        QCOMPARE(exitCode, 0);
        QCOMPARE(contents(path), encode(picture, 90));
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
    } else {
        QCOMPARE(output, message.arg(path));
        QCOMPARE(exitCode, 1);
        if (fileMode != 0)
            QCOMPARE(contents(path), oldJpegFile());
    }
}

// On a nearly full tmpfs a buffered write can seem to succeed and leave the file cut short; the
// save must notice and keep the old file.
void SaveTest::fullDiskKeepsOldFile()
{
    const QString disk = folder->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const Mount tmpfs(disk, "tmpfs", "size=64k,mode=0755");
    if (!tmpfs.mounted)
        QSKIP("mounting a small tmpfs needs root");

    const QString path = disk + QStringLiteral("/shot.jpg");
    QVERIFY(writeContents(path, oldJpegFile()));
    const QImage noise = noiseImage(400, 400, 3);
    QVERIFY(encode(noise, 90).size() > qsizetype(64) * 1024);

    grab(noise);
    const auto boxes = saveAs(path);
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text,
             QStringLiteral("Cannot write file %1: No space left on device.").arg(path));
    QCOMPARE(contents(path), oldJpegFile());
    QCOMPARE(entries(disk), QStringList {"shot.jpg"});

    // Once there is room, the same save works.
    QVERIFY(QFile::remove(path));
    QImage small(32, 32, QImage::Format_RGB32);
    small.fill(Qt::darkRed);
    grab(small);
    QVERIFY(saveAs(path).empty());
    QCOMPARE(contents(path), encode(small, 90));
}

// What the replacement keeps of the file it replaces: the permission bits, and a symbolic link,
// which is followed to its file and stays a link.
void SaveTest::replacementKeepsModeAndLink()
{
    const QImage picture = patternImage(20, 10);
    const QString path = folder->filePath(QStringLiteral("shot.jpg"));
    const QString link = folder->filePath(QStringLiteral("link.jpg"));
    QVERIFY(writeContents(path, oldJpegFile()));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QVERIFY(QFile::link(QStringLiteral("shot.jpg"), link));

    velkrand::saveJpeg(picture, 50, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(path), encode(picture, 50));
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(folder->path()), (QStringList {"link.jpg", "shot.jpg"}));
}

void SaveTest::replacementKeepsOwner_data()
{
    QTest::addColumn<bool>("byRoot"); // else by "nobody", the owner, through the helper
    QTest::addColumn<QString>("fileGroup"); // the old file's group
    QTest::addColumn<QStringList>("groups"); // nobody's extra groups
    QTest::addColumn<QString>("keeps"); // the new file's group
    // Given to root:root, the owner could no longer read it.
    QTest::newRow("root replaces another user's file")
        << true << "nogroup" << QStringList() << "nogroup";
    QTest::newRow("the owner replaces it, in the file's group")
        << false << "users" << QStringList {"users"} << "users";
    // The new file could not have the old one's group: the old one is written in place.
    QTest::newRow("the owner replaces it, not in the file's group")
        << false << "users" << QStringList() << "users";
}

void SaveTest::replacementKeepsOwner()
{
    QFETCH(bool, byRoot);
    QFETCH(QString, fileGroup);
    QFETCH(QStringList, groups);
    QFETCH(QString, keeps);
    const passwd *nobody = ::getpwnam("nobody");
    const std::optional<gid_t> oldGid = groupId(fileGroup);
    const std::optional<gid_t> newGid = groupId(keeps);
    if (::geteuid() != 0 || !nobody || !oldGid || !newGid)
        QSKIP("giving files to another user needs root, the user \"nobody\" and its groups");

    // The folder is nobody's, so nobody may replace files in it.
    const QString box = folder->filePath(QStringLiteral("box"));
    const QString path = box + QStringLiteral("/shot.jpg");
    QVERIFY(QDir().mkdir(box));
    QVERIFY(writeContents(path, oldJpegFile()));
    const QByteArray boxName = QFile::encodeName(box);
    const QByteArray pathName = QFile::encodeName(path);
    QCOMPARE(::chown(boxName.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QCOMPARE(::chown(pathName.constData(), nobody->pw_uid, *oldGid), 0);
    QCOMPARE(::chmod(pathName.constData(), 0640), 0);

    const QImage picture = patternImage(20, 10);
    if (byRoot) {
        velkrand::saveJpeg(picture, 90, path);
    } else {
        int exitCode = -1;
        QCOMPARE(saveAsNobody(picture, path, groups, exitCode), QString());
        QCOMPARE(exitCode, 0);
    }
    QCOMPARE(contents(path), encode(picture, 90));
    struct stat status = {};
    QCOMPARE(::stat(pathName.constData(), &status), 0);
    QCOMPARE(status.st_uid, nobody->pw_uid);
    QCOMPARE(status.st_gid, *newGid);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(box), QStringList {"shot.jpg"});
}

void SaveTest::replacementKeepsWhatCpKeeps_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<Sharing>("sharing");
    const std::pair<const char *, Sharing> everywhere[] = {
        {"ACL and user attributes", AclAndAttributes},
        {"another member's file in a group folder", GroupFolder},
        {"another member's file in a sticky group folder", StickyGroupFolder},
    };
    const std::pair<const char *, Sharing> flagged[] = {
        {"append-only folder", AppendOnlyFolder},
        {"immutable folder", ImmutableFolder},
    };
    for (const char *system : {"ext4", "xfs", "tmpfs"}) {
        for (const auto &[name, sharing] : everywhere)
            QTest::addRow("%s, %s", system, name) << system << sharing;
    }
    for (const char *system : {"ext4", "xfs"}) {
        for (const auto &[name, sharing] : flagged)
            QTest::addRow("%s, %s", system, name) << system << sharing;
    }
    QTest::newRow("exfat through FUSE") << "exfat" << PlainFile;
}

// The same save by the program and by cp over the same file, on a real file system: both keep
// what the file had, and the program leaves nothing else in the folder.
void SaveTest::replacementKeepsWhatCpKeeps()
{
    QFETCH(QString, fileSystem);
    QFETCH(Sharing, sharing);
    if (::geteuid() != 0)
        QSKIP("mounting file systems and making users needs root");
    QVERIFY2(madeAccounts, "the test's users could not be made");
    const QString disk = folder->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const ImageMount mount(fileSystem, disk, folder->filePath(QStringLiteral("image")));
    if (!mount.mounted)
        QSKIP(qPrintable(mount.problem));

    const QImage picture = patternImage(61, 37);
    const QByteArray expected = encode(picture, 90);
    const QString newFile = folder->filePath(QStringLiteral("new.jpg"));
    QVERIFY(writeContents(newFile, expected));
    const bool shared = sharing == GroupFolder || sharing == StickyGroupFolder;
    const Account saver = sharing == PlainFile ? Account() : shared ? groupMember : fileOwner;
    const QString owner = sharing == PlainFile ? QStringLiteral("root") : fileOwner.user;
    const QString group = sharing == PlainFile ? QStringLiteral("root")
        : shared                               ? shareGroup
                                               : fileOwner.group;
    const char *flag = sharing == AppendOnlyFolder ? "+a"
        : sharing == ImmutableFolder               ? "+i"
                                                   : nullptr;

    QStringList paths; // the program's, then cp's
    for (const QString side : {"velkrand", "cp"}) {
        const QString box = disk + QLatin1Char('/') + side;
        const QString path = box + QStringLiteral("/shot.jpg");
        QVERIFY(QDir().mkdir(box));
        QVERIFY(writeContents(path, oldJpegFile()));
        const QString ownership = owner + QLatin1Char(':') + group;
        QVERIFY(runs("chown", {ownership, box, path}));
        QVERIFY(runs("chmod",
                     {shared ? (sharing == StickyGroupFolder ? "3775" : "2775") : "0755", box}));
        QVERIFY(runs("chmod", {sharing == AclAndAttributes ? "0640" : "0664", path}));
        if (sharing == AclAndAttributes) {
            if (!runs("setfacl", {"-m", "u:" + groupMember.user + ":rw", path})
                || !runs("setfattr",
                         {"-n", "user.xdg.origin.url", "-v", "https://example.org/a", path})
                || !runs("setfattr", {"-n", "user.comment", "-v", "the old picture", path}))
                QFAIL("the file's ACL or attributes could not be set (acl and attr installed?)");
        }
        paths << path;
    }
    const auto unflag = qScopeGuard([&] {
        if (flag) {
            for (const QString &path : paths)
                runs("chattr", {"-ai", QFileInfo(path).path()});
        }
    });
    if (flag) {
        for (const QString &path : paths)
            QVERIFY(runs("chattr", {flag, QFileInfo(path).path()}));
    }
    const Kept before = keptOf(paths[0]);
    QCOMPARE(keptOf(paths[1]).shown(), before.shown());
    if (sharing == AclAndAttributes) {
        QVERIFY(!before.acl.isEmpty());
        QCOMPARE(before.attributes.size(), 2);
    }

    int exitCode = -1;
    QCOMPARE(saveAsUser(picture, paths[0], saver, exitCode), QString());
    QCOMPARE(exitCode, 0);
    QVERIFY(runs(saver.user.isEmpty() ? QStringLiteral("cp") : QStringLiteral("setpriv"),
                 saver.setpriv().mid(1)
                     + (saver.user.isEmpty() ? QStringList() : QStringList {"cp"})
                     + QStringList {newFile, paths[1]}));
    QCOMPARE(contents(paths[0]), expected);
    QCOMPARE(contents(paths[1]), expected);
    QCOMPARE(keptOf(paths[0]).shown(), before.shown());
    QVERIFY(keptOf(paths[0]) == before);
    QVERIFY(keptOf(paths[1]) == keptOf(paths[0]));
    QCOMPARE(entries(QFileInfo(paths[0]).path()), QStringList {"shot.jpg"});
    qInfo("kept as cp keeps it: %s", qPrintable(before.shown()));
}

// In a folder with chattr +a no name can be removed, so none is made but the file's own: a new
// file is linked to its name when complete, or made under it without unnamed files, and saving
// over one writes it in place.
void SaveTest::appendOnlyFolderKeepsNoTemporary()
{
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    const QString disk = folder->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const ImageMount mount(QStringLiteral("ext4"), disk, folder->filePath(QStringLiteral("image")));
    if (!mount.mounted)
        QSKIP(qPrintable(mount.problem));
    const QString box = disk + QStringLiteral("/box");
    const QString path = box + QStringLiteral("/shot.jpg");
    QVERIFY(QDir().mkdir(box));
    QVERIFY(runs("chattr", {"+a", box}));
    const auto unflag = qScopeGuard([&] { runs("chattr", {"-a", box}); });

    const QImage first = patternImage(61, 37);
    velkrand::saveJpeg(first, 90, path);
    QCOMPARE(contents(path), encode(first, 90));
    QCOMPARE(entries(box), QStringList {"shot.jpg"});
    const QImage second = noiseImage(40, 30);
    velkrand::saveJpeg(second, 90, path);
    QCOMPARE(contents(path), encode(second, 90));
    QCOMPARE(entries(box), QStringList {"shot.jpg"});

    // Without the /proc links an unnamed file is named through (an empty folder over the
    // helper's own, in a mount namespace of its own), a new file is made under its own name.
    const QString empty = folder->filePath(QStringLiteral("empty"));
    const QString pictureFile = folder->filePath(QStringLiteral("picture.png"));
    QVERIFY(QDir().mkdir(empty));
    QVERIFY(first.save(pictureFile));
    const QString other = box + QStringLiteral("/other.jpg");
    QVERIFY(runs("unshare",
                 {"--mount", "sh", "-c",
                  "mount --bind \"$0\" /proc/$$/fd && exec \"$1\" \"$2\" \"$3\" \"$4\"", empty,
                  SAVE_PICTURE, pictureFile, "90", other}));
    QCOMPARE(contents(other), encode(first, 90));
    QCOMPARE(entries(box), (QStringList {"other.jpg", "shot.jpg"}));
}

void SaveTest::racingWriters_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("ext4") << QStringLiteral("/var/tmp");
    QTest::newRow("tmpfs") << QStringLiteral("/dev/shm");
}

// Eight programs saving over one file at once: another writer's rename between the steps of a
// save is the file's new state, never a failure; every save ends well, the file is whole and
// nothing else is left.
void SaveTest::racingWriters()
{
    QFETCH(QString, where);
    QTemporaryDir shared(where + QStringLiteral("/velkrand-race-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString path = shared.filePath(QStringLiteral("shot.jpg"));
    const QString pictureFile = folder->filePath(QStringLiteral("picture.png"));
    const QImage picture = patternImage(61, 37);
    QVERIFY(picture.save(pictureFile));
    QVERIFY(writeContents(path, oldJpegFile()));

    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(SAVE_PICTURE),
                              {pictureFile, QStringLiteral("90"), path, QStringLiteral("40")});
    }
    for (const auto &writer : writers) {
        QVERIFY(writer->waitForFinished(60000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(writer->readAllStandardOutput()), QString());
        QCOMPARE(writer->exitCode(), 0);
    }
    QCOMPARE(contents(path), encode(picture, 90));
    QCOMPARE(entries(shared.path()), QStringList {"shot.jpg"});
}

QTEST_MAIN(SaveTest)
#include "tst_save.moc"
