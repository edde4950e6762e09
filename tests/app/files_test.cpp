// The names a save takes and the backup kept of the version it replaces.
#include "app/files.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using kvapp::backupName;
using kvapp::withDrawingExtension;

TEST(SaveNames, ANameWithoutAnExtensionGetsDxf) {
    const struct {
        const char* given;
        const char* saved;
    } cases[] = {
        {"plan", "plan.dxf"},          {"plan.dxf", "plan.dxf"},      {"plan.DXF", "plan.DXF"},
        {"plan.v2", "plan.v2"},        {"out/plan", "out/plan.dxf"},  {"my.folder/plan", "my.folder/plan.dxf"},
        {".hidden", ".hidden.dxf"},    {"plan.", "plan."},            {"out/", "out/"},
    };
    for (const auto& c : cases) EXPECT_EQ(withDrawingExtension(c.given), c.saved) << c.given;
}

#if !defined(_WIN32)
// A device or a pipe is named as it is: /dev/stdout.csv would be a new file among the devices.
TEST(SaveNames, ADeviceKeepsItsName) {
    EXPECT_EQ(kvapp::withExtension("/dev/stdout", ".csv"), "/dev/stdout");
    EXPECT_EQ(kvapp::withExtension("/dev/null", ".dxf"), "/dev/null");
    EXPECT_EQ(kvapp::withExtension("/dev/nothing-by-this-name", ".csv"), "/dev/nothing-by-this-name.csv");
}
#endif

TEST(SaveNames, TheBackupReplacesTheExtension) {
    const struct {
        const char* path;
        const char* backup;
    } cases[] = {
        {"plan.dxf", "plan.bak"},     {"a/b.c/plan.dxf", "a/b.c/plan.bak"}, {"plan", "plan.bak"},
        {"plan.bak", "plan.bak"},     {"my.plan.dxf", "my.plan.bak"},       {".hidden", ".hidden.bak"},
    };
    for (const auto& c : cases) EXPECT_EQ(backupName(c.path), c.backup) << c.path;
}

#if !defined(_WIN32)
class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestavor-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the folder, sorted: hidden ones too.
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string get(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

// The backup holds the version before the save, whatever the save then writes in its place.
TEST_F(Backup, KeepsTheVersionTheSaveReplaces) {
    khost::host().reset();
    khost::Drawing& d = khost::host().newDrawing();
    const std::string plan = path("plan.dxf");
    std::string why;
    ASSERT_TRUE(khost::dxf::write(d, plan, &why)) << why;
    const std::string first = get(plan);
    put(path("plan.bak"), "an older backup");

    d.addEntity("LINE", {{8, std::string("0")}});
    ASSERT_TRUE(khost::dxf::write(d, plan, &why, path("plan.bak"))) << why;
    EXPECT_EQ(get(path("plan.bak")), first);
    EXPECT_NE(get(plan), first);
    khost::host().reset();
}

// A large drawing's save and open report how far they have come to the receiver the progress
// line sets: fractions of the whole that grow. (The last part read in one pass is not reported;
// the line is cleared when the work ends.)
TEST_F(Backup, LargeSaveAndOpenReportTheirProgress) {
    khost::host().reset();
    khost::Drawing& d = khost::host().newDrawing();
    for (int i = 0; i < 20000; ++i)
        d.addEntity("LINE", {{8, std::string("0")}, {10, khost::Point3{double(i), 0, 0}}, {11, khost::Point3{0, 1, 0}}});
    const std::string plan = path("large.dxf");
    struct Reports {
        std::vector<double> fractions;
        static void receive(void* self, double f) { static_cast<Reports*>(self)->fractions.push_back(f); }
    };
    for (bool saving : {true, false}) {
        Reports r;
        khost::dxf::setProgress(&Reports::receive, &r);
        std::string why;
        if (saving)
            ASSERT_TRUE(khost::dxf::write(d, plan, &why)) << why;
        else
            ASSERT_NE(khost::dxf::read(plan, khost::host().nextDrawingId(), &why), nullptr) << why;
        khost::dxf::setProgress(nullptr, nullptr);
        if (std::thread::hardware_concurrency() < 2) continue;  // one pass, without parts to report
        ASSERT_FALSE(r.fractions.empty()) << (saving ? "save" : "open");
        EXPECT_TRUE(std::is_sorted(r.fractions.begin(), r.fractions.end())) << (saving ? "save" : "open");
        EXPECT_GT(r.fractions.front(), 0.0) << (saving ? "save" : "open");
        EXPECT_LE(r.fractions.back(), 1.0) << (saving ? "save" : "open");
    }
    khost::host().reset();
}

// A replacement that keeps the version it replaces as backup, writing text.
bool replaceKeeping(const std::string& target, const std::string& backup, const std::string& text,
                    std::string* why, khost::files::ReplaceNotes* notes = nullptr) {
    khost::files::ReplaceOptions options;
    options.backup = backup;
    auto write = [&text](std::FILE* out, std::string*) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); };
    return khost::files::replaceFile(target, write, why, options, notes);
}

