// TVORKELStatementServices: what a database manager needs of the SQL
// statements it keeps on its list. The statement manager (a higher layer)
// implements it; the database manager resets the statements it lists and
// frees those still listed when it is freed. The expression language's needs
// of the SQL processor (sub-selects, source tables) are declared beside it.
#pragma once

#include "engine/storage/manager/hooks/engine_events.h"

namespace vorkelen {

class TVORKELStatementServices {
public:
    virtual ~TVORKELStatementServices() = default;

    // Frees the statement's prepared state; it stays listed and usable.
    virtual void Reset() = 0;

    TVORKELAbortProgressEvent OnAbortProgress;
    TVORKELProgressEvent OnProgress;
    TVORKELSteppedProgressEvent OnSteppedProgress;
    TVORKELDataLostEvent OnDataLost;
    TVORKELLogEvent OnLog;
};

}  // namespace vorkelen
