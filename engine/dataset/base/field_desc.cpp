/*
 * Rebuilds the platform's field definitions from engine ones: FillFieldDefs walks the field
 * numbers, converts each visible definition and passes it to AddFieldDesc, which appends it.
 */
#include "engine/dataset/base/field_desc.h"

#include "engine/dataset/defs/definition_conversion.h"

namespace vorkeltb {

using namespace platform;

void AddFieldDesc(TFieldDefs& FieldDefs, const TVORKELFieldValues& Values) {
    if (Values.DataType == ftUnknown) return;
    FieldDefs.BeginUpdate();
    try {
        TFieldDef* def = FieldDefs.AddFieldDef();
        def->SetName(Values.Name);
        def->SetDataType(Values.DataType);
        def->SetSize(Values.Size);
        def->SetRequired(Values.DataType == ftAutoInc ? false : Values.Required);
        def->SetFieldNo(Values.FieldNo);
    } catch (...) {
        // BeginUpdate needs its matching EndUpdate on the error path too.
        FieldDefs.EndUpdate();
        throw;
    }
    FieldDefs.EndUpdate();
}

void FillFieldDefs(TFieldDefs& FieldDefs, uint16_t FieldCount,
                   const std::function<const vorkelcn::TVORKELFieldDefinition*(uint16_t FieldNum)>& Definition) {
    FieldDefs.Clear();
    for (uint16_t fieldNum = 1; fieldNum <= FieldCount; ++fieldNum) {
        const vorkelcn::TVORKELFieldDefinition* definition = Definition(fieldNum);
        // Skipping doesn't renumber: with field 2 of 3 hidden, the definitions added carry FieldNo
        // 1 and 3.
        if (definition == nullptr || definition->Hidden) continue;
        AddFieldDesc(FieldDefs, EngineFieldToValues(*definition));
    }
}

}  // namespace vorkeltb
