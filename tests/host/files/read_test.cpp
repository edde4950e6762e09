// Files read whole: within a bound, never in part, and a pipe without waiting for its writer.
#include "khost/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using khost::files::readFile;

class ReadWhole : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kestavor-read-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string put(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    std::filesystem::path dir_;
};

TEST_F(ReadWhole, GivesTheWholeFileOrSaysWhyNot) {
    const std::string tooLarge = "it is larger than 8 bytes, the most a file read whole may hold";
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> text;  // else the reason
        std::string why;
    };
    const Case cases[] = {
        {"empty", put("empty", ""), std::string(), ""},
        {"under the bound", put("seven", "1234567"), std::string("1234567"), ""},
        {"at the bound", put("eight", "12345678"), std::string("12345678"), ""},
        {"past the bound", put("nine", "123456789"), std::nullopt, tooLarge},
        {"a folder", dir_.string(), std::nullopt, "it is a directory"},
        {"missing", path("missing"), std::nullopt, std::strerror(ENOENT)},
#if !defined(_WIN32)
        {"endless", "/dev/zero", std::nullopt, tooLarge},
#endif
    };
    for (const Case& c : cases) {
        std::string why;
        auto text = readFile(c.path, &why, 8);
        EXPECT_EQ(text, c.text) << c.what;
        if (!c.text) {
            EXPECT_EQ(why, c.why) << c.what;
        }
    }
}

// A file larger than the reads' step comes whole; one a byte past the bound is refused.
TEST_F(ReadWhole, ALargeFileComesWhole) {
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
    std::string why;
    EXPECT_EQ(readFile(put("big", big), &why, big.size()), big) << why;
    EXPECT_FALSE(readFile(path("big"), &why, big.size() - 1));
}

TEST_F(ReadWhole, SizesAreSaidInTheirUnit) {
    const std::pair<size_t, const char*> cases[] = {
        {size_t(1) << 30, "1 GiB"}, {64 * 1024, "64 KiB"}, {100, "100 bytes"}, {1536, "1536 bytes"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(khost::files::sizeText(bytes), text);
}

#if !defined(_WIN32)
// A pipe without a writer holds nothing, at once; with one, what it writes.
TEST_F(ReadWhole, APipeIsReadWithoutWaitingForAWriter) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_EQ(readFile(fifo, &why), std::string()) << why;
    EXPECT_TRUE(khost::files::isReadable(fifo));

    // A writer that holds the pipe open before the read begins and writes a while later: the
    // read follows it to its end.
    // Then a block larger than the first pieces the read takes, which must come in order.
    std::string block(300000, ' ');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    int fd = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::thread writer([fd, &block] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            khost::files::writeAll(fd, "line\n", 5);
        }
        khost::files::writeAll(fd, block.data(), block.size());
        close(fd);
    });
    auto text = readFile(fifo, &why);
    writer.join();
    ASSERT_TRUE(text) << why;
    EXPECT_TRUE(*text == "line\nline\nline\n" + block) << text->size() << " bytes came";
}

TEST_F(ReadWhole, WhatMayNotBeReadIsNotReadable) {
    EXPECT_FALSE(khost::files::isReadable(dir_.string())) << "a folder";
    EXPECT_FALSE(khost::files::isReadable(path("missing")));
    EXPECT_TRUE(khost::files::isReadable(put("plain", "x")));
}
#endif

}  // namespace
