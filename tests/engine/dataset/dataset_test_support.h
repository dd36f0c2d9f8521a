// Helpers of the dataset component tests: the dataset components started
// for each test (global engine, default session) and shut down after it, a
// scratch folder, the message of a failure, and tables made by vorkel-probe.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/session/session.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"
#include "tests/tools/probe_runner.h"

namespace dataset_test {

using namespace vorkeltb;

// The message of the platform exception Action raises; empty when none.
inline std::string MessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const vorkeltb::EVORKELEngineError& e) {
        return platform::AnsiToUtf8(e.what());
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "";
}

// The engine error code Action raises; 0 when none.
inline int CodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const vorkeltb::EVORKELEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

inline std::string U8(const platform::UnicodeString& Text) { return platform::Utf16ToUtf8(Text); }
inline platform::UnicodeString U16(const std::string& Text) { return platform::Utf8ToUtf16(Text); }

class DatasetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorkel-dataset-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Databases without a directory use the current one.
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        StartDatasetComponents();
    }
    void TearDown() override {
        ShutDownDatasetComponents();
        std::filesystem::current_path(previous_dir_);
        std::filesystem::remove_all(dir_);
    }

    TVORKELEngine& Engine() { return *GetGlobalEngine(); }
    TVORKELEngineInstance& Instance() { return *GetGlobalEngineInstance(); }
    TVORKELSession& Default() { return *GetDefaultSession(); }
    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& Name) const { return dir_ + "/" + Name; }

    // A table of the probe's making in the scratch folder.
    void CreateTable(const std::string& Name, const std::string& Fields = "ID:INTEGER,Name:VARCHAR(20)",
                     const std::string& Password = "") {
        std::vector<std::string> args{"create", dir_, Name, Fields};
        if (!Password.empty()) {
            args.push_back("--password");
            args.push_back(Password);
        }
        const auto [output, status] = probe_test::RunProbeOutput(args);
        ASSERT_EQ(status, 0) << output;
    }

    std::string dir_;
    std::filesystem::path previous_dir_;
};

}  // namespace dataset_test
