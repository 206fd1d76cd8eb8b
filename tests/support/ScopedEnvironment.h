// SPDX-License-Identifier: MIT
#pragma once

#include "ScopedVariable.h"

#include <QByteArray>

namespace velkrand::test {

// Sets an environment variable, or unsets it for a null value, until it goes.
class ScopedEnvironment : public ScopedVariable
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : ScopedVariable(name, value.isNull() ? nullptr : value.constData())
    {
    }
};

} // namespace velkrand::test
