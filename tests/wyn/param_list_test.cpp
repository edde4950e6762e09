// Parameter lists: own copies of texts, order operations, bounds, and the bounded text name=value.
#include <WynCtrl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> contents(const WynParamList& list) {
    std::vector<std::string> out;
    for (int i = 0; list.getAt(i) != nullptr; ++i)
        out.push_back(std::string(list.getAt(i)->getName()) + "=" + list.getAt(i)->getValue());
    return out;
}

using Texts = std::vector<std::string>;

TEST(WynParamList, KeepsItsOwnCopiesOfTheTexts) {
    WynParamList list;
    char name[16];
    char value[16];
    std::strcpy(name, "a");
    std::strcpy(value, "1");
    list.addParam(name, value);
    std::strcpy(name, "b");
    std::strcpy(value, "2");
    list.addParam(name, value);
    std::strcpy(name, "overwritten");
    EXPECT_EQ(contents(list), (Texts{"a=1", "b=2"}));
}

TEST(WynParamList, NullTextsReadAsEmpty) {
    WynParamList list;
    list.addParam(nullptr, nullptr);
    ASSERT_NE(list.getAt(0), nullptr);
    EXPECT_STREQ(list.getAt(0)->getName(), "");
    EXPECT_STREQ(list.getAt(0)->getValue(), "");
}

TEST(WynParamList, GetAtGivesNullOutsideTheList) {
    WynParamList list;
    EXPECT_EQ(list.getAt(0), nullptr);
    list.addParam("a", "1");
    list.addParam("b", "2");
    EXPECT_NE(list.getAt(1), nullptr);
    EXPECT_EQ(list.getAt(2), nullptr);
    EXPECT_EQ(list.getAt(-1), nullptr);
}

TEST(WynParamList, ManyParametersKeepTheirOrder) {
    WynParamList list;
    for (int i = 0; i < 1000; ++i) list.addParam(std::to_string(i).c_str(), "v");
    ASSERT_EQ(list.getCount(), 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_STREQ(list.getAt(i)->getName(), std::to_string(i).c_str());
    EXPECT_EQ(list.getAt(1000), nullptr);
}

TEST(WynParamList, RemoveDataEmptiesTheList) {
    WynParamList list;
    list.addParam("a", "1");
    list.addParam("b", "2");
    list.removeData();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getAt(0), nullptr);
    list.addParam("c", "3");
    EXPECT_EQ(contents(list), (Texts{"c=3"}));
}

TEST(WynParamList, EveryListMadeIsCountedUntilDestroyed) {
    const int before = wynLiveLists();
    {
        WynParamList a;
        WynObjList* b = new WynParamList;
        EXPECT_EQ(wynLiveLists(), before + 2);
        delete b;
    }
    EXPECT_EQ(wynLiveLists(), before);
}

struct ParamStrCase {
    std::string name;
    std::string value;
    std::string expected;
};

