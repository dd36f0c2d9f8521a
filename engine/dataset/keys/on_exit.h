// Runs a restoring action when the scope ends, on every exit path (used for
// the dataset's temporary states and cursor flags). The action must not
// throw.
#pragma once

#include <utility>

namespace vorkeltb {

template <typename Action>
class TOnExit {
public:
    explicit TOnExit(Action A) : FAction(std::move(A)) {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    Action FAction;
};

}  // namespace vorkeltb
