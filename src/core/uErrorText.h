#pragma once
// The text for the user of any error a job or a call may raise. Any thread.

#include "uError.h"

#include <QString>
#include <exception>

namespace vopa {

// EVopaError's own message; for other exceptions what they say.
inline QString ErrorMessage(const std::exception& AError)
{
    if (const auto* vopaError = dynamic_cast<const EVopaError*>(&AError))
        return vopaError->Message();
    return QString::fromUtf8(AError.what());
}

} // namespace vopa