TEST_F(Backup, OfALinkIsOfTheFileItNames) {
    put(path("real.dxf"), "the real drawing");
    ASSERT_EQ(symlink("real.dxf", path("link.dxf").c_str()), 0);
    std::string why;
    ASSERT_TRUE(replaceKeeping(path("link.dxf"), path("link.bak"), "new", &why)) << why;
    EXPECT_EQ(get(path("link.bak")), "the real drawing");
    EXPECT_EQ(get(path("real.dxf")), "new");
}

TEST_F(Backup, NothingToKeepIsNoFailure) {
    std::string why;
    EXPECT_TRUE(replaceKeeping(path("new.dxf"), path("new.bak"), "new", &why)) << why;
    EXPECT_FALSE(kvapp::exists(path("new.bak")));
    put(path("plan.bak"), "x");
    EXPECT_TRUE(replaceKeeping(path("plan.bak"), path("plan.bak"), "x", &why)) << "a file named as its own backup";
    EXPECT_EQ(get(path("plan.bak")), "x");
}

TEST_F(Backup, ThatCannotBeMadeSaysWhy) {
    put(path("plan.dxf"), "drawing");
    ASSERT_EQ(mkdir(path("plan.bak").c_str(), 0700), 0);  // a folder where the backup goes
    std::string why;
    EXPECT_FALSE(replaceKeeping(path("plan.dxf"), path("plan.bak"), "new", &why));
    EXPECT_NE(why.find("cannot keep the previous version as " + path("plan.bak")), std::string::npos) << why;
    EXPECT_EQ(get(path("plan.dxf")), "drawing");
    EXPECT_EQ(listed(), (std::vector<std::string>{"plan.bak", "plan.dxf"})) << "a temporary file was left";
}

// A save that fails leaves the drawing and its older backup as they were, and no file beside.
TEST_F(Backup, AFailedSaveKeepsTheOlderBackup) {
    struct Case {
        const char* what;
        bool readOnly;     // the drawing may not be written
        bool writeFails;   // the new content cannot be written (a full disk)
    };
    const Case cases[] = {{"read-only drawing", true, false}, {"write that fails", false, true}};
    for (const Case& c : cases) {
        put(path("p.dxf"), "current");
        put(path("p.bak"), "older");
        chmod(path("p.dxf").c_str(), c.readOnly ? 0444 : 0644);
        if (c.readOnly && access(path("p.dxf").c_str(), W_OK) == 0) {
            std::printf("skipped: %s (a user who may write any file)\n", c.what);
            continue;
        }
        khost::files::ReplaceOptions options;
        options.backup = path("p.bak");
        auto write = [&c](std::FILE* out, std::string* why) {
            std::fputs("half", out);
            if (c.writeFails) return *why = std::strerror(ENOSPC), false;
            return true;
        };
        std::string why;
        EXPECT_FALSE(khost::files::replaceFile(path("p.dxf"), write, &why, options)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(get(path("p.dxf")), "current") << c.what;
        EXPECT_EQ(get(path("p.bak")), "older") << c.what << ": the older backup was replaced";
        EXPECT_EQ(listed(), (std::vector<std::string>{"p.bak", "p.dxf"})) << c.what;
        chmod(path("p.dxf").c_str(), 0644);
    }
}

// The backup is a file of its own, whichever way the file system lets it be made: the drawing's
// new content never shows through it, and it keeps the drawing's permissions.
TEST_F(Backup, IsTheOldVersionWithItsMode) {
    put(path("p.dxf"), "v1");
    chmod(path("p.dxf").c_str(), 0640);
    std::string why;
    khost::files::ReplaceNotes notes;
    ASSERT_TRUE(replaceKeeping(path("p.dxf"), path("p.bak"), "v2", &why, &notes)) << why;
    EXPECT_EQ(notes.backupFailure, "");
    ASSERT_TRUE(replaceKeeping(path("p.dxf"), path("p.bak"), "v3", &why, &notes)) << why;
    EXPECT_EQ(get(path("p.dxf")), "v3");
    EXPECT_EQ(get(path("p.bak")), "v2");
    struct stat st {};
    ASSERT_EQ(stat(path("p.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"p.bak", "p.dxf"}));
}
#endif

}  // namespace
