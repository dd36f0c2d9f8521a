// Helpers of the alter tests: the table T of the index tests altered to a
// definition through a closed exclusive cursor, with the data-lost answers
// recorded.
#pragma once

#include <string>
#include <vector>

#include "tests/engine/cursor/indexes/indexes_test_support.h"
#include "tests/tools/probe_runner.h"

namespace alter_test {

using namespace indexes_test;

struct TLoss {
    uint8_t Cause;
    std::string Context;
    bool operator==(const TLoss&) const = default;
};

class AlterTest : public IndexesTest {
protected:
    // Alters T; each data loss is recorded and answered with Continue and
    // StopAsking as set here.
    void Alter(TDefinition& Definition, bool SuppressBackups = false, int32_t LastAutoIncValue = -1,
               const std::string& Name = "T") {
        TVORKELCursor& cursor = NewCursor(Name, true);
        cursor.OnDataLost = [this](uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
            losses_.push_back({Cause, Context});
            if (stopAfter_ > 0 && static_cast<int>(losses_.size()) >= stopAfter_) Continue = false;
            StopAsking = stopAsking_;
        };
        if (!handler_) cursor.OnDataLost = nullptr;
        cursor.OnProgress = progress_;
        std::vector<vorkelcn::pVORKELFieldDefinition> fields;
        for (auto& field : Definition.Fields) fields.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &Definition.Indexes[i];
        if (nullPrimary_) indexes[0] = nullptr;
        try {
            cursor.AlterTable(Definition.LocaleID, 1, 0, Definition.Encrypted, Definition.Password,
                              Definition.Description, Definition.PageSize, Definition.BlockSize, LastAutoIncValue,
                              nullptr, {}, {}, SuppressBackups, true, true, static_cast<uint16_t>(fields.size()),
                              fields.data(), Definition.IndexCount, indexes.data());
        } catch (...) {
            Free(cursor);
            throw;
        }
        Free(cursor);
    }
    // The file names of the scratch folder other than the lock file.
    std::vector<std::string> Names() {
        std::vector<std::string> names = FolderNames(Dir());
        std::erase_if(names, [](const std::string& N) { return N.find(".lck") != std::string::npos; });
        return names;
    }

    std::vector<TLoss> losses_;
    bool handler_ = true;
    // Passes no primary entry (the record-ID primary index).
    bool nullPrimary_ = false;
    bool stopAsking_ = false;
    int stopAfter_ = 0;
    TVORKELProgressEvent progress_;
};

}  // namespace alter_test
