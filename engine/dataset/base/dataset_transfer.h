// TVORKELCursorEventScope: relays a cursor's maintenance callbacks to a
// dataset's events for as long as one operation runs. It installs only the
// callbacks of that operation and removes them however the scope ends:
//   index      OnProgress -> OnIndexProgress, OnDataLost -> OnDataLost
//   alter      OnProgress -> OnAlterProgress, OnDataLost -> OnDataLost
//   copy, optimise, import, export, stream load, stream save
//              OnProgress -> the operation's progress event
//   verify, repair, upgrade
//              OnSteppedProgress / OnLog -> the operation's progress / log event
// An event left unassigned is simply not called; 8-bit texts become
// platform text.
#pragma once

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"

namespace vorkeltb {

class TVORKELCursorEventScope {
public:
    TVORKELCursorEventScope(TVORKELDataSet& DataSet, vorkelen::TVORKELCursor& Cursor,
                            TVORKELMaintenanceOperation Operation);
    ~TVORKELCursorEventScope();
    TVORKELCursorEventScope(const TVORKELCursorEventScope&) = delete;
    TVORKELCursorEventScope& operator=(const TVORKELCursorEventScope&) = delete;

    // Whether the dataset has the operation's progress (or stepped
    // progress) event, and its log event: what the operation's
    // SendProgress and SendLog flags say.
    bool SendProgress() const;
    bool SendLog() const;
    bool SendDataLost() const;

private:
    TVORKELDataSet& FDataSet;
    vorkelen::TVORKELCursor& FCursor;
    TDataSetProgressEvent TVORKELDataSet::* FProgress = nullptr;
    TDataSetSteppedProgressEvent TVORKELDataSet::* FSteppedProgress = nullptr;
    TDataSetLogEvent TVORKELDataSet::* FLog = nullptr;
    bool FDataLost = false;
};

}  // namespace vorkeltb
