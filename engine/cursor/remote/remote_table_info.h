// What a cursor of a remote session knows of its table: the static
// information the server sends when the cursor opens (read-only flags, the
// three file headers, the field and index definitions) and the changing
// header values every cursor-info item brings back. A remote cursor has no
// table manager of its own; its field map, index state and table-state
// properties come from here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/blob_file.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelen {

// The platform's date-time of a wire value is the value less this many days.
inline constexpr double RemoteDateTimeBias = 693594.0;
// Servers from this version send the table's data password with the static information.
inline constexpr int64_t RemoteVersionTablePassword = 41600;

struct TVORKELRemoteTableInfo {
    bool ReadOnly = false;
    bool MarkedReadOnly = false;
    vorkelcn::TVORKELDataHeader DataHeader;
    std::string Password;
    // Physical field definitions, positions 1 to FieldCount.
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> Fields;
    vorkelcn::TVORKELIndexHeader IndexHeader;
    // Index definitions by position (0 to IndexCount and 31); null elsewhere.
    std::array<std::unique_ptr<vorkelcn::TVORKELIndexDefinition>, 32> Indexes;
    std::vector<uint8_t> BlobHeader;

    // The changing header values, as the last cursor info reported them.
    int32_t RecordsUsed = 0;
    int32_t LastAutoIncID = 0;
    double LastUpdated = 0;
    int32_t RecordCount = 0;

    const vorkelcn::TVORKELFieldDefinition* FieldByNumber(uint16_t FieldNum) const {
        for (const auto& field : Fields)
            if (field->FieldNum == FieldNum) return field.get();
        return nullptr;
    }
};

}  // namespace vorkelen
