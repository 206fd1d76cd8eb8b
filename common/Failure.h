// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkrand {

// A failure the user is told about: the handler stops and the error box shows the message.
// Free of Qt, so that code without it can fail the same way; a QString converts as it is.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const std::string &message)
        : std::runtime_error(message)
    {
    }
    template<typename Text, typename = decltype(std::declval<const Text &>().toStdString())>
    explicit Failure(const Text &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// The display server refused to let the screen be read (an X security policy, for instance):
// a grab through another way may still work.
class GrabRefused : public Failure
{
public:
    using Failure::Failure;
};

// A failure's message as the user reads it, in the error box or on a terminal: a "." is appended
// unless the message is empty or ends in a character that sorts at or before "." (so "!", ","
// and "-" get none, "?" and letters do).
inline std::string asSentence(const std::string &message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

// Cancels an operation silently, for example when the user refused a screenshot request.
class Abort : public std::exception
{
public:
    const char *what() const noexcept override { return "aborted"; }
};

} // namespace velkrand
