// Appends that leave every index alone: a bulk copy into a new table (the
// rewrite of OptimizeTable) appends its records without their keys and then
// writes each index bottom-up from the sorted keys of all of them, in place
// of inserting each key where it belongs, page after page out of order.
// Used inside engine/cursor only; a cursor is used by one thread at a time.
#pragma once

namespace vorkelen {

class TVORKELCursor;

// While it lives, AppendRecord of Cursor puts no key into any index; the
// caller writes them all before the table is used.
class TAppendWithoutKeys {
public:
    explicit TAppendWithoutKeys(const TVORKELCursor& Cursor);
    ~TAppendWithoutKeys();
    TAppendWithoutKeys(const TAppendWithoutKeys&) = delete;
    TAppendWithoutKeys& operator=(const TAppendWithoutKeys&) = delete;

private:
    const TVORKELCursor* FPrevious;
};

// Whether appends of Cursor leave its indexes alone now.
bool AppendsWithoutKeys(const TVORKELCursor& Cursor);

}  // namespace vorkelen
