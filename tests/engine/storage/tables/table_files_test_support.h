// Helpers of the table-file tests: a table manager double that owns a
// table's data, index and BLOB files and creates and opens them in the order
// the table manager does, with a password list that stands in for the
// session's; a cursor double that collects repair log lines; field and
// index definitions laid out as table creation lays them out; and an
// independent decipherer of one enciphered area of a file.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/tables/blob_file.h"
#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace table_test {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

inline void EnsureEngine() {
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
}

// The engine error code an action raises; 0 when it raises none.
inline uint16_t ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

class LogCursor : public TVORKELCursorServices {
public:
    LogCursor() {
        OnLog = [this](const std::string& line) { lines.push_back(line); };
    }
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override { return std::min(BufferCount, 4); }
    int32_t GetDataReadAheadCount(int32_t BufferCount, int32_t) override { return BufferCount; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }

    std::vector<std::string> lines;
};

// A stored field of a table with its storage size derived.
inline TVORKELFieldDefinition Field(const std::string& name, uint8_t type, uint8_t subType = 0, uint16_t length = 0) {
    TVORKELFieldDefinition field;
    field.FieldName = name;
    field.DataType = type;
    field.SubType = subType;
    field.Length = length;
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    return field;
}

// Numbers and offsets as table creation gives them: positions from 1,
// offsets from 25 one past each field.
inline void LayOut(std::vector<TVORKELFieldDefinition>& fields) {
    uint16_t offset = vorkelcn::RecordPrefixSize;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        fields[i].Offset = offset;
        offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
    }
}

// A secondary index over the given fields of a table.
inline TVORKELIndexDefinition Index(const std::string& name, const std::vector<TVORKELFieldDefinition>& fields,
                                    std::vector<int16_t> keyFields, bool unique, uint8_t compression) {
    TVORKELIndexDefinition index;
    index.IndexName = name;
    index.KeyUnique = unique;
    index.KeyCompressionType = static_cast<vorkelcn::TIndexCompression>(compression);
    index.KeyFieldCount = static_cast<uint8_t>(keyFields.size());
    int size = 0;
    for (std::size_t i = 0; i < keyFields.size(); ++i) {
        index.KeyFields[i] = keyFields[i];
        if (keyFields[i] == -1) size += 5;
        else if (keyFields[i] == -2) size += 17;
        else {
            const TVORKELFieldDefinition& f = fields[static_cast<std::size_t>(keyFields[i] - 1)];
            size += vorkelcn::KeySizeOfType(f.DataType, f.DataSize) + 1;
        }
    }
    index.KeySize = static_cast<uint16_t>(size + (unique ? 0 : 4));
    return index;
}

struct TableLayout {
    std::vector<TVORKELFieldDefinition> fields;
    std::vector<TVORKELIndexDefinition> secondary;
    std::string password;  // empty: not encrypted
    int32_t pageSize = 4096;
    int32_t blockSize = 512;
    std::string description;
};

class TestTableManager : public TVORKELTableManagerServices {
public:
    TestTableManager(std::string dir, std::string name)
        : directory(std::move(dir)), tableName(std::move(name)), data(this), index(this), blob(this) {
        data.SetFileName(FileName(".dat"));
        index.SetFileName(FileName(".idx"));
        blob.SetFileName(FileName(".blb"));
    }
    ~TestTableManager() override { Close(); }

    std::string FileName(const std::string& extension) const { return directory + "/" + tableName + extension; }

    std::string GetTableName() const override { return tableName; }
    std::string GetProperTableName() const override { return tableName; }
    std::string GetProperDatabaseName() const override { return "Diary"; }
    bool GetInTransaction() const override { return false; }
    bool GetWrittenTo() const override { return writtenTo; }
    void SetWrittenTo(bool Value) override { writtenTo = Value; }
    bool GetStrictChangeDetection() const override { return true; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetEncrypted() const override { return data.Encrypted(); }
    void Encrypt(void* Buffer, int32_t BufferSize) override {
        ++cipherCalls;
        GetEngineManager().Hooks().Encrypt(dataPassword.Data(), Buffer, BufferSize);
    }
    void Decrypt(void* Buffer, int32_t BufferSize) override {
        ++cipherCalls;
        GetEngineManager().Hooks().Decrypt(dataPassword.Data(), Buffer, BufferSize);
    }
    // Tries the session's passwords in order; none matches: 10498.
    void VerifyDigest(const vorkellb::TMD5Digest& Value) override {
        for (const std::string& text : sessionPasswords) {
            auto candidate = std::make_unique<TVORKELPassword>(nullptr);
            candidate->Initialize(text);
            if (candidate->CompareDigest(Value)) {
                dataPassword.Initialize(text);
                return;
            }
        }
        TVORKELTableManagerServices::VerifyDigest(Value);
    }
    int32_t GetIndexPageSize() const override { return data.IndexPageSize(); }
    int32_t GetBlobBlockSize() const override { return data.BlobBlockSize(); }
    TVORKELFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) override {
        return data.GetFieldDefinitionByNumber(FieldNum);
    }

