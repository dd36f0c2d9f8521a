// The look-ups of field definitions: logical ones (the cursor's own copies)
// and physical ones (the table manager's, or for a remote cursor those the
// server sent with the open), by position, number and name.
// While the structure is being altered the plain look-ups go by field number
// instead of position. Every miss raises 9985 naming the position, number
// or name.
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

using vorkelcn::pVORKELFieldDefinition;

// A remote cursor keeps to positions even during an alteration. Where the fields have numbers 1, 2
// and 5, the third field is asked for as 3 normally, but as 5 while the structure is being
// altered.
pVORKELFieldDefinition TVORKELCursor::GetFieldDefinition(uint16_t FieldNum) {
    if (FAlteringStructure && !GetIsRemote()) return GetFieldDefinitionByNumber(FieldNum);
    return GetFieldDefinitionByPos(FieldNum);
}

pVORKELFieldDefinition TVORKELCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
    if (FAlteringStructure && !GetIsRemote()) return GetPhysicalFieldDefinitionByNumber(FieldNum);
    return GetPhysicalFieldDefinitionByPos(FieldNum);
}

// Positions start at 1. The definition stays owned by FFieldDefinitions, so callers must not free
// the pointer. The indexing relies on RaiseFieldNotFound not returning.
pVORKELFieldDefinition TVORKELCursor::GetFieldDefinitionByPos(uint16_t FieldIndex) {
    if (FieldIndex == 0 || FieldIndex > FFieldDefinitions.size()) RaiseFieldNotFound(std::to_string(FieldIndex));
    return FFieldDefinitions[FieldIndex - 1].get();
}

// Searches the list, because a field's number need not match its position.
pVORKELFieldDefinition TVORKELCursor::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    for (auto& definition : FFieldDefinitions) {
        if (definition->FieldNum == FieldNum) return definition.get();
    }
    RaiseFieldNotFound(std::to_string(FieldNum));
}

// Case is ignored, and the first match in list order wins.
pVORKELFieldDefinition TVORKELCursor::GetFieldDefinitionByName(const std::string& NameOfField) {
    for (auto& definition : FFieldDefinitions) {
        if (vorkellb::CompareAnsiTextNoCase(definition->FieldName, NameOfField) == 0) return definition.get();
    }
    RaiseFieldNotFound(NameOfField);
}

// Uses the same comparison as GetFieldDefinitionByName, so a name accepted here is found there; a
// miss answers false instead of raising.
bool TVORKELCursor::FieldExists(const std::string& NameOfField) {
    for (auto& definition : FFieldDefinitions) {
        if (vorkellb::CompareAnsiTextNoCase(definition->FieldName, NameOfField) == 0) return true;
    }
    return false;
}

// A position outside the range leaves definition null, so a bad position and a null answer from
// the table manager end in the same raise below. For a remote cursor the table manager is not
// asked at all.
pVORKELFieldDefinition TVORKELCursor::GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex) {
    pVORKELFieldDefinition definition = nullptr;
    if (FRemoteTable) {
        // The definitions the server sent with the open.
        if (FieldIndex >= 1 && FieldIndex <= FRemoteTable->Fields.size())
            definition = FRemoteTable->Fields[FieldIndex - 1u].get();
    } else if (FieldIndex >= 1 && FieldIndex <= Table().GetFieldCount()) {
        definition = Table().GetFieldDefinitionByPos(FieldIndex);
    }
    if (definition == nullptr) RaiseFieldNotFound(std::to_string(FieldIndex));
    return definition;
}

pVORKELFieldDefinition TVORKELCursor::GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum) {
    pVORKELFieldDefinition definition =
        FRemoteTable ? const_cast<pVORKELFieldDefinition>(FRemoteTable->FieldByNumber(FieldNum))
                     : Table().GetFieldDefinitionByNumber(FieldNum);
    if (definition == nullptr) RaiseFieldNotFound(std::to_string(FieldNum));
    return definition;
}

pVORKELFieldDefinition TVORKELCursor::GetPhysicalFieldDefinitionByName(const std::string& NameOfField) {
    if (FRemoteTable) {
        // The definitions the server sent with the open.
        for (const auto& field : FRemoteTable->Fields)
            if (vorkellb::CompareAnsiTextNoCase(field->FieldName, NameOfField) == 0) return field.get();
        RaiseFieldNotFound(NameOfField);
    }
    pVORKELFieldDefinition definition = Table().GetFieldDefinitionByName(NameOfField);
    if (definition == nullptr) RaiseFieldNotFound(NameOfField);
    return definition;
}

// Goes from the logical name through OriginFieldNum to the physical field, so the two names may
// differ: a logical field with origin 4 yields physical field number 4, whatever that is called.
// An unknown name raises, but an origin of 0 returns nullptr, and the look-ups by number below are
// passed on without a null test, so callers must check the result.
pVORKELFieldDefinition TVORKELCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField) {
    const pVORKELFieldDefinition logical = GetFieldDefinitionByName(NameOfField);
    if (logical->OriginFieldNum == 0) return nullptr;
    if (FRemoteTable) return const_cast<pVORKELFieldDefinition>(FRemoteTable->FieldByNumber(logical->OriginFieldNum));
    return Table().GetFieldDefinitionByNumber(logical->OriginFieldNum);
}

uint16_t TVORKELCursor::GetPhysicalFieldNumber(const std::string& NameOfField) {
    return Table().GetFieldNumber(NameOfField);
}

// Overwrites the cursor's own copy in place, so pointers already handed out for this position stay
// valid and show the new contents. The table manager's definition is not changed.
void TVORKELCursor::UpdateFieldDefinitionByPos(uint16_t FieldIndex, const vorkelcn::TVORKELFieldDefinition* Buffer) {
    *GetFieldDefinitionByPos(FieldIndex) = *Buffer;
}

void TVORKELCursor::UpdatePhysicalFieldDefinitionByPos(uint16_t FieldIndex,
                                                       const vorkelcn::TVORKELFieldDefinition* Buffer) {
    // Called only for its check: a position that does not exist raises here, before the table
    // manager is asked to change anything.
    GetPhysicalFieldDefinitionByPos(FieldIndex);
    Table().UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

}  // namespace vorkelen
