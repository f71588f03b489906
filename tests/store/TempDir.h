// A fresh folder per test, removed afterwards, and a writer that starts
// every test without a planned failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "support/TempFolder.h"

namespace kestrel::test {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
    }
    // A test may have set the writer to fail; the next one starts clean.
    void TearDown() override { AtomicFileWriter::FailAfterBytesForTesting(SIZE_MAX); }
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    TempFolder folder_;
    fs::path dir_;
};

}  // namespace kestrel::test
