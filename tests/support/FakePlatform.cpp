// SPDX-License-Identifier: MIT
#include "FakePlatform.h"

#include "Failure.h"
#include "QtWindowControl.h"

namespace velkrand::test {

// Nothing sleeps: each requested duration goes into calls, then during, if set, runs in the wait's
// place.
void FakePause::sleep(int milliseconds)
{
    calls.push_back(milliseconds);
    if (during)
        during();
}

// calls counts every call, including the ones that throw; abort wins over refuse, refuse over
// failure, and failure over the pictures. Each success takes the front picture, so a picture is
// handed out once.
QImage FakeGrabber::grabPrimaryScreen()
{
    ++calls;
    if (abort)
        throw Abort();
    if (refuse)
        throw GrabRefused(failure);
    if (!failure.isEmpty())
        throw Failure(failure);
    if (pictures.empty())
        throw Failure(QStringLiteral("no picture prepared"));
    QImage next = pictures.front();
    pictures.erase(pictures.begin());
    return next;
}

// offered records every run; an empty queue answers as a cancel, and each run uses up one answer.
std::optional<QString> FakeSaveDialog::run(QWidget *, const QString &fileName)
{
    offered.push_back(fileName);
    if (answers.empty())
        return std::nullopt;
    // Copied out as a plain QString: GCC 12 misreads a copied optional<QString> at -O2.
    const bool cancel = !answers.front().has_value();
    QString path = answers.front().value_or(QString());
    answers.erase(answers.begin());
    if (cancel)
        return std::nullopt;
    return path;
}

// The raw pointers are taken before the fakes move into the platform, which owns them from then
// on.
FakePlatform makeFakePlatform()
{
    FakePlatform fake;
    fake.platform = std::make_unique<Platform>();
    auto pause = std::make_unique<FakePause>();
    auto grabber = std::make_unique<FakeGrabber>();
    auto dialog = std::make_unique<FakeSaveDialog>();
    fake.pause = pause.get();
    fake.grabber = grabber.get();
    fake.saveDialog = dialog.get();
    fake.platform->pause = std::move(pause);
    fake.platform->grabber = std::move(grabber);
    fake.platform->saveDialog = std::move(dialog);
    fake.platform->windows = std::make_unique<QtWindowControl>();
    return fake;
}

// Moving the default platform's grabber in destroys the fake one, so grabber is set to null;
// whatever else the default platform held goes when real does.
FakePlatform makeRealGrabPlatform()
{
    FakePlatform fake = makeFakePlatform();
    std::unique_ptr<Platform> real = makeDefaultPlatform();
    fake.platform->grabber = std::move(real->grabber);
    fake.platform->windows = std::move(real->windows);
    fake.grabber = nullptr;
    return fake;
}

} // namespace velkrand::test
