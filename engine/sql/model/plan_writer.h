// Where the lines of a statement's execution plan go while it is prepared
// and executed. The statement manager gives its top query one; the queries
// below it write through the nearest one above them. Ownership: the query
// manager only refers to the writer. Locks: none.
#pragma once

#include <string>

namespace vorkelsq {

class TVORKELPlanWriter {
public:
    virtual ~TVORKELPlanWriter() = default;
    // Appends one line (empty for a blank line).
    virtual void AddPlanLine(const std::string& Line) = 0;
};

}  // namespace vorkelsq
