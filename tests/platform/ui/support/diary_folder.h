// A scratch data folder holding Hanakiro's diary table JPDiary, created with
// the program's own CREATE TABLE script and filled with three days, all
// through vorkel-probe (another process); or a copy of another data folder.
// Removed with the object.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/probe_runner.h"

namespace platform_test {

class DiaryFolder {
public:
    DiaryFolder() {
        char pattern[] = "/tmp/vorkel-diary-XXXXXX";
        if (mkdtemp(pattern) != nullptr) FPath = pattern;
        Probe({"sql", FPath,
               "CREATE TABLE IF NOT EXISTS \"JPDiary\"\r(\r   \"Date\" DATE,\r   \"Weather\" VARCHAR(40),\r"
               "   \"Received\" VARCHAR(80),\r   \"Sent\" VARCHAR(80),\r   \"Diary\" MEMO,\r   \"Picture\" GRAPHIC,\r"
               "   PRIMARY KEY (\"Date\") COMPRESS NONE\rUSER MAJOR VERSION 1\r);"});
        Probe({"insert", FPath, "JPDiary", "Date=2023-12-01;Weather=晴れ;Sent=年賀状"});
        Probe({"insert", FPath, "JPDiary", "Date=2023-12-02;Weather=雨;Received=小包"});
        Probe({"insert", FPath, "JPDiary", "Date=2023-12-03;Weather=曇り"});
    }
    // A copy of the data folder Source (its lock file left out).
    explicit DiaryFolder(const std::string& Source) {
        if (Source.empty() || !std::filesystem::is_directory(Source)) return;
        char pattern[] = "/tmp/vorkel-diary-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        FPath = pattern;
        for (const auto& entry : std::filesystem::directory_iterator(Source)) {
            if (entry.path().filename() == "vorkel.lck") continue;
            std::filesystem::copy(entry.path(), std::filesystem::path(FPath) / entry.path().filename(),
                                  std::filesystem::copy_options::recursive);
        }
    }
    ~DiaryFolder() {
        std::error_code ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
    }
    DiaryFolder(const DiaryFolder&) = delete;
    DiaryFolder& operator=(const DiaryFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }

    // Runs vorkel-probe and expects it to succeed; its output.
    std::string Probe(const std::vector<std::string>& Args) const {
        const auto [output, status] = probe_test::RunProbeOutput(Args);
        EXPECT_EQ(status, 0) << output;
        return output;
    }
    // The probe's output, failure included.
    std::string ProbeAnyway(const std::vector<std::string>& Args) const {
        return probe_test::RunProbeOutput(Args).first;
    }
    // The diary's rows as `rows` prints them (a password added first when given).
    std::string Rows(const std::string& Password = {}) const {
        std::vector<std::string> args{"rows", FPath, "JPDiary"};
        if (!Password.empty()) args.insert(args.end(), {"--password", Password});
        return ProbeAnyway(args);
    }
    // One line of the data header as `header` prints it ("Encrypted True").
    std::string HeaderLine(const std::string& Name) const {
        const std::string header = Probe({"header", FPath, "JPDiary"});
        const std::size_t at = header.find(Name + " ");
        return at == std::string::npos ? std::string() : header.substr(at, header.find('\n', at) - at);
    }
    // Encrypts the table with Password through SQL.
    void Encrypt(const std::string& Password) const {
        Probe({"sql", FPath, "ALTER TABLE JpDiary ENCRYPTED WITH '" + Password + "'"});
    }

private:
    std::string FPath;
};

}  // namespace platform_test
