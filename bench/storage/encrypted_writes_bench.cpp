// The cost of encryption on writes: the same records written to a plain
// table and to an encrypted one in the same run, both through the cursor,
// each side measured on its own and printed beside the other with the
// ratio encrypted / plain. The reference here is the plain table: an
// encrypted table should write at nearly its pace.
//
// Table T(ID INTEGER primary, K INTEGER indexed, Name VARCHAR(40) indexed,
// Amount FLOAT, Memo MEMO), BLOB block size 512. Per mode and side:
//   append  VORKEL_BENCH_RECORDS records (default 20,000) in random ID order;
//   update  a tenth of them picked at random: K, Name and Amount change
//           (three index keys move);
//   delete  a tenth of them, distinct, picked at random;
//   memo    VORKEL_BENCH_BLOBS memo writes (default 2,000) on random
//           records, 100 to 6,000 bytes each (a value is replaced, growing
//           or shrinking its chain);
//   close   the cursor's close (the exclusive table's writing happens here).
// Modes: shared (a flush to the operating system per post) and exclusive
// (written when the cache is full and at the close).
//
// Times are CPU time of the process (user and system) per operation, which
// the machine's load disturbs less than wall time; wall time is printed
// too. After each mode both tables are reopened and read back whole in ID
// order, every field and every memo's bytes: the program fails (exit 2)
// when the two differ.
//
// VORKEL_BENCH_SIDE=plain or encrypted runs one side only (no comparison),
// for callgrind: valgrind --tool=callgrind encrypted_writes_bench with each.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkel_bench::EnvCount;
using vorkel_bench::ScratchFolder;

constexpr uint16_t FieldID = 1, FieldK = 2, FieldName = 3, FieldAmount = 4, FieldMemo = 5;
const std::string kPassword = "bench secret";

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One phase's times per operation, plain and encrypted.
struct TPhaseTimes {
    int32_t Count = 0;
    double CpuMicros[2] = {0, 0};
    double WallMicros[2] = {0, 0};
};

// The phases by line, printed side by side when the program ends.
class TSummary {
public:
    TPhaseTimes& operator[](const std::string& Line) { return FLines[Line]; }
    ~TSummary() {
        if (FLines.empty()) return;
        std::printf("\n%-24s %7s %14s %14s %7s %14s %14s %7s\n", "phase", "ops", "plain cpu us", "crypt cpu us",
                    "ratio", "plain wall us", "crypt wall us", "ratio");
        for (const auto& [line, t] : FLines) {
            std::printf("%-24s %7d %14.2f %14.2f %7.2f %14.2f %14.2f %7.2f\n", line.c_str(), t.Count, t.CpuMicros[0],
                        t.CpuMicros[1], t.CpuMicros[0] > 0 ? t.CpuMicros[1] / t.CpuMicros[0] : 0.0, t.WallMicros[0],
                        t.WallMicros[1], t.WallMicros[0] > 0 ? t.WallMicros[1] / t.WallMicros[0] : 0.0);
        }
    }

private:
    std::map<std::string, TPhaseTimes> FLines;
};
TSummary Summary;

// Times one phase of one side from its construction to its destruction.
class TPhase {
public:
    TPhase(std::string Line, bool Encrypted, int32_t Count)
        : FLine(std::move(Line)), FSide(Encrypted ? 1 : 0), FCount(std::max(Count, 1)), FCpu(CpuSeconds()),
          FWall(WallSeconds()) {}
    ~TPhase() {
        TPhaseTimes& times = Summary[FLine];
        times.Count = FCount;
        times.CpuMicros[FSide] = (CpuSeconds() - FCpu) * 1e6 / FCount;
        times.WallMicros[FSide] = (WallSeconds() - FWall) * 1e6 / FCount;
    }
    TPhase(const TPhase&) = delete;
    TPhase& operator=(const TPhase&) = delete;

private:
    std::string FLine;
    int FSide;
    int32_t FCount;
    double FCpu;
    double FWall;
};

// The work, the same for both sides of a mode.
struct TWorkload {
    int32_t Records;
    int32_t Changes;
    int32_t Memos;
    std::vector<int32_t> IDs;      // append order
    std::vector<int32_t> Updates;  // IDs
    std::vector<int32_t> Deletes;  // distinct IDs
    std::vector<int32_t> MemoIDs;  // IDs not deleted
    std::vector<int32_t> MemoSizes;
    std::string MemoText;

