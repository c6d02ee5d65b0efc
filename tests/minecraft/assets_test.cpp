// The asset index and objects against a fake asset store on the loopback.
#include <fmt/format.h>

#include "launcher/minecraft/assets.h"
#include "tests/minecraft/fixture.h"

namespace {

using mctest::Installed;

struct Object {
    std::string name;
    std::string content;
    std::string hash() const { return core::sha1Hex(content); }
    std::string path() const { return fmt::format("/objects/{}/{}", hash().substr(0, 2), hash()); }
};

class Assets : public Installed {
protected:
    void SetUp() override {
        Installed::SetUp();
        version.AssetIndex = {"17", server.url("/idx/17.json")};
        for (const auto& o : objects) server.serve(o.path(), o.content);
        server.serve("/idx/17.json", index(objects));
    }

    static std::string index(const std::vector<Object>& list) {
        std::string entries;
        for (const auto& o : list) {
            if (!entries.empty()) entries += ",\n    ";
            entries += fmt::format(R"("{}": {{"hash": "{}", "size": {}}})", o.name, o.hash(), o.content.size());
        }
        return fmt::format("{{\"map_to_resources\": false, \"objects\": {{\n    {}\n}}}}", entries);
    }

    std::string objectFile(const Object& o) const {
        return core::join(paths.Assets, "objects", o.hash().substr(0, 2), o.hash());
    }
    std::string indexFile() const { return core::join(paths.Assets, "indexes", "17.json"); }

    size_t objectRequests() const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.path.starts_with("/objects/");
        return n;
    }

    minecraft::versionJSON version;
    const std::vector<Object> objects = {{"minecraft/sounds/a.ogg", "sound a"},
                                         {"minecraft/lang/ru_ru.json", "{\"x\":\"у\"}"},
                                         {"minecraft/sounds/same-as-a.ogg", "sound a"},
                                         {"icons/icon.png", "png"}};
};

TEST_F(Assets, InstallsThenSecondRunFetchesNothing) {
    auto r = minecraft::ensureAssets(paths, version, notes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(slurp(indexFile()), index(objects));
    for (const auto& o : objects) EXPECT_EQ(slurp(objectFile(o)), o.content) << o.name;
    EXPECT_EQ(notes.milestones(), (std::vector<std::string>{"Ресурсы игры: готово"}));

    server.clearRequests();
    notes.statuses.clear();
    r = minecraft::ensureAssets(paths, version, notes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(notes.milestones(), (std::vector<std::string>{"Ресурсы игры: готово"}));

    // An object whose content no longer matches its name comes again; nothing else does.
    ASSERT_TRUE(core::writeFile(objectFile(objects[1]), "changed"));
    ASSERT_TRUE(minecraft::ensureAssets(paths, version, notes));
    EXPECT_EQ(slurp(objectFile(objects[1])), objects[1].content);
    EXPECT_EQ(server.count(), 1u);
    EXPECT_EQ(server.count(objects[1].path()), 1u);
}

TEST_F(Assets, NothingToDo) {
    minecraft::versionJSON none;
    none.AssetIndex.ID = "17";
    EXPECT_TRUE(minecraft::ensureAssets(paths, none, notes));
    EXPECT_EQ(server.count(), 0u);

    // An empty index: fetched, then no task and no report at all.
    server.serve("/idx/17.json", R"({"objects": {}})");
    EXPECT_TRUE(minecraft::ensureAssets(paths, version, notes));
    EXPECT_EQ(server.count(), 1u);
    EXPECT_TRUE(notes.statuses.empty());
}

TEST_F(Assets, Failures) {
    const Object wrong{"minecraft/sounds/a.ogg", "sound a"};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string want;
    };
    const Case cases[] = {
        {"index missing", [&] { server.status("/idx/17.json", 404); },
         fmt::format("индекс ресурсов: {}: ответ 404", server.url("/idx/17.json"))},
        {"index not JSON", [&] { server.serve("/idx/17.json", "not json"); },
         "JSON: ошибка разбора в строке 1, столбце 2"},
        {"index of the wrong shape", [&] { server.serve("/idx/17.json", R"({"objects": []})"); },
         "JSON: поле «objects»: ожидался тип «объект», а пришёл «список»"},
        {"object differs", [&] { server.serve(wrong.path(), std::string(wrong.content.size(), '?')); },
         fmt::format("{}: контрольная сумма не совпала", wrong.hash())},
        {"object missing", [&] { server.status(wrong.path(), 404); },
         fmt::format("{}: ответ 404", server.url(wrong.path()))},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(paths.Assets);
        for (const auto& o : objects) server.serve(o.path(), o.content);
        server.serve("/idx/17.json", index(objects));
        c.arrange();
        auto r = minecraft::ensureAssets(paths, version, notes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.want) << c.what;
    }

    // An index on disk that does not read (emptied by a power cut, say) is removed and fetched
    // again, once.
    for (const char* damaged : {"", R"({"objects": [})", R"({"objects": []})"}) {
        std::filesystem::remove_all(paths.Assets);
        ASSERT_TRUE(core::makeDirs(core::dirName(indexFile())));
        ASSERT_TRUE(core::writeFile(indexFile(), damaged));
        for (const auto& o : objects) server.serve(o.path(), o.content);
        server.serve("/idx/17.json", index(objects));
        server.clearRequests();
        auto r = minecraft::ensureAssets(paths, version, notes);
        ASSERT_TRUE(r) << damaged << ": " << r.error().text();
        EXPECT_EQ(server.count("/idx/17.json"), 1u) << damaged;
        EXPECT_EQ(core::readFile(indexFile()).value_or(""), index(objects)) << damaged;
    }
}

TEST_F(Assets, NamesFromTheIndexCannotLeaveTheirFolders) {
    const std::string good = core::sha1Hex("good");
    server.serve(fmt::format("/objects/{}/{}", good.substr(0, 2), good), "good");
    const char* bad[] = {"a", "../../../../outside", "../../../outside", "..outside", R"(ab\..\..\..\..\outside)",
                         "ab/cd"};
    for (const char* hash : bad) {
        std::filesystem::remove_all(paths.Assets);
        server.clearRequests();
        // The bad entry sorts after the good one, so the good one would be first in line.
        server.serve("/idx/17.json", fmt::format(R"({{"objects": {{"a/good": {{"hash": "{}"}}, "z/bad": {{"hash": {}}}}}}})",
                                                 good, core::json::jsString(hash)));
        auto r = minecraft::ensureAssets(paths, version, notes);
        ASSERT_FALSE(r) << hash;
        EXPECT_EQ(r.error().text(), fmt::format("ресурс «z/bad»: недопустимый хеш «{}»", hash));
        EXPECT_EQ(objectRequests(), 0u) << hash;
        EXPECT_EQ(filesBelowTop(), std::vector<std::string>{"data/game/assets/indexes/17.json"}) << hash;
    }

    // The index's own name comes from the description, too.
    std::filesystem::remove_all(paths.Assets);
    server.clearRequests();
    version.AssetIndex.ID = "../../../outside";
    auto r = minecraft::ensureAssets(paths, version, notes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "индекс ресурсов: недопустимый путь «../../../outside.json»");
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(filesBelowTop().empty());
}

}  // namespace
