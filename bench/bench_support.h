// The harness the side-by-side benchmarks share: sizes from the
// environment, a scratch folder, rates from a start time, SQLite statements
// whose result does not matter, field definitions for the engine's tables,
// and the table of rates printed at the end.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/tables/data_file.h"
#include "engine/storage/values/field_definition.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace vorkel_bench {

using Clock = std::chrono::steady_clock;

// The positive number in the environment variable Name, else Default.
inline int32_t EnvCount(const char* Name, int32_t Default) {
    const char* text = std::getenv(Name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : Default;
}

// A new folder below TMPDIR (or /tmp), without a trailing slash; /tmp
// itself when none can be made.
inline std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

inline double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Count items per second since Start.
inline double PerSecond(int64_t Count, Clock::time_point Start) {
    const double seconds = Seconds(Start);
    return seconds > 0 ? static_cast<double>(Count) / seconds : 0;
}

// CPU seconds this process has used so far (all threads): the measure that
// stays steady on a loaded machine, where wall time does not.
inline double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Count items per CPU second since StartCpu (a CpuSeconds reading).
inline double PerCpuSecond(int64_t Count, double StartCpu) {
    const double seconds = CpuSeconds() - StartCpu;
    return seconds > 0 ? static_cast<double>(Count) / seconds : 0;
}

// A field of the engine's table T; the engine lays out what is not given.
inline vorkelcn::TVORKELFieldDefinition Field(const std::string& Name, uint16_t Number, uint8_t Type,
                                              uint16_t Length = 0) {
    vorkelcn::TVORKELFieldDefinition field;
    field.FieldName = Name;
    field.FieldNum = Number;
    field.DataType = Type;
    field.Length = Length;
    return field;
}

// Gives each field its data size and its place after the record prefix, in
// list order.
inline void LayOutFields(std::vector<vorkelcn::TVORKELFieldDefinition>& Fields) {
    uint16_t offset = vorkelcn::RecordPrefixSize;
    for (vorkelcn::TVORKELFieldDefinition& field : Fields) {
        vorkelen::SetFieldDataSize(field);
        field.Offset = offset;
        offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    }
}

#ifdef VORKEL_HAVE_SQLITE
// One statement on the reference side; the benchmarks read its effect, not
// its result.
inline void Exec(sqlite3* Db, const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }

// Sql (an INSERT) run once for each I in [From, To) with the values
// BindRow(statement, I) binds.
template <typename Bind>
void InsertRows(sqlite3* Db, const char* Sql, int32_t From, int32_t To, Bind BindRow) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, Sql, -1, &insert, nullptr);
    for (int32_t i = From; i < To; ++i) {
        BindRow(insert, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}
#endif

// Rates of the engine and of SQLite per line (lines in name order), printed
// as a table with their ratio when the program ends. With a count caption
// the table also shows how many items each line measured.
class TSideBySide {
public:
    struct TLayout {
        int LineWidth = 20;
        const char* CountCaption = nullptr;
        int CountWidth = 0;
        const char* EngineCaption = "engine/s";
        const char* SqliteCaption = "sqlite/s";
        int RateWidth = 12;
    };

    explicit TSideBySide(const TLayout& Layout) : FLayout(Layout) {}
    TSideBySide(const TSideBySide&) = delete;
    TSideBySide& operator=(const TSideBySide&) = delete;

    void Add(const std::string& Line, bool Engine, double Rate, int32_t Count = 0) {
        TRates& rates = FRates[Line];
        (Engine ? rates.Engine : rates.Sqlite) = Rate;
        rates.Count = Count;
    }

    ~TSideBySide() {
        if (FRates.empty()) return;
        const TLayout& l = FLayout;
        std::printf("\n%-*s", l.LineWidth, "phase");
        if (l.CountCaption != nullptr) std::printf(" %*s", l.CountWidth, l.CountCaption);
        std::printf(" %*s %*s %8s\n", l.RateWidth, l.EngineCaption, l.RateWidth, l.SqliteCaption, "ratio");
        for (const auto& [line, rates] : FRates) {
            std::printf("%-*s", l.LineWidth, line.c_str());
            if (l.CountCaption != nullptr) std::printf(" %*d", l.CountWidth, rates.Count);
            std::printf(" %*.0f %*.0f %8.2f\n", l.RateWidth, rates.Engine, l.RateWidth, rates.Sqlite,
                        rates.Sqlite > 0 ? rates.Engine / rates.Sqlite : 0.0);
        }
    }

private:
    struct TRates {
        double Engine = 0;
        double Sqlite = 0;
        int32_t Count = 0;
    };
    TLayout FLayout;
    std::map<std::string, TRates> FRates;
};

}  // namespace vorkel_bench