    TWorkload() {
        Records = EnvCount("VORKEL_BENCH_RECORDS", 20000);
        Changes = std::max(1, Records / 10);
        Memos = EnvCount("VORKEL_BENCH_BLOBS", 2000);
        std::mt19937 random(63);
        IDs.resize(static_cast<std::size_t>(Records));
        std::iota(IDs.begin(), IDs.end(), 1);
        std::shuffle(IDs.begin(), IDs.end(), random);
        std::uniform_int_distribution<int32_t> pick(1, Records);
        for (int32_t i = 0; i < Changes; ++i) Updates.push_back(pick(random));
        std::vector<int32_t> all(IDs);
        std::shuffle(all.begin(), all.end(), random);
        Deletes.assign(all.begin(), all.begin() + Changes);
        std::vector<int32_t> kept(all.begin() + Changes, all.end());
        std::uniform_int_distribution<std::size_t> keep(0, kept.size() - 1);
        std::uniform_int_distribution<int32_t> size(100, 6000);
        for (int32_t i = 0; i < Memos; ++i) {
            MemoIDs.push_back(kept[keep(random)]);
            MemoSizes.push_back(size(random));
        }
        static const char* words[] = {"rain ", "sun ", "letter ", "post ", "walk ", "tea ", "river ", "cloud "};
        while (MemoText.size() < 16384) MemoText += words[random() % 8];
    }
    const char* MemoValue(int32_t I) const { return MemoText.data() + (static_cast<std::size_t>(I) * 131) % 8192; }
};

const TWorkload& Work() {
    static const TWorkload work;
    return work;
}

// A record as read back: every field, and the memo's bytes.
using TRow = std::tuple<int32_t, int32_t, std::string, double, std::string>;

class TSide {
public:
    TSide(bool Encrypted, bool Exclusive) : FEncrypted(Encrypted), FExclusive(Exclusive), FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        if (Encrypted) FSession->AddPassword(kPassword);
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
    }
    ~TSide() {
        FCursor.reset();
        FSession->CloseDatabase(FDatabase, false);
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TSide(const TSide&) = delete;
    TSide& operator=(const TSide&) = delete;

    void Create() {
        std::vector<TVORKELFieldDefinition> fields{vorkel_bench::Field("ID", FieldID, vorkelcn::dtInteger),
                                                   vorkel_bench::Field("K", FieldK, vorkelcn::dtInteger),
                                                   vorkel_bench::Field("Name", FieldName, vorkelcn::dtString, 40),
                                                   vorkel_bench::Field("Amount", FieldAmount, vorkelcn::dtFloat),
                                                   vorkel_bench::Field("Memo", FieldMemo, vorkelcn::dtBlob)};
        fields[FieldMemo - 1].SubType = vorkelcn::stMemo;
        std::array<TVORKELIndexDefinition, 32> indexes{};
        auto index = [&](uint8_t Position, const char* IndexName, uint16_t Field) {
            indexes[Position].IndexName = IndexName;
            indexes[Position].KeyFieldCount = 1;
            indexes[Position].KeyFields[0] = static_cast<int16_t>(Field);
        };
        index(0, "", FieldID);
        indexes[0].KeyUnique = true;
        index(1, "ByK", FieldK);
        index(2, "ByName", FieldName);
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
        auto cursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        cursor->SetTableName("T");
        cursor->SetExclusive(true);
        cursor->CreateTable(0, 1, 0, FEncrypted, FEncrypted ? kPassword : std::string(), {}, 4096, 512, -1, nullptr,
                            {}, {}, false, static_cast<uint16_t>(fields.size()), fieldPointers.data(), 2,
                            indexPointers.data(), false);
        cursor->CloseCursor(false);
    }

    TVORKELCursor& Open() {
        FCursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        FCursor->SetTableName("T");
        FCursor->SetExclusive(FExclusive);
        FCursor->OpenCursor(false, false);
        FBuffer.assign(FCursor->GetRecordSize(), 0);
        FSearch.assign(FCursor->GetRecordSize(), 0);
        return *FCursor;
    }
    void Close() {
        FCursor->CloseCursor(false);
        FCursor.reset();
    }

    void Append(int32_t ID) {
        TVORKELCursor& c = *FCursor;
        const int32_t k = ID % 1000;
        const double amount = ID * 0.5;
        char name[41] = {};
        std::snprintf(name, sizeof(name), "name %d", ID);
        c.InitRecord(FBuffer.data());
        c.PutField(FieldID, FBuffer.data(), &ID, false, false);
        c.PutField(FieldK, FBuffer.data(), &k, false, false);
        c.PutField(FieldName, FBuffer.data(), name, false, false);
        c.PutField(FieldAmount, FBuffer.data(), &amount, false, false);
        c.AppendRecord(FBuffer.data(), true, true, false, false, false);
    }
    bool Find(int32_t ID) {
        FCursor->InitRecord(FSearch.data());
        FCursor->PutField(FieldID, FSearch.data(), &ID, false, false);
        return FCursor->Find(false, FSearch.data(), 0, false, 0, FBuffer.data());
    }
    void Update(int32_t ID, int32_t Turn) {
        if (!Find(ID)) return;
        TVORKELCursor& c = *FCursor;
        c.GetCurrentRecord(FBuffer.data(), true);
        const int32_t k = (ID + Turn) % 997;
        const double amount = Turn * 0.25;
        char name[41] = {};
        std::snprintf(name, sizeof(name), "renamed %d/%d", ID, Turn);
        c.PutField(FieldK, FBuffer.data(), &k, false, false);
        c.PutField(FieldName, FBuffer.data(), name, false, false);
        c.PutField(FieldAmount, FBuffer.data(), &amount, false, false);
        c.ModifyRecord(FBuffer.data(), true, true, false);
    }
    void Delete(int32_t ID) {
        if (!Find(ID)) return;
        FCursor->DeleteRecord(FBuffer.data(), true);
    }
    void WriteMemo(int32_t ID, const char* Text, int32_t Size) {
        if (!Find(ID)) return;
        TVORKELCursor& c = *FCursor;
        c.GetCurrentRecord(FBuffer.data(), true);
        int32_t size = 0;
        c.OpenBlob(FieldMemo, FBuffer.data(), 2, false, false, size);
        c.TruncateBlob(FieldMemo, FBuffer.data(), 0, false);
        c.PutBlob(FieldMemo, FBuffer.data(), 0, Text, Size, false);
        c.ModifyRecord(FBuffer.data(), true, true, false);
        c.ReleaseBlobHandles(FBuffer.data(), false);
    }

    // The whole table in ID order, read through a fresh open.
    std::vector<TRow> ReadBack() {
        TVORKELCursor& c = Open();
        std::vector<TRow> rows;
        c.SetIndexPos(0);
        c.SetToBegin();
        std::vector<char> memo;
        while (c.GetNextRecord(FBuffer.data()) == 0) {
            int32_t id = 0, k = 0;
            double amount = 0;
            char name[64] = {};
            bool blank = false;
            c.GetField(FieldID, FBuffer.data(), &id, blank);
            c.GetField(FieldK, FBuffer.data(), &k, blank);
            c.GetField(FieldName, FBuffer.data(), name, blank);
            c.GetField(FieldAmount, FBuffer.data(), &amount, blank);
            int32_t size = 0;
            c.OpenBlob(FieldMemo, FBuffer.data(), 1, false, false, size);
            memo.assign(static_cast<std::size_t>(std::max(size, 1)), 0);
            int32_t actual = 0;
            c.GetBlob(FieldMemo, FBuffer.data(), 0, memo.data(), size, actual, false);
            c.FreeBlob(FieldMemo, FBuffer.data(), false, false);
            rows.emplace_back(id, k, std::string(name), amount,
                              std::string(memo.data(), static_cast<std::size_t>(actual)));
        }
        Close();
        return rows;
    }

private:
    bool FEncrypted;
    bool FExclusive;
    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TVORKELCursor> FCursor;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FSearch;
};

