// The remote branches of the filter operations. A filter of a remote cursor
// is kept locally (its text or tree, its callback, its active flag) under the
// ID the server gave it; the server evaluates it and asks for a callback
// filter's verdict record by record through the filter callback.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/tree/expr_packing.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// Servers up to 4.05 number the token types the older way; servers before
// 4.11 expect a zero byte before CalculateCosts; servers from 4.06 send the
// filter's execution time after an activation.
constexpr int64_t kVersionNewTokenTypes = 40600;
constexpr int64_t kVersionNoZeroByte = 41100;
constexpr int64_t kVersionExecutionTime = 40600;

// Gives an encoded tree its own token types back on every path.
class TEncodedTree {
public:
    explicit TEncodedTree(vorkellb::TVORKELExprToken* Tree) : FTree(Tree) { vorkellb::EncodePackedTokenTypes(FTree); }
    ~TEncodedTree() { vorkellb::DecodePackedTokenTypes(FTree); }
    TEncodedTree(const TEncodedTree&) = delete;
    TEncodedTree& operator=(const TEncodedTree&) = delete;

private:
    vorkellb::TVORKELExprToken* FTree;
};

}  // namespace

int32_t TVORKELCursor::RemoteAddFilter(vorkellb::TVORKELExprToken* Tree, bool FreeTokens, bool UseExisting,
                                       bool CalculateCosts, vorkellb::TVORKELOptimizeLevel& OptimizeLevel) {
    const bool isTree = Tree != nullptr;
    TVORKELRemoteCursorFrame frame(*this, isTree ? vorkelcn::REQUEST_ADDEXPRFILTER : vorkelcn::REQUEST_ADDCALLBACKFILTER);
    TVORKELRemoteWire& wire = frame.Wire();
    const int64_t version = frame.Session().RemoteEngineVersion();
    if (isTree) {
        vorkellb::ExpandPackedInLists(Tree);
        std::vector<uint8_t> packed;
        if (version < kVersionNewTokenTypes) {
            TEncodedTree encoded(Tree);
            vorkellb::PackExpressionTree(Tree, packed);
        } else {
            vorkellb::PackExpressionTree(Tree, packed);
        }
        wire.PackValue<int32_t>(static_cast<int32_t>(packed.size()));
        wire.Pack(packed.data(), static_cast<int32_t>(packed.size()));
        wire.PackBoolean(FreeTokens);
    }
    wire.PackBoolean(UseExisting);
    if (version < kVersionNoZeroByte) wire.PackValue<uint8_t>(0);
    wire.PackBoolean(CalculateCosts);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const int32_t id = items.Value<int32_t>();
    OptimizeLevel = vorkellb::olNone;
    if (isTree) {
        const uint8_t level = items.Value<uint8_t>();
        if (level > vorkellb::olFull) TVORKELRemoteItems::RaiseDamaged();
        OptimizeLevel = static_cast<vorkellb::TVORKELOptimizeLevel>(level);
    }
    return id;
}

void TVORKELCursor::RemoteFilterRequest(uint16_t Code, int32_t ServerFilterID) {
    TVORKELRemoteCursorFrame frame(*this, Code);
    frame.PackPosition();
    frame.Wire().PackValue<int32_t>(ServerFilterID);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    double executionTime = FFilterExecutionTime;
    if (Code == vorkelcn::REQUEST_ACTIVATEFILTER && frame.Session().RemoteEngineVersion() >= kVersionExecutionTime)
        executionTime = items.Value<double>();
    ApplyCursorInfo(info);
    FFilterExecutionTime = executionTime;
}

}  // namespace vorkelen