TEST(WynParamList, GetParamStrWritesNameEqualsValueWithinTheBuffer) {
    const std::string n300(300, 'n');
    const std::string v300(300, 'v');
    const ParamStrCase cases[] = {
        {"a", "1", "a=1"},
        {"x", "y=z", "x=y=z"},
        {"abc", "", "abc="},
        {"", "", "="},
        {std::string(254, 'n'), "", std::string(254, 'n') + "="},
        {std::string(100, 'n'), std::string(154, 'v'),
         std::string(100, 'n') + "=" + std::string(154, 'v')},
        {std::string(100, 'n'), std::string(155, 'v'),
         std::string(100, 'n') + "=" + std::string(154, 'v')},
        {std::string(255, 'n'), "v", std::string(255, 'n')},
        {n300, v300, std::string(255, 'n')},
        {"a", v300, "a=" + std::string(253, 'v')},
    };
    for (const ParamStrCase& c : cases) {
        WynParamList list;
        list.addParam(c.name.c_str(), c.value.c_str());
        char buffer[WYN_PARAM_TEXT_SIZE + 64];
        std::memset(buffer, '#', sizeof buffer);
        int written = list.getParamStr(0, buffer);
        SCOPED_TRACE("name length " + std::to_string(c.name.size()) + ", value length " +
                     std::to_string(c.value.size()));
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(written, static_cast<int>(c.expected.size()));
        for (size_t i = WYN_PARAM_TEXT_SIZE; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " past the 256-byte buffer was written";
        EXPECT_EQ(list.getParamLength(0), static_cast<int>(c.name.size() + 1 + c.value.size()));
    }
}

TEST(WynParamList, GetParamStrPastTheEndGivesEmptyText) {
    WynParamList list;
    list.addParam("a", "1");
    char buffer[WYN_PARAM_TEXT_SIZE] = "stale";
    EXPECT_EQ(list.getParamStr(1, buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(list.getParamLength(1), -1);
}

struct ReorderCase {
    const char* what;
    bool (*apply)(WynParamList&);
    bool result;
    Texts expected;
};

TEST(WynObjList, InsertDeleteAndMoveKeepTheRestInOrder) {
    const ReorderCase cases[] = {
        {"move first to last", [](WynParamList& l) { return l.moveData(0, 2); }, true,
         {"b=2", "c=3", "a=1"}},
        {"move last to first", [](WynParamList& l) { return l.moveData(2, 0); }, true,
         {"c=3", "a=1", "b=2"}},
        {"move to its own place", [](WynParamList& l) { return l.moveData(1, 1); }, true,
         {"a=1", "b=2", "c=3"}},
        {"move past the end", [](WynParamList& l) { return l.moveData(0, 3); }, false,
         {"a=1", "b=2", "c=3"}},
        {"move from a negative index", [](WynParamList& l) { return l.moveData(-1, 0); }, false,
         {"a=1", "b=2", "c=3"}},
        {"delete the middle", [](WynParamList& l) { return l.deleteData(1); }, true,
         {"a=1", "c=3"}},
        {"delete past the end", [](WynParamList& l) { return l.deleteData(3); }, false,
         {"a=1", "b=2", "c=3"}},
        {"insert at the front", [](WynParamList& l) { return l.insertParam(0, "z", "0"); }, true,
         {"z=0", "a=1", "b=2", "c=3"}},
        {"insert at the end", [](WynParamList& l) { return l.insertParam(3, "z", "0"); }, true,
         {"a=1", "b=2", "c=3", "z=0"}},
        {"insert past the end", [](WynParamList& l) { return l.insertParam(4, "z", "0"); }, false,
         {"a=1", "b=2", "c=3"}},
        {"add a null item", [](WynParamList& l) { return l.addData(nullptr); }, false,
         {"a=1", "b=2", "c=3"}},
    };
    for (const ReorderCase& c : cases) {
        WynParamList list;
        list.addParam("a", "1");
        list.addParam("b", "2");
        list.addParam("c", "3");
        EXPECT_EQ(c.apply(list), c.result) << c.what;
        EXPECT_EQ(contents(list), c.expected) << c.what;
    }
}

TEST(WynObjList, SwapDataExchangesTheItems) {
    WynParamList a;
    WynParamList b;
    a.addParam("a", "1");
    b.addParam("b", "2");
    b.addParam("c", "3");
    a.swapData(b);
    EXPECT_EQ(contents(a), (Texts{"b=2", "c=3"}));
    EXPECT_EQ(contents(b), (Texts{"a=1"}));
}

TEST(WynObjList, GetAtSkipsItemsThatAreNotParameters) {
    WynParamList list;
    ASSERT_TRUE(list.addData(new WynObjData));
    EXPECT_NE(list.getData(0), nullptr);
    EXPECT_EQ(list.getAt(0), nullptr);
    char buffer[WYN_PARAM_TEXT_SIZE];
    EXPECT_EQ(list.getParamStr(0, buffer), -1);
}

}  // namespace
