// SPDX-License-Identifier: MIT
// "Save As.." through Qt's real save dialog, answered as a user would.
#include "FakePlatform.h"
#include "Files.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureEncoding.h"
#include "QtSaveDialog.h"
#include "QualityBar.h"
#include "Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace velkrand::test;

namespace {

// Runs action once on the first modal window of type T; the timer goes with the test's scope.
template<typename T>
void whenModal(QTimer &poll, const std::function<void(T *)> &action)
{
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&poll, action] {
        if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget())) {
            poll.stop();
            action(window);
        }
    });
    poll.start();
}

// What the dialog showed when it came up.
struct Seen
{
    QStringList filterTexts;
    QStringList nameFilters;
    QString defaultSuffix;
    bool saving = false;
    bool resizable = false;
    bool applicationModal = false;
    QString fileName;
    QString folder;
    QPoint position;
    QPoint expectedPosition;
};

Seen look(QFileDialog *dialog)
{
    Seen seen;
    if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < types->count(); ++i)
            seen.filterTexts.append(types->itemText(i));
    seen.nameFilters = dialog->nameFilters();
    seen.defaultSuffix = dialog->defaultSuffix();
    seen.saving = dialog->acceptMode() == QFileDialog::AcceptSave;
    seen.resizable = dialog->isSizeGripEnabled();
    seen.applicationModal = dialog->windowModality() == Qt::ApplicationModal;
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        seen.fileName = name->text();
    seen.folder = dialog->directory().absolutePath();
    const QRect area = dialog->screen()->availableGeometry();
    seen.position = dialog->pos();
    seen.expectedPosition = QPoint(area.x() + (area.width() - dialog->width()) / 2,
                                   area.y() + (area.height() - dialog->height()) / 3);
    return seen;
}

void typeAndAccept(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        dialog->reject();
        return;
    }
    if (!name.isNull()) {
        edit->clear();
        QTest::keyClicks(edit, name);
    }
    QTest::keyClick(edit, Qt::Key_Return);
    // A dialog that did not take the name is closed, so the test fails instead of hanging.
    QTimer::singleShot(2000, dialog, [dialog] { dialog->reject(); });
}

} // namespace

class SaveDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void realDialogSavesTypedNameAndAsksBeforeReplacing();
    void settingsFileThatIsAFifo();
};

void SaveDialogTest::realDialogSavesTypedNameAndAsksBeforeReplacing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // No folder is given the first time: the dialog starts where the program was started.
    QVERIFY(QDir::setCurrent(folder.path()));
    FakePlatform fake = makeFakePlatform();
    fake.platform->saveDialog = std::make_unique<velkrand::QtSaveDialog>();
    fake.grabber->pictures = {patternImage(61, 37)};
    Windows windows(std::move(fake));
    QVERIFY(windows.showMain());
    TForm1 &form = *windows.form1;
    form.Button1->click();
    const QImage grab = ScreenBitmap.value_or(QImage());

    // A name typed without an extension gets ".jpg".
    Seen first;
    QTimer dialogPoll;
    whenModal<QFileDialog>(dialogPoll, [&](QFileDialog *dialog) {
        first = look(dialog);
        typeAndAccept(dialog, QStringLiteral("second"));
    });
    auto boxes = collectErrorBoxes([&] { form.Button3->click(); });
    QVERIFY(boxes.empty());
    QCOMPARE(first.filterTexts, QStringList {"Jpeg (*.jpg) "});
    QCOMPARE(first.nameFilters, QStringList {"Jpeg (*.jpg)"});
    QCOMPARE(first.defaultSuffix, QStringLiteral("jpg"));
    QVERIFY(first.saving);
    QVERIFY(first.resizable);
    QVERIFY(first.applicationModal);
    QCOMPARE(first.fileName, QStringLiteral("scrsht.jpg"));
    QCOMPARE(first.folder, QDir(folder.path()).absolutePath());
    QCOMPARE(first.position, first.expectedPosition);
    const QString saved = QDir(folder.path()).absoluteFilePath(QStringLiteral("second.jpg"));
    QCOMPARE(contents(saved), velkrand::test::encode(grab, 90));

    // The next time it starts from that path; replacing the file is confirmed first. Every
    // message box is answered here: the question with Yes, any error box with OK.
    form.ProgressBar1->setValue(50);
    Seen again;
    QStringList questions;
    QStringList errors;
    QTimer boxPoll;
    boxPoll.setInterval(20);
    connect(&boxPoll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
            questions.append(box->text());
            yes->click();
        } else {
            errors.append(box->text());
            box->button(QMessageBox::Ok)->click();
        }
    });
    boxPoll.start();
    QTimer againPoll;
    whenModal<QFileDialog>(againPoll, [&](QFileDialog *dialog) {
        again = look(dialog);
        typeAndAccept(dialog, QString());
    });
    form.Button3->click();
    QCOMPARE(errors, QStringList());
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains(QStringLiteral("second.jpg")), qPrintable(questions[0]));
    QCOMPARE(again.fileName, QStringLiteral("second.jpg"));
    QCOMPARE(again.folder, QDir(folder.path()).absolutePath());
    QCOMPARE(contents(saved), velkrand::test::encode(grab, 50));
}

// Qt's dialog keeps its state in the user's QtProject.conf, and looks its folder up once in a
// process: the dialog runs in a process of its own (this test, this function alone) whose
// settings folder holds a fifo of that name. The dialog comes at once and the fifo is left as it
// is, rather than the window freezing in Qt's blocking open.
void SaveDialogTest::settingsFileThatIsAFifo()
{
    if (qEnvironmentVariableIsSet("VELKRAND_TEST_DIALOG_ONLY")) {
        FakePlatform fake = makeFakePlatform();
        fake.platform->saveDialog = std::make_unique<velkrand::QtSaveDialog>();
        fake.grabber->pictures = {patternImage(16, 16)};
        Windows windows(std::move(fake));
        QVERIFY(windows.showMain());
        windows.form1->Button1->click();
        bool shown = false;
        QTimer dialogPoll;
        whenModal<QFileDialog>(dialogPoll, [&](QFileDialog *dialog) {
            shown = true;
            dialog->reject();
        });
        QVERIFY(collectErrorBoxes([&] { windows.form1->Button3->click(); }).empty());
        QVERIFY(shown);
        return;
    }
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QByteArray fifo = QFile::encodeName(config.filePath(QStringLiteral("QtProject.conf")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    QProcess dialog;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("VELKRAND_TEST_DIALOG_ONLY"), QStringLiteral("1"));
    dialog.setProcessEnvironment(environment);
    dialog.setWorkingDirectory(config.path());
    dialog.start(QCoreApplication::applicationFilePath(), {"settingsFileThatIsAFifo"});
    const bool ended = dialog.waitForFinished(20000);
    if (!ended) {
        dialog.kill();
        dialog.waitForFinished(5000);
    }
    QVERIFY2(ended, "the window froze on the settings file");
    QVERIFY2(dialog.exitStatus() == QProcess::NormalExit && dialog.exitCode() == 0,
             dialog.readAllStandardOutput().constData());
    struct stat status = {};
    QCOMPARE(::lstat(fifo.constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
}

QTEST_MAIN(SaveDialogTest)
#include "tst_savedialog.moc"
