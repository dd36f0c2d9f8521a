// Setting, changing and removing a table's password: every record, index
// page and BLOB block is written in the new form, the backups keep the old
// one, another process reads the table only with the password, and the
// session keeps a new password only when it held it before.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/engine/cursor/alter/alter_test_support.h"

namespace {

using namespace alter_test;

const std::string Secret = "ZEBRAFISH";

class AlterEncryptionTest : public AlterTest {
protected:
    void SetUp() override {
        AlterTest::SetUp();
        TDefinition definition = Definition(false, {});
        CreateThrough(NewCursor("T", true), definition);
        TVORKELCursor& cursor = Open("T", true);
        for (int32_t i = 1; i <= 3; ++i) {
            Append(cursor, {i, Secret + std::to_string(i), "a memo about " + Secret + " number " + std::to_string(i)});
        }
        Free(cursor);
    }
    static TDefinition Definition(bool Encrypted, const std::string& Password) {
        TDefinition definition = BasicDefinition(true);
        definition.AddIndex("ByName", {FieldName}, true);
        definition.Encrypted = Encrypted;
        definition.Password = Password;
        return definition;
    }
    void AlterTo(bool Encrypted, const std::string& Password) {
        TDefinition definition = Definition(Encrypted, Password);
        Alter(definition);
    }
    bool Holds(const std::string& Name, const std::string& Text) {
        return ReadBytes(Path(Name)).find(Text) != std::string::npos;
    }
    std::string ProbeRows(const std::string& Password) {
        std::vector<std::string> args = {"rows", Dir(), "T"};
        if (!Password.empty()) args.insert(args.end(), {"--password", Password});
        return probe_test::RunProbeOutput(args).first;
    }
    void RemoveBackups() {
        for (const char* ext : {".dbk", ".ibk", ".bbk"}) std::filesystem::remove(Path(std::string("T") + ext));
    }
};

TEST_F(AlterEncryptionTest, PlainToEncryptedToReEncryptedToPlain) {
    // Plain to encrypted: the session did not hold the password and does not keep it.
    AlterTo(true, "Kagi9");
    EXPECT_FALSE(S().Session().CheckForPassword("Kagi9"));
    for (const char* name : {"T.dbk", "T.ibk", "T.bbk"}) EXPECT_TRUE(Holds(name, Secret)) << name;
    for (const char* name : {"T.dat", "T.idx", "T.blb"}) EXPECT_FALSE(Holds(name, Secret)) << name;
    EXPECT_EQ(ProbeRows("Kagi9"), "1|" + Secret + "1|31\n2|" + Secret + "2|31\n3|" + Secret + "3|31\nCOUNT 3\n");
    EXPECT_EQ(ProbeRows("").substr(0, 11), "ERROR 10498");

    // Re-encryption: the old table read with the password the session holds.
    RemoveBackups();
    S().Session().AddPassword("Kagi9");
    S().Session().AddPassword("Neu7");
    AlterTo(true, "Neu7");
    EXPECT_TRUE(S().Session().CheckForPassword("Neu7"));
    EXPECT_EQ(ProbeRows("Kagi9").substr(0, 11), "ERROR 10498");
    EXPECT_EQ(ProbeRows("Neu7").substr(0, 15), "1|" + Secret + "1|31");
    for (const char* name : {"T.dat", "T.idx", "T.blb", "T.dbk", "T.ibk", "T.bbk"}) {
        EXPECT_FALSE(Holds(name, Secret)) << name;
    }
    // The backups are still in the old form: they open with the old password.
    EXPECT_NE(ReadBytes(Path("T.dbk")), ReadBytes(Path("T.dat")));

    // The same password again: nothing is rebuilt.
    RemoveBackups();
    AlterTo(true, "Neu7");
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));

    // Decryption: readable without a password, the text plain again.
    AlterTo(false, {});
    EXPECT_EQ(ProbeRows("").substr(0, 15), "1|" + Secret + "1|31");
    EXPECT_TRUE(Holds("T.dat", Secret));
    EXPECT_TRUE(Holds("T.blb", Secret));
    EXPECT_FALSE(Holds("T.dbk", Secret));
}

TEST_F(AlterEncryptionTest, AnUnknownPasswordOfTheOldTableIsRefusedBeforeAnythingIsWritten) {
    AlterTo(true, "Kagi9");
    RemoveBackups();
    const std::vector<std::string> before = Files();
    EXPECT_EQ(ErrorCodeOf([&] { AlterTo(true, "Other1"); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Files() == before);
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
    EXPECT_FALSE(S().Session().CheckForPassword("Other1"));
}

}  // namespace
