// The arguments of one AlterTable call as the steps of the operation share
// them, with the work database the rebuild uses.
#pragma once

#include <string>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

struct TVORKELCursor::TAlterRequest {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t IndexPageSize = 0;
    int32_t BlobBlockSize = 0;
    int32_t LastAutoIncValue = 0;
    // The full-text parameters of the new table (given, else the table's).
    platform::TStringList StopWords;
    vorkellb::TVORKELCharSet SpaceChars;
    vorkellb::TVORKELCharSet IncludeChars;
    bool TextParamsChanged = false;
    bool SuppressBackups = false;
    uint16_t FieldCount = 0;
    vorkelcn::pVORKELFieldDefinition* FieldDefinitions = nullptr;
    uint8_t IndexCount = 0;
    vorkelcn::pVORKELIndexDefinition* IndexDefinitions = nullptr;
    TVORKELDatabaseManager* WorkDatabase = nullptr;
    // Data-loss answers shared by every step.
    bool Continue = true;
    bool StopAsking = false;

    // The new definition with this field number; null when none.
    vorkelcn::TVORKELFieldDefinition* NewFieldByNumber(uint16_t FieldNum) const {
        for (uint16_t i = 0; i < FieldCount; ++i) {
            if (FieldDefinitions[i]->FieldNum == FieldNum) return FieldDefinitions[i];
        }
        return nullptr;
    }
    // Its 1-based position in the new table; 0 when none.
    uint16_t NewFieldPosition(uint16_t FieldNum) const {
        for (uint16_t i = 0; i < FieldCount; ++i) {
            if (FieldDefinitions[i]->FieldNum == FieldNum) return static_cast<uint16_t>(i + 1);
        }
        return 0;
    }
};

// Data-loss causes of the alter.
inline constexpr uint8_t AlterCauseUnknown = 0;
inline constexpr uint8_t AlterCauseKeyViolation = 1;
inline constexpr uint8_t AlterCauseValidity = 2;
inline constexpr uint8_t AlterCauseFieldDeletion = 3;
inline constexpr uint8_t AlterCauseFieldConversion = 4;

}  // namespace vorkelen
