#include "fixtures.h"

#include "khost/ads.h"
#include "khost/dxf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dxftest {

std::string text(const Tags& tags, const std::string& eol) {
    std::string s;
    for (const auto& [code, value] : tags) {
        std::string c = std::to_string(code);
        if (c.size() < 3) c.insert(0, 3 - c.size(), ' ');
        s += c + eol + value + eol;
    }
    return s;
}

Tags head(const std::string& version, const std::string& codePage) {
    const bool modern = version != "AC1009";
    Tags t{{0, "SECTION"}, {2, "HEADER"},
           {9, "$ACADVER"}, {1, version},
           {9, "$DWGCODEPAGE"}, {3, codePage},
           {9, "$HANDSEED"}, {5, "40"},
           {9, "$EXTMIN"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"},
           {0, "ENDSEC"},
           {0, "SECTION"}, {2, "TABLES"}};
    auto table = [&](const std::string& name, const std::string& handle, int count) {
        t.push_back({0, "TABLE"});
        t.push_back({2, name});
        if (modern) {
            t.push_back({5, handle});
            t.push_back({330, "0"});
            t.push_back({100, "AcDbSymbolTable"});
        }
        t.push_back({70, std::to_string(count)});
    };
    auto record = [&](const std::string& type, const std::string& handle,
                      const std::string& owner, const std::string& subclass) {
        t.push_back({0, type});
        if (modern) {
            t.push_back({5, handle});
            t.push_back({330, owner});
            t.push_back({100, "AcDbSymbolTableRecord"});
            t.push_back({100, subclass});
        }
    };
    table("LAYER", "2", 3);
    const char* layers[][3] = {{"0", "10", "0"}, {"WALLS", "11", "0"}, {"LOCKED", "12", "4"}};
    for (auto& l : layers) {
        record("LAYER", l[1], "2", "AcDbLayerTableRecord");
        t.push_back({2, l[0]});
        t.push_back({70, l[2]});
        t.push_back({62, "7"});
        t.push_back({6, "CONTINUOUS"});
    }
    t.push_back({0, "ENDTAB"});
    table("APPID", "9", 2);
    for (auto& a : {std::pair<const char*, const char*>{"ACAD", "13"}, {"SURVEY", "14"}}) {
        record("APPID", a.second, "9", "AcDbRegAppTableRecord");
        t.push_back({2, a.first});
        t.push_back({70, "0"});
    }
    t.push_back({0, "ENDTAB"});
    t.push_back({0, "ENDSEC"});
    t.insert(t.end(), {{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}});
    if (modern) t.insert(t.end(), {{5, "20"}, {330, "1F"}, {100, "AcDbEntity"}, {8, "0"},
                                   {100, "AcDbBlockBegin"}});
    else t.push_back({8, "0"});
    t.insert(t.end(), {{2, "DOOR"}, {70, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"},
                       {3, "DOOR"}, {0, "LINE"}});
    if (modern) t.insert(t.end(), {{5, "21"}, {330, "1F"}, {100, "AcDbEntity"}});
    t.insert(t.end(), {{8, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {11, "1.0"},
                       {21, "0.0"}, {31, "0.0"}, {0, "ENDBLK"}});
    if (modern) t.insert(t.end(), {{5, "22"}, {330, "1F"}, {100, "AcDbEntity"}});
    t.insert(t.end(), {{8, "0"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
    return t;
}

Tags tail(const std::string& version) {
    Tags t{{0, "ENDSEC"}};
    if (version != "AC1009") {
        t.insert(t.end(), {{0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"},
                           {330, "0"}, {100, "AcDbDictionary"}, {281, "1"}, {0, "ENDSEC"}});
    }
    t.push_back({0, "EOF"});
    return t;
}

std::string drawing(const std::string& version, const Tags& entities, const std::string& codePage) {
    Tags all = head(version, codePage);
    all.insert(all.end(), entities.begin(), entities.end());
    Tags end = tail(version);
    all.insert(all.end(), end.begin(), end.end());
    return text(all);
}

namespace {
struct TempRoot {
    std::string path;
    TempRoot() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base ? base : "/tmp") + "/kestavor-dxf-XXXXXX";
        if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        path = t;
    }
    ~TempRoot() { std::system(("rm -rf '" + path + "'").c_str()); }
};
}  // namespace

std::string tempDir() {
    static TempRoot root;
    static int n = 0;
    std::string dir = root.path + "/" + std::to_string(++n);
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir;
}

std::string writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

std::unique_ptr<khost::Drawing> readText(const std::string& content, std::string* error,
                                         const std::string& name, std::string* warning) {
    std::string path = writeFile(tempDir() + "/" + name, content);
    std::string err;
    auto d = khost::dxf::read(path, 1, &err, warning);
    if (error) *error = err;
    EXPECT_TRUE(d || error) << err;
    return d;
}

std::string writeText(khost::Drawing& d) {
    std::string path = tempDir() + "/out.dxf";
    std::string err;
    EXPECT_TRUE(khost::dxf::write(d, path, &err)) << err;
    return readFile(path);
}

const khost::Group* find(const std::vector<khost::Group>& groups, int code) {
    for (const khost::Group& g : groups)
        if (g.code == code) return &g;
    return nullptr;
}

std::vector<khost::Entity*> live(khost::Drawing& d) {
    std::vector<khost::Entity*> out;
    for (khost::Entity* e = d.firstEntity(); e; e = d.nextEntity(*e)) out.push_back(e);
    return out;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

long lineOf(const std::string& s, const std::string& marker, long further) {
    size_t at = s.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    if (at == std::string::npos) return 0;
    return std::count(s.begin(), s.begin() + static_cast<long>(at), '\n') + 1 + further;
}

void setWidthOnEveryEntity() {
    ASSERT_EQ(acdbRegApp("Kestavor"), RTNORM);
    ads_name e;
    for (int rc = acdbEntNext(nullptr, e); rc == RTNORM;) {
        resbuf* chain = acdbEntGet(e);
        resbuf* tail = chain;
        while (tail->rbnext) tail = tail->rbnext;
        tail->rbnext = acutBuildList(-3, 1001, "Kestavor", 1000, "Width=2.5", 0);
        EXPECT_EQ(acdbEntMod(chain), RTNORM);
        acutRelRb(chain);
        ads_name next;
        rc = acdbEntNext(e, next);
        e[0] = next[0], e[1] = next[1];
    }
}

}  // namespace dxftest
