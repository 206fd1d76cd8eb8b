// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace velkrand {

// A failure the user is told about: the handler stops and the error box shows the message.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Cancels an operation silently, for example when the user refused a screenshot request.
class Abort : public std::exception
{
public:
    const char *what() const noexcept override { return "aborted"; }
};

} // namespace velkrand
