// The types of cached updates and provider support: the update kinds the
// error event reports, its record wrapper, the abstract update object a
// dataset can be given, and the events.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "platform/db/component/component.h"
#include "platform/db/fields/field_types.h"

namespace platform {
class TDataSet;
}

namespace vorkeltb {

class TVORKELDataSet;
class TVORKELRecord;

// What failed while cached changes were written: the cursor's operation
// type (0 insert, 1 update, 2 delete).
enum TUpdateType : uint8_t { utInsert = 0, utUpdate = 1, utDelete = 2 };

// An update object serves one dataset at a time; concrete ones are the
// application's. It does not own its dataset.
class TVORKELDataSetUpdateObject : public platform::TComponent {
public:
    explicit TVORKELDataSetUpdateObject(platform::TComponent* AOwner) : TComponent(AOwner) {}
    platform::UnicodeString ClassName() const override { return u"TVORKELDataSetUpdateObject"; }
    virtual TVORKELDataSet* GetDataSet() const = 0;
    virtual void SetDataSet(TVORKELDataSet* Value) = 0;
};

using TUpdateRecordEvent =
    std::function<void(platform::TDataSet* DataSet, platform::TUpdateKind UpdateKind, platform::TUpdateAction& Action)>;
// CurrentRecord is valid only during the call; its fields write the record
// the cursor retries with.
using TCachedUpdateErrorEvent =
    std::function<void(TVORKELDataSet* Sender, TVORKELRecord* CurrentRecord, const std::exception& E,
                       TUpdateType UpdateType, platform::TUpdateAction& Action)>;

}  // namespace vorkeltb