    // The password's digest enciphered with its own cipher, as the data
    // header keeps it.
    vorkellb::TMD5Digest DigestForPassword(const std::string& password) {
        dataPassword.Initialize(password);
        vorkellb::TMD5Digest digest = dataPassword.Digest();
        GetEngineManager().Hooks().Encrypt(dataPassword.Data(), digest.data(), static_cast<int32_t>(digest.size()));
        return digest;
    }

    // The steps of table creation: data file, header and definitions; index
    // file with the primary, secondary and full-text definitions; BLOB file
    // when the table has BLOB fields.
    void Create(const TableLayout& layout) {
        data.CreateFile();
        vorkellb::TMD5Digest digest{};
        const bool encrypted = !layout.password.empty();
        if (encrypted) {
            sessionPasswords.push_back(layout.password);
            digest = DigestForPassword(layout.password);
        }
        data.UpdateHeader(0, 0, 0, encrypted, digest, layout.description, layout.pageSize, layout.blockSize, 0);
        std::vector<const TVORKELFieldDefinition*> pointers;
        for (const TVORKELFieldDefinition& f : layout.fields) pointers.push_back(&f);
        data.SetFieldDefinitions(static_cast<uint16_t>(pointers.size()), pointers.data());
        data.WriteHeader(true);
        data.WriteFieldDefinitions();
        data.InitializeBuffers();

        index.CreateFile();
        index.AddPrimaryIndex(MakeAutoPrimaryIndexDefinition());
        for (const TVORKELIndexDefinition& s : layout.secondary) index.AddSecondaryIndex(s);
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        index.SetIndexDefinition(vorkelcn::TextIndexPos, &text);
        index.WriteHeader(true);
        index.WriteIndexDefinitions(true);
        index.InitializeBuffers();

        if (data.BlobFieldCount() > 0) {
            blob.CreateFile();
            blob.WriteHeader(true);
            blob.InitializeBuffers();
        }
    }

    // Opens the files as the table manager does: data first (its header says
    // whether the table is encrypted and gives the sizes), then index, then BLOB.
    void Open() {
        data.OpenFile();
        index.OpenFile();
        if (data.BlobFieldCount() > 0) blob.OpenFile();
    }

    // Writes what is dirty, as a flush does.
    void Flush() {
        bool written = data.FlushBuffers();
        if (written || data.HeaderIsDirty()) data.WriteHeader(true);
        data.WriteFieldDefinitions();
        if (index.IsOpen()) {
            written = index.FlushBuffers();
            if (written || index.HeaderIsDirty()) index.WriteHeader(true);
            index.WriteIndexDefinitions(false);
        }
        if (blob.IsOpen()) {
            written = blob.FlushBuffers();
            if (written || blob.HeaderIsDirty()) blob.WriteHeader(true);
        }
    }

    void Close() {
        blob.CloseFile();
        index.CloseFile();
        data.CloseFile();
    }

    std::string directory;
    std::string tableName;
    bool writtenTo = false;
    int cipherCalls = 0;
    std::vector<std::string> sessionPasswords;
    TVORKELPassword dataPassword{nullptr};
    TVORKELDataFile data;
    TVORKELIndexFile index;
    TVORKELBlobFile blob;
};

// The images of all index definitions the index file holds, position by
// position, for comparing them whole.
inline std::vector<std::string> IndexDefinitionImages(TestTableManager& tm) {
    std::vector<std::string> images;
    for (uint8_t i = 0; i < vorkelcn::IndexDefinitionPositions; ++i) {
        std::string image(vorkelcn::IndexDefinitionSize, '\0');
        tm.index.GetIndexDefinition(i)->WriteImage(image.data());
        images.push_back(image);
    }
    return images;
}

// Deciphers Count bytes of File from Offset as one buffer of its own, the way
// every enciphered buffer of a table is made: Blowfish in CBC mode keyed by
// the MD5 digest of the password, from a zero vector, whole 8-byte blocks.
inline std::string DecipherBuffer(const std::string& File, std::size_t Offset, std::size_t Count,
                                  const std::string& Password) {
    vorkellb::TBlowfishContext context;
    const vorkellb::TMD5Digest key = vorkellb::MD5DigestOfText(Password);
    vorkellb::BlowfishInit(context, key.data(), static_cast<int32_t>(key.size()));
    std::string plain = File.substr(Offset, Count);
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8) {
        vorkellb::BlowfishDecryptCBC(context, plain.data() + at, plain.data() + at);
    }
    return plain;
}

// A table with one INTEGER field "ID".
inline TableLayout OneIntegerTable() {
    TableLayout layout;
    layout.fields.push_back(Field("ID", vorkelcn::dtInteger));
    LayOut(layout.fields);
    return layout;
}

}  // namespace table_test