// Runs every phase on one side; returns the table as read back.
std::vector<TRow> RunSide(bool Encrypted, bool Exclusive) {
    const TWorkload& work = Work();
    const std::string mode = Exclusive ? "exclusive " : "shared ";
    TSide side(Encrypted, Exclusive);
    side.Create();
    side.Open();
    {
        TPhase phase(mode + "append", Encrypted, work.Records);
        for (int32_t id : work.IDs) side.Append(id);
    }
    {
        TPhase phase(mode + "update", Encrypted, work.Changes);
        for (std::size_t i = 0; i < work.Updates.size(); ++i) side.Update(work.Updates[i], static_cast<int32_t>(i));
    }
    {
        TPhase phase(mode + "delete", Encrypted, work.Changes);
        for (int32_t id : work.Deletes) side.Delete(id);
    }
    {
        TPhase phase(mode + "memo", Encrypted, work.Memos);
        for (int32_t i = 0; i < work.Memos; ++i) {
            side.WriteMemo(work.MemoIDs[static_cast<std::size_t>(i)], work.MemoValue(i),
                           work.MemoSizes[static_cast<std::size_t>(i)]);
        }
    }
    {
        TPhase phase(mode + "close", Encrypted, 1);
        side.Close();
    }
    return side.ReadBack();
}

void RunMode(benchmark::State& State, bool Exclusive) {
    const char* only = std::getenv("VORKEL_BENCH_SIDE");
    if (only != nullptr && *only != '\0') {
        for (auto _ : State) RunSide(std::strcmp(only, "encrypted") == 0, Exclusive);
        return;
    }
    for (auto _ : State) {
        const std::vector<TRow> plain = RunSide(false, Exclusive);
        const std::vector<TRow> encrypted = RunSide(true, Exclusive);
        if (plain != encrypted || plain.size() != static_cast<std::size_t>(Work().Records - Work().Changes)) {
            std::fprintf(stderr, "%s: the encrypted table reads back differently from the plain one (%zu / %zu rows)\n",
                         Exclusive ? "exclusive" : "shared", encrypted.size(), plain.size());
            std::exit(2);
        }
    }
}

void BM_Shared(benchmark::State& State) { RunMode(State, false); }
void BM_Exclusive(benchmark::State& State) { RunMode(State, true); }
BENCHMARK(BM_Shared)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exclusive)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
