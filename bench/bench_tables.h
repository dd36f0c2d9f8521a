// The engine-side tables the benchmarks create: the fields they are given,
// a primary index (the automatic one unless another is given), the
// secondary indexes they are given, the empty full-text index every table
// carries, 4,096-byte index pages and 512-byte BLOB blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/tables/index_file.h"

namespace vorkel_bench {

// The creation parameters of such a table. Params points into this object,
// at Fields and at the Secondary definitions, so all of them outlive the
// creation.
struct TBenchTableParams {
    vorkelcn::TVORKELIndexDefinition Primary;
    vorkelcn::TVORKELIndexDefinition Text = vorkelen::MakeTextIndexDefinition();
    vorkelen::TVORKELTableCreateParams Params;

    explicit TBenchTableParams(std::vector<vorkelcn::TVORKELFieldDefinition>& Fields,
                               const vorkelcn::TVORKELIndexDefinition& PrimaryIndex =
                                   vorkelen::MakeAutoPrimaryIndexDefinition(),
                               std::initializer_list<vorkelcn::pVORKELIndexDefinition> Secondary = {})
        : Primary(PrimaryIndex) {
        Params.IndexPageSize = 4096;
        Params.BlobBlockSize = 512;
        for (auto& field : Fields) Params.FieldDefinitions.push_back(&field);
        Params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &Primary;
        Params.IndexCount = static_cast<uint8_t>(Secondary.size());
        std::size_t position = 1;
        for (vorkelcn::pVORKELIndexDefinition index : Secondary) Params.IndexDefinitions[position++] = index;
        Params.IndexDefinitions[vorkelcn::TextIndexPos] = &Text;
    }
    TBenchTableParams(const TBenchTableParams&) = delete;
    TBenchTableParams& operator=(const TBenchTableParams&) = delete;
};

// Creates table Name of Fields with PrimaryIndex and the Secondary indexes
// in Database and closes it.
inline void CreateBenchTable(vorkelen::TVORKELDatabaseManager& Database, const std::string& Name,
                             std::vector<vorkelcn::TVORKELFieldDefinition>& Fields,
                             const vorkelcn::TVORKELIndexDefinition& PrimaryIndex =
                                 vorkelen::MakeAutoPrimaryIndexDefinition(),
                             std::initializer_list<vorkelcn::pVORKELIndexDefinition> Secondary = {}) {
    TBenchTableParams table(Fields, PrimaryIndex, Secondary);
    Database.CloseTable(Database.CreateTable(Name, false, table.Params), false, false, false, false);
}

}  // namespace vorkel_bench
