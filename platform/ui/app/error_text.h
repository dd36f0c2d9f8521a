// How an exception's message is told to the user. A program installs the
// explanation of its libraries' errors (text for the user, empty for an
// exception it does not explain); ExceptionMessage, and so the default
// handling of exceptions, shows that text in place of the bare message.
// GUI thread only.
#pragma once

#include <exception>
#include <functional>

#include "platform/core/text.h"

namespace platform {

using TErrorExplainer = std::function<UnicodeString(const std::exception&)>;

void SetErrorExplainer(TErrorExplainer Explainer);

}  // namespace platform
