/*
 * Exercises load_store and save_store against real files, each test in a fresh temporary
 * directory. Loading is checked to accept both the object and the positional JSON forms, to repair
 * missing uids, and to treat any violation as an unreadable file that yields defaults. Saving is
 * checked for its exact layout, for keeping unreadable files under numbered .unreadable names, for
 * leaving the old file whole when a write fails, and for keeping permission bits. It is also
 * checked for following symbolic links and for removing only its own ended leftovers. Forked child
 * processes put a time limit on loads that could block and run two savers at once.
 */
#include "model/store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.hpp"
#include "support/json_texts.hpp"

namespace zivq {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh directory below the system's temporary directory, removed at the end.
class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place, so the pattern's buffer becomes the real name. Failure
    // aborts, because no test can run without the directory.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zivq-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    // The owner's rights are added back on the directory first so that removal still works after a
    // test narrowed them. Errors are ignored because a destructor has no way to report them.
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Only the top level is listed, so files made inside subfolders never show up here.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(path_)) found.insert(item.path().filename().string());
        return found;
    }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, variant 10.
bool is_uuid_v4(const std::string& text) {
    // Position 14 holds the version digit and position 19 the variant, which must be one of 8, 9,
    // a or b.
    if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos) {
        return false;
    }
    // Every other place must be a lower-case hexadecimal digit, so an upper-case UUID is refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (hyphen_place ? text[i] != '-' : !hex) return false;
    }
    return true;
}

Entry entry(std::uint64_t id, Rgb color, std::uint64_t picked_at, std::string uid, bool synced) {
    return Entry{id, color, picked_at, std::move(uid), synced};
}

struct LoadCase {
    std::string name;
    std::string text;
    Format format;
    std::vector<Entry> history;  // an empty uid here: a fresh UUID v4 is expected, not synced
    std::uint64_t next_id;
};

class StoreFile : public ::testing::Test {
protected:
    // Writes the text as the state file and then loads it, so every case goes through the same
    // file path the program uses.
    Store load_text(const std::string& text) {
        write_file(state_file(), text);
        return load_store(state_file(), random_);
    }
    fs::path state_file() const { return dir_.path() / "state.json"; }

    // gtest builds a new fixture for each test, so each test gets its own empty directory.
    TempDir dir_;
    testing::FakeRandom random_;
};

TEST_F(StoreFile, ReadsEveryAcceptedForm) {
    // The cases show that keys may come in any order and that unknown keys may repeat, both at the
    // top and inside skipped values. An entry or a colour may be an object or a positional array,
    // and ids may repeat and may exceed next_id. A missing or empty uid is replaced, and the entry
    // is marked not synced.
    const LoadCase cases[] = {
        {"empty object", "{}", Format::Hex, {}, 0},
        {"full object",
         R"({"format":"hsl","history":[{"id":2,"color":{"r":30,"g":144,"b":255},"picked_at":17,"uid":"u2","synced":true},)"
         R"({"id":1,"color":{"r":0,"g":0,"b":0},"picked_at":16,"uid":"u1","synced":false}],"next_id":2})",
         Format::Hsl,
         {entry(2, {30, 144, 255}, 17, "u2", true), entry(1, {0, 0, 0}, 16, "u1", false)},
         2},
        {"keys in any order, unknown keys skipped at every level",
         R"({"x":{"a":[1,{"b":null,"b":-1.5}]},"next_id":5,"history":[{"synced":true,"uid":"u","extra":{"id":"no"},)"
         R"("picked_at":3,"color":{"b":3,"alpha":[[]],"g":2,"r":1},"id":4}],"format":"rgb","x":1})",
         Format::Rgb,
         {entry(4, {1, 2, 3}, 3, "u", true)},
         5},
        {"positional store of the format only", R"(["rgb"])", Format::Rgb, {}, 0},
        {"positional store, entry and colour", R"(["hsl",[[9,[1,2,3],5,"u",true]],9])", Format::Hsl,
         {entry(9, {1, 2, 3}, 5, "u", true)}, 9},
        {"only history",
         R"({"history":[{"id":1,"color":[4,5,6],"picked_at":1,"uid":"a"},{"id":1,"color":[7,8,9],"picked_at":0,"uid":"b"}]})",
         Format::Hex,
         {entry(1, {4, 5, 6}, 1, "a", false), entry(1, {7, 8, 9}, 0, "b", false)},
         0},
        {"format as a one-member object with null", R"({"format":{"rgb":null}})", Format::Rgb, {}, 0},
        {"entry without uid is repaired", R"({"history":[[3,[1,1,1],2]],"next_id":3})", Format::Hex,
         {entry(3, {1, 1, 1}, 2, "", false)}, 3},
        {"empty uid is repaired and no longer synced",
         R"({"history":[{"id":1,"color":[0,0,0],"picked_at":0,"uid":"","synced":true}]})", Format::Hex,
         {entry(1, {0, 0, 0}, 0, "", false)}, 0},
        {"largest numbers",
         R"({"history":[{"id":18446744073709551615,"color":[255,255,255],"picked_at":18446744073709551615,"uid":"x"}],)"
         R"("next_id":18446744073709551615})",
         Format::Hex,
         {entry(UINT64_MAX, {255, 255, 255}, UINT64_MAX, "x", false)},
         UINT64_MAX},
        {"uid escapes decoded", R"({"history":[[1,[0,0,0],0,"a\"b\\c\u00e9\/\n"]]})", Format::Hex,
         {entry(1, {0, 0, 0}, 0, "a\"b\\c\xC3\xA9/\n", false)}, 0},
        {"whitespace and line feeds around", " \r\n\t{\"next_id\":4}\n\n", Format::Hex, {}, 4},
        {"numbers too large for a double skipped at every level",
         R"({"x":1e999,"history":[{"id":4,"y":-1e999,"color":{"r":1,"g":2,"b":3,"z":[1E400]},"picked_at":3,"uid":"u"}],)"
         R"("next_id":5,"w":{"v":-2.5e+999}})",
         Format::Hex,
         {entry(4, {1, 2, 3}, 3, "u", false)},
         5},
    };
    for (const auto& [name, text, format, history, next_id] : cases) {
        SCOPED_TRACE(name);
        Store store = load_text(text);
        EXPECT_FALSE(store.unreadable_file_on_disk);
        EXPECT_EQ(store.format, format);
        EXPECT_EQ(store.next_id, next_id);
        // The path is kept from the argument so that a later save goes back to the same file.
        ASSERT_TRUE(store.path.has_value());
        EXPECT_EQ(*store.path, state_file());
        ASSERT_EQ(store.history.size(), history.size());
        for (std::size_t i = 0; i < history.size(); ++i) {
            Entry expected = history[i];
            // A repaired uid is random, so it is only checked for UUID v4 form and then copied
            // into the expectation. That leaves the equality to compare id, colour, picked_at and
            // synced.
            if (expected.uid.empty()) {
                EXPECT_TRUE(is_uuid_v4(store.history[i].uid)) << store.history[i].uid;
                expected.uid = store.history[i].uid;
            }
            EXPECT_EQ(store.history[i], expected) << "entry " << i;
        }
    }
}

TEST_F(StoreFile, AnyViolationMakesTheWholeFileUnreadable) {
    const std::string entry_ok = R"({"id":1,"color":[1,2,3],"picked_at":1,"uid":"u"})";
    // Each text must give defaults with the flag set. Refused are a byte-order mark, trailing
    // bytes, an embedded NUL (kept by the s suffix), invalid UTF-8, and a top-level value other
    // than an object or array. Also refused are duplicate known keys, -0, fractions or exponents
    // where an integer belongs, and 2^64. A positional entry with two or six members is refused,
    // while three and five members are read.
    const std::string bad[] = {
        "",
        " \n",
        "\xEF\xBB\xBF{}",
        "{} x",
        "{}}",
        "{}\0"s,
        "{\"history\":[{\"id\":1,\"color\":[1,2,3],\"picked_at\":1,\"uid\":\"\xFF\"}]}",
        "{\"format\":\"hex\"}\xE9",
        "null",
        "\"hex\"",
        "5",
        // format
        R"({"format":"HEX"})",
        R"({"format":"Hex"})",
        R"({"format":null})",
        R"({"format":1})",
        R"({"format":{}})",
        R"({"format":{"hex":1}})",
        R"({"format":{"hex":null,"rgb":null}})",
        R"({"format":{"hex":null,"hex":null}})",
        R"({"format":"hex","format":"hex"})",
        // history and next_id
        R"({"history":null})",
        R"({"history":{}})",
        R"({"history":[null]})",
        R"({"history":[],"history":[]})",
        R"({"next_id":null})",
        R"({"next_id":-1})",
        R"({"next_id":-0})",
        R"({"next_id":1.0})",
        R"({"next_id":1e3})",
        R"({"next_id":1e999})",
        R"({"history":[[1,[1e999,0,0],1]]})",
        R"({"next_id":1,"x":1e})",
        R"({"next_id":18446744073709551616})",
        R"({"next_id":"1"})",
        R"(["hex",[],0,0])",
        // entries: one bad entry spoils the good ones too
        R"({"history":[)" + entry_ok + R"(,{"color":[1,2,3],"picked_at":1}]})",
        R"({"history":[{"id":1,"picked_at":1}]})",
        R"({"history":[{"id":1,"color":[1,2,3]}]})",
        R"({"history":[{"id":1,"id":1,"color":[1,2,3],"picked_at":1}]})",
        R"({"history":[{"id":1,"color":[1,2,3],"picked_at":1,"uid":null}]})",
        R"({"history":[{"id":1,"color":[1,2,3],"picked_at":1,"uid":5}]})",
        R"({"history":[{"id":1,"color":[1,2,3],"picked_at":1,"synced":null}]})",
        R"({"history":[{"id":1,"color":[1,2,3],"picked_at":1,"synced":1}]})",
        R"({"history":[{"id":1,"color":[1,2,3],"picked_at":-5}]})",
        R"({"history":[[1,[1,2,3]]]})",
        R"({"history":[[1,[1,2,3],1,"u",true,0]]})",
        // colours
        R"({"history":[[1,[256,0,0],1]]})",
        R"({"history":[[1,[-1,0,0],1]]})",
        R"({"history":[[1,[1.5,0,0],1]]})",
        R"({"history":[[1,[1,2],1]]})",
        R"({"history":[[1,[1,2,3,4],1]]})",
        R"({"history":[[1,{"r":1,"g":2},1]]})",
        R"({"history":[[1,{"r":1,"g":2,"g":2,"b":3},1]]})",
        R"({"history":[[1,null,1]]})",
    };
    // The path stays set on a refused file too, which lets the first save keep the file's bytes
    // aside.
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        Store store = load_text(text);
        EXPECT_TRUE(store.unreadable_file_on_disk);
        EXPECT_EQ(store.format, Format::Hex);
        EXPECT_TRUE(store.history.empty());
        EXPECT_EQ(store.next_id, 0u);
        EXPECT_EQ(store.path, state_file());
    }
}

// A million nested arrays (2 MB) in the place of every value the store
// reads, and in skipped values: a known place makes the file unreadable, a
// skipped one is passed over, and neither brings the program down.
TEST_F(StoreFile, DeepNestingAnywhereIsReadOrRefusedWhole) {
    struct Case {
        std::string text;  // "<deep>" stands for the nested arrays
        bool readable;
    };
    // Every readable case sets rgb and next_id 7, so two outcomes cover the table. Each unreadable
    // case puts the deep value where a known key's value, an entry or a colour channel is read.
    const Case cases[] = {
        {R"({"format":<deep>})", false},
        {R"({"format":{"hex":<deep>}})", false},
        {R"({"history":<deep>})", false},
        {R"({"history":[<deep>]})", false},
        {R"({"history":[{"id":<deep>,"color":[1,2,3],"picked_at":1}]})", false},
        {R"({"history":[{"id":1,"color":<deep>,"picked_at":1}]})", false},
        {R"({"history":[{"id":1,"color":{"r":1,"g":2,"b":<deep>},"picked_at":1}]})", false},
        {R"({"history":[[1,[<deep>,2,3],1]]})", false},
        {R"({"history":[{"id":1,"color":[1,2,3],"picked_at":<deep>}]})", false},
        {R"({"history":[{"id":1,"color":[1,2,3],"picked_at":1,"uid":<deep>}]})", false},
        {R"({"history":[[1,[1,2,3],1,"u",<deep>]]})", false},
        {R"({"next_id":<deep>})", false},
        {R"([<deep>])", false},
        {R"(["rgb",[],<deep>])", false},
        {R"(<deep>)", false},
        {R"({"x":<deep>,"format":"rgb","next_id":7})", true},
        {R"({"format":{"rgb":null},"x":{"y":[<deep>]},"next_id":7})", true},
        {R"({"history":[{"id":1,"color":{"r":1,"g":2,"b":3,"x":<deep>},"picked_at":1,"uid":"u","x":<deep>}],)"
         R"("format":"rgb","next_id":7})",
         true},
    };
    for (const auto& [text, readable] : cases) {
        SCOPED_TRACE(text);
        // with_nested_arrays puts the nested arrays in place of <deep>. The test passes only if
        // loading these two megabytes of brackets returns without the process ending.
        Store store = load_text(testing::with_nested_arrays(text, 1'000'000));
        EXPECT_EQ(store.unreadable_file_on_disk, !readable);
        EXPECT_EQ(store.format, readable ? Format::Rgb : Format::Hex);
        EXPECT_EQ(store.next_id, readable ? 7u : 0u);
    }
}

TEST_F(StoreFile, KeepsEveryEntryOfALongHistory) {
    std::string text = R"({"format":"hex","history":[)";
    // Ids run from 500 down to 1, so the checks on front and back show that the file's order is
    // kept.
    for (int id = 500; id >= 1; --id) {
        text += "{\"id\":" + std::to_string(id) + ",\"color\":[1,2,3],\"picked_at\":" + std::to_string(id) +
                ",\"uid\":\"u" + std::to_string(id) + "\",\"synced\":true}";
        if (id > 1) text += ",";
    }
    text += R"(],"next_id":500})";
    Store store = load_text(text);
    ASSERT_EQ(store.history.size(), 500u);
    EXPECT_EQ(store.history.front().id, 500u);
    EXPECT_EQ(store.history.back().uid, "u1");
}

TEST_F(StoreFile, RepairedUidsDifferBetweenEntries) {
    // The first entry has no uid and the second has an empty one. Both get fresh values, which
    // must differ.
    Store store = load_text(R"({"history":[[1,[0,0,0],0],[2,[0,0,0],0,""]]})");
    ASSERT_EQ(store.history.size(), 2u);
    EXPECT_NE(store.history[0].uid, store.history[1].uid);
}

TEST_F(StoreFile, MissingFileGivesDefaultsAndIsNotKept) {
    // The parent folder is missing as well, yet loading succeeds and only records the path.
    Store store = load_store(dir_.path() / "absent" / "state.json", random_);
    EXPECT_FALSE(store.unreadable_file_on_disk);
    EXPECT_EQ(store.format, Format::Hex);
    EXPECT_TRUE(store.history.empty());
    EXPECT_EQ(store.path, dir_.path() / "absent" / "state.json");
    EXPECT_TRUE(dir_.names().empty());  // loading creates nothing
}

Store sample_store() {
    Store store;
    store.format = Format::Rgb;
    // The first uid mixes a quote, a backslash, a line feed, the control byte 0x01, a two-byte
    // UTF-8 letter, a slash and DEL, covering each escaping choice. picked_at at UINT64_MAX checks
    // that the largest number survives a round trip.
    store.history = {entry(2, {30, 144, 255}, 1700000000123, "a\"b\\c\n\x01\xC3\xA9/\x7F", true),
                     entry(1, {0, 0, 0}, UINT64_MAX, "2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c", false)};
    store.next_id = 7;
    return store;
}

// The layout uses two-space indentation, one key per line and colours as r/g/b objects. In the uid
// only the quote, backslash, line feed and 0x01 are escaped; the slash, DEL and the UTF-8 bytes
// are written as they are.
const char* const kSampleText =
    "{\n"
    "  \"format\": \"rgb\",\n"
    "  \"history\": [\n"
    "    {\n"
    "      \"id\": 2,\n"
    "      \"color\": {\n"
    "        \"r\": 30,\n"
    "        \"g\": 144,\n"
    "        \"b\": 255\n"
    "      },\n"
    "      \"picked_at\": 1700000000123,\n"
    "      \"uid\": \"a\\\"b\\\\c\\n\\u0001\xC3\xA9/\x7F\",\n"
    "      \"synced\": true\n"
    "    },\n"
    "    {\n"
    "      \"id\": 1,\n"
    "      \"color\": {\n"
    "        \"r\": 0,\n"
    "        \"g\": 0,\n"
    "        \"b\": 0\n"
    "      },\n"
    "      \"picked_at\": 18446744073709551615,\n"
    "      \"uid\": \"2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c\",\n"
    "      \"synced\": false\n"
    "    }\n"
    "  ],\n"
    "  \"next_id\": 7\n"
    "}";

TEST_F(StoreFile, SavesTheExactLayoutAndReadsItBack) {
    Store store = sample_store();
    store.path = state_file();
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(read_file(state_file()), kSampleText);
    // Only state.json remains, so no temporary file is left beside it.
    EXPECT_EQ(dir_.names(), std::set<std::string>{"state.json"});

    Store loaded = load_store(state_file(), random_);
    EXPECT_FALSE(loaded.unreadable_file_on_disk);
    EXPECT_EQ(loaded.format, store.format);
    EXPECT_EQ(loaded.history, store.history);
    EXPECT_EQ(loaded.next_id, store.next_id);
}

TEST_F(StoreFile, SavesAnEmptyHistoryOnOneLine) {
    Store store;
    store.path = state_file();
    ASSERT_TRUE(save_store(store).ok());
    // A default Store writes hex, an empty history as [] on one line, and next_id 0.
    EXPECT_EQ(read_file(state_file()), "{\n  \"format\": \"hex\",\n  \"history\": [],\n  \"next_id\": 0\n}");
}

TEST_F(StoreFile, SaveWithoutPathWritesNothing) {
    Store store = sample_store();
    // A store without a path counts as a successful save and touches nothing.
    EXPECT_TRUE(save_store(store).ok());
    EXPECT_TRUE(dir_.names().empty());
}

TEST_F(StoreFile, SaveCreatesMissingParents) {
    Store store = sample_store();
    store.path = dir_.path() / "a" / "b" / "state.json";
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(read_file(*store.path), kSampleText);
}

TEST_F(StoreFile, SaveReportsTheSystemsText) {
    struct Case {
        std::string name;
        fs::path path;
        std::string error;
    };
    fs::create_directory(dir_.path() / "taken");
    write_file(dir_.path() / "file", "x");
    // Loading either path gives defaults without the unreadable flag. Saving fails with the
    // system's message followed by its errno number in parentheses.
    const Case cases[] = {
        {"a directory in the file's place", dir_.path() / "taken", "Is a directory (os error 21)"},
        {"a file in a parent's place", dir_.path() / "file" / "state.json", "Not a directory (os error 20)"},
    };
    for (const auto& [name, path, error] : cases) {
        SCOPED_TRACE(name);
        Store loaded = load_store(path, random_);
        EXPECT_FALSE(loaded.unreadable_file_on_disk);
        EXPECT_TRUE(loaded.history.empty());
        Store store = sample_store();
        store.path = path;
        auto saved = save_store(store);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), error);
    }
    // Nothing is left behind beside the directory.
    EXPECT_EQ(dir_.names(), (std::set<std::string>{"file", "taken"}));
    EXPECT_TRUE(fs::is_empty(dir_.path() / "taken"));
}

TEST_F(StoreFile, SaveFailsOnATextThatIsNotUtf8) {
    Store store = sample_store();
    store.history[0].uid = "\xFF";
    store.path = state_file();
    // An invalid UTF-8 uid fails the save before anything is created, not even a temporary file.
    EXPECT_FALSE(save_store(store).ok());
    EXPECT_TRUE(dir_.names().empty());
}

TEST_F(StoreFile, FirstSaveKeepsAnUnreadableFile) {
    write_file(state_file(), "{\"format\":\"HEX\",\"history\":[]}");
    Store store = load_store(state_file(), random_);
    ASSERT_TRUE(store.unreadable_file_on_disk);
    // The first save keeps the old bytes as state.json.unreadable and clears the flag. That is why
    // the next save writes only state.json and leaves the kept copy as it was.
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_FALSE(store.unreadable_file_on_disk);
    EXPECT_EQ(read_file(dir_.path() / "state.json.unreadable"), "{\"format\":\"HEX\",\"history\":[]}");
    // Later saves replace only the state file.
    store.next_id = 3;
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(read_file(dir_.path() / "state.json.unreadable"), "{\"format\":\"HEX\",\"history\":[]}");
    EXPECT_EQ(load_store(state_file(), random_).next_id, 3u);
    EXPECT_EQ(dir_.names(), (std::set<std::string>{"state.json", "state.json.unreadable"}));
}

TEST_F(StoreFile, EveryUnreadableFileIsKeptAndNoneReplacesAnother) {
    // Each step puts an unreadable file in the state file's place (or removes
    // kept copies first, as a user tidying up may), loads and saves.
    struct Step {
        std::string unreadable_text;
        std::vector<std::string> removed_before;
        std::map<std::string, std::string> kept_after;  // every kept copy and its bytes
    };
    // Copies after the first get .1, .2 and so on. Once the first two are removed, the fourth goes
    // to .3, after the highest remaining number, not back to the free base name.
    const Step steps[] = {
        {"first", {}, {{"state.json.unreadable", "first"}}},
        {"second", {}, {{"state.json.unreadable", "first"}, {"state.json.unreadable.1", "second"}}},
        {"third",
         {},
         {{"state.json.unreadable", "first"}, {"state.json.unreadable.1", "second"}, {"state.json.unreadable.2", "third"}}},
        // Numbering goes on after the highest kept copy, so the order stays.
        {"fourth",
         {"state.json.unreadable", "state.json.unreadable.1"},
         {{"state.json.unreadable.2", "third"}, {"state.json.unreadable.3", "fourth"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.unreadable_text);
        for (const std::string& name : step.removed_before) fs::remove(dir_.path() / name);
        // load_text overwrites state.json with this step's unreadable text, so every step starts
        // from a fresh unreadable file.
        Store store = load_text(step.unreadable_text);
        ASSERT_TRUE(store.unreadable_file_on_disk);
        store.next_id = 9;
        ASSERT_TRUE(save_store(store).ok());
        std::map<std::string, std::string> kept;
        for (const std::string& name : dir_.names()) {
            if (name != "state.json") kept[name] = read_file(dir_.path() / name);
        }
        EXPECT_EQ(kept, step.kept_after);
        EXPECT_EQ(load_store(state_file(), random_).next_id, 9u);
    }
}

TEST_F(StoreFile, SaveAfterAMissingFileKeepsNoCopy) {
    Store store = load_store(state_file(), random_);
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(dir_.names(), std::set<std::string>{"state.json"});
}

// Makes writes beyond `bytes` fail with EFBIG for as long as it lives.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, because going past RLIMIT_FSIZE would otherwise end the process;
    // with the signal ignored, the write fails with EFBIG instead. Only the soft limit is lowered,
    // and the old values are kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit before the signal handler, the reverse of the set-up order.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(StoreFile, SaveThatFailsMidwayLeavesTheOldFileWhole) {
    Store store = sample_store();
    store.path = state_file();
    ASSERT_TRUE(save_store(store).ok());

    // Thirty-seven more entries make the new text far longer than the 200-byte limit. The first
    // save had already written the file before any limit applied.
    for (int id = 3; id < 40; ++id) store.history.push_back(entry(id, {1, 2, 3}, 1, "uid", false));
    // Initialised here so it can be assigned inside the block and read after the limit is lifted.
    Status saved = success();
    {
        FileSizeLimit limit(200);  // the new text is far longer
        saved = save_store(store);
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    // The old text and the absence of any leftover name show that the failed write never reached
    // state.json.
    EXPECT_EQ(read_file(state_file()), kSampleText);
    EXPECT_EQ(dir_.names(), std::set<std::string>{"state.json"});
}

// --- what stands at the state file's path ---------------------------------

struct FileIdentity {
    // Device and inode together name one file, so a file replaced at the same path compares
    // unequal.
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;  // type and permission bits
    bool operator==(const FileIdentity&) const = default;
};

// The file at `path` itself, a symbolic link not followed.
FileIdentity identity_of(const fs::path& path) {
    struct stat status {};
    // A path that cannot be read gives an all-zero identity.
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino, status.st_mode};
}

// stat follows links, so this reads the bits of the file a link points to.
mode_t permission_bits(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

mode_t default_file_mode() {
    // umask can only be read by setting it, so it is set to 0 and at once restored. With a mask of
    // 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What load_store gave, as seen from outside the process that ran it.
struct ChildLoad {
    // defaults is set when hex format, an empty history and next_id 0 were all seen; unreadable
    // mirrors the store's flag.
    bool defaults = false;
    bool unreadable = false;
};

// Loads `path` in a child process with a time limit, so that a load that
// blocks fails the test instead of hanging the run. Nothing: it did not end
// in time (the child is killed).
std::optional<ChildLoad> load_in_child(const fs::path& path, int limit_ms = 5000) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    // The child loads the path and reports two bytes through the pipe, then leaves with _exit.
    // _exit skips the exit handlers and buffered output it shares with the test runner it was
    // forked from.
    if (child == 0) {
        ::close(pipe_ends[0]);
        testing::FakeRandom random;
        const Store store = load_store(path, random);
        const char seen[2] = {
            static_cast<char>(store.format == Format::Hex && store.history.empty() && store.next_id == 0),
            static_cast<char>(store.unreadable_file_on_disk)};
        const bool written = ::write(pipe_ends[1], seen, sizeof seen) == sizeof seen;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    pollfd ready{pipe_ends[0], POLLIN, 0};
    char seen[2] = {};
    // An answer needs the pipe ready within the limit and both bytes read; otherwise the child is
    // killed. The child is reaped in either case.
    const bool answered = ::poll(&ready, 1, limit_ms) == 1 && ::read(pipe_ends[0], seen, sizeof seen) == sizeof seen;
    if (!answered) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_ends[0]);
    if (!answered) return std::nullopt;
    return ChildLoad{seen[0] != 0, seen[1] != 0};
}

// Makes a UNIX socket's file at `path`.
bool make_socket_file(const fs::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array, so a path as long as it is refused. Binding creates the socket
    // file, which stays after the descriptor is closed.
    if (descriptor < 0 || path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return bound;
}

TEST_F(StoreFile, NonRegularFilesAreNeitherReadNorTouched) {
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> make;  // makes the thing at the given path
        bool behind_link;                           // state.json links to it
        std::string error;                          // the save's error; "" for "<target> is not a regular file"
    };
    // Every case but the directory expects a message naming the resolved target, so through a link
    // the error names thing, not state.json.
    const Case cases[] = {
        {"FIFO", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }, false, ""},
        {"FIFO behind a link", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }, true, ""},
        {"socket", make_socket_file, false, ""},
        {"character device", [](const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         false, ""},
        {"character device behind a link",
         [](const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, true, ""},
        {"directory", [](const fs::path& path) { return fs::create_directory(path); }, false,
         "Is a directory (os error 21)"},
    };
    int number = 0;
    for (const auto& [name, make, behind_link, error] : cases) {
        SCOPED_TRACE(name);
        const fs::path folder = dir_.path() / std::to_string(++number);
        fs::create_directory(folder);
        const fs::path path = folder / "state.json";
        // Behind a link, the object is made as thing in the same folder, and state.json becomes a
        // relative link to it.
        const fs::path thing = behind_link ? folder / "thing" : path;
        ASSERT_TRUE(make(thing)) << std::strerror(errno);
        if (behind_link) fs::create_symlink("thing", path);
        const FileIdentity before = identity_of(thing);
        const std::set<std::string> names = [&] {
            std::set<std::string> found;
            for (const auto& item : fs::directory_iterator(folder)) found.insert(item.path().filename().string());
            return found;
        }();

        // The load runs in a child because opening a FIFO for reading can block. It must return
        // defaults without marking the file unreadable.
        const std::optional<ChildLoad> loaded = load_in_child(path);
        ASSERT_TRUE(loaded.has_value()) << "load_store did not return within 5 s";
        EXPECT_TRUE(loaded->defaults);
        EXPECT_FALSE(loaded->unreadable);

        Store store = sample_store();
        store.path = path;
        // Saving twice checks that the first failure left nothing behind that changes the second
        // one.
        for (int save = 0; save < 2; ++save) {
            const Status saved = save_store(store);
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error(), error.empty() ? thing.string() + " is not a regular file" : error);
        }
        // The object keeps its device, inode and mode, the link keeps its text, and the folder
        // keeps its names.
        EXPECT_EQ(identity_of(thing), before);
        if (behind_link) {
            EXPECT_EQ(fs::read_symlink(path), "thing");
        }
        std::set<std::string> after;
        for (const auto& item : fs::directory_iterator(folder)) after.insert(item.path().filename().string());
        EXPECT_EQ(after, names);
    }
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    // Forks a child that exits at once and reaps it, so the returned id names a process that has
    // ended.
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The name a save of the process `pid` gives its temporary file beside `file`.
std::string temporary_name(const std::string& file, pid_t pid, int number) {
    // For example, state.json with pid 41 and number 0 gives state.json.color-zivq-tmp-41-0.
    return file + ".color-zivq-tmp-" + std::to_string(pid) + "-" + std::to_string(number);
}

TEST_F(StoreFile, SaveRemovesOnlyItsOwnLeftoversWhoseWriterEnded) {
    const pid_t ended = ended_process();
    const pid_t running = ::getppid();  // another process that saves the same file, say
    // The older leftover form is the file name, .tmp- and a bare pid, with no number after it.
    const std::string old_ended = "state.json.tmp-" + std::to_string(ended);
    struct Case {
        std::string file;  // relative to the test's folder
        bool kept;
    };
    // Beside a plain state.json, both forms are removed when their pid has ended. They are kept
    // when the writer still runs or when the suffix is not exactly a pid (and a number). Beside a
    // link's target in sync, only the color-zivq-tmp form is removed.
    const Case cases[] = {
        // The data folder, where state.json is a plain file.
        {"plain/" + old_ended, false},  // left by an earlier version
        {"plain/state.json.tmp-4194304", false},
        {"plain/" + temporary_name("state.json", ended, 0), false},
        {"plain/" + temporary_name("state.json", ended, 12), false},
        {"plain/state.json.tmp-" + std::to_string(running), true},  // its writer still runs
        {"plain/" + temporary_name("state.json", running, 0), true},
        {"plain/" + temporary_name("state.json", ::getpid(), 1), true},
        {"plain/state.json.tmp-", true},
        {"plain/state.json.tmp-12a", true},
        {"plain/state.json.tmp-7.bak", true},
        {"plain/other.json.tmp-7", true},
        {"plain/state.json.unreadable", true},
        {"plain/state.json.color-zivq-tmp-" + std::to_string(ended), true},
        {"plain/state.json.color-zivq-tmp-" + std::to_string(ended) + "-", true},
        {"plain/state.json.color-zivq-tmp--0", true},
        {"plain/other.json.color-zivq-tmp-" + std::to_string(ended) + "-0", true},
        // state.json links to ../sync/colors.json: beside the target only the
        // program's own form counts; the old form may be another program's.
        {"data/" + old_ended, false},
        {"sync/colors.json.tmp-1", true},
        {"sync/colors.json.tmp-20240101", true},
        {"sync/colors.json.tmp-" + std::to_string(ended), true},
        {"sync/" + temporary_name("colors.json", ended, 0), false},
        {"sync/" + temporary_name("colors.json", running, 0), true},
    };
    for (const std::string folder : {"plain", "data", "sync"}) fs::create_directory(dir_.path() / folder);
    fs::create_symlink("../sync/colors.json", dir_.path() / "data" / "state.json");
    for (const Case& c : cases) write_file(dir_.path() / c.file, "{\"for");

    // Saving through data/state.json tidies both data and sync, the folder of the link's target.
    // plain is tidied by its own save.
    for (const std::string folder : {"plain", "data"}) {
        Store store = sample_store();
        store.path = dir_.path() / folder / "state.json";
        ASSERT_TRUE(save_store(store).ok());
        EXPECT_EQ(load_store(*store.path, random_).history, store.history);
    }
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_.path() / c.file), c.kept) << c.file;
}

TEST_F(StoreFile, TwoProcessesSavingOneFileInALoopNeverFail) {
    constexpr int kSavers = 2;
    constexpr int kSaves = 300;
    // start acts as a barrier: each child blocks reading it until every write end is closed. That
    // happens once the parent and both children have closed theirs.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t savers[kSavers];
    for (pid_t& saver : savers) {
        saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            // Both load the missing file, then begin when the pipe closes;
            // each exits with the number of its failed saves.
            testing::FakeRandom random;
            Store store = load_store(state_file(), random);
            ::close(start[1]);
            char ignored;
            while (::read(start[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            // The failure count becomes the exit status, capped at 100 so it fits in the eight
            // bits an exit status carries.
            int failed = 0;
            for (int save = 1; save <= kSaves; ++save) {
                // Each save prepends an entry and raises next_id. Save 300 therefore holds 300
                // entries and next_id 300, whichever process saves last.
                store.history.insert(store.history.begin(), entry(save, {1, 2, 3}, 1, "uid", false));
                store.next_id = save;
                if (const Status saved = save_store(store); !saved) {
                    ++failed;
                    std::fprintf(stderr, "save %d failed: %s\n", save, saved.error().c_str());
                }
            }
            ::_exit(std::min(failed, 100));
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t saver : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed saves of process " << saver;
    }
    // The final file must be one whole save, and no temporary file may be left beside it.
    const Store loaded = load_store(state_file(), random_);
    EXPECT_FALSE(loaded.unreadable_file_on_disk);
    EXPECT_EQ(loaded.next_id, static_cast<std::uint64_t>(kSaves));
    EXPECT_EQ(loaded.history.size(), static_cast<std::size_t>(kSaves));
    EXPECT_EQ(dir_.names(), std::set<std::string>{"state.json"});
}

TEST_F(StoreFile, SaveNeverWritesThroughALinkAtTheTemporaryName) {
    write_file(dir_.path() / "victim", "keep me");
    // A link sits at the exact name this process's first temporary file would take. The save must
    // leave the link and its target alone and still write a regular state.json.
    const std::string link = temporary_name("state.json", ::getpid(), 0);
    fs::create_symlink(dir_.path() / "victim", dir_.path() / link);
    Store store = sample_store();
    store.path = state_file();
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(read_file(dir_.path() / "victim"), "keep me");
    EXPECT_EQ(identity_of(state_file()).mode & S_IFMT, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(read_file(state_file()), kSampleText);
    EXPECT_EQ(dir_.names(), (std::set<std::string>{"state.json", "victim", link}));
}

TEST_F(StoreFile, SaveKeepsTheFilesPermissionBits) {
    // Each mode is set on an existing file before the save. The replaced file must carry the same
    // bits.
    for (const mode_t mode : {0600, 0640, 0604, 0664, 0666, 0700}) {
        SCOPED_TRACE(mode);
        write_file(state_file(), "{}");
        ASSERT_EQ(::chmod(state_file().c_str(), mode), 0);
        Store store = load_store(state_file(), random_);
        store.next_id = 5;
        ASSERT_TRUE(save_store(store).ok());
        EXPECT_EQ(permission_bits(state_file()), mode);
        EXPECT_EQ(load_store(state_file(), random_).next_id, 5u);
    }
    // A new file gets the default permissions.
    fs::remove(state_file());
    Store store = sample_store();
    store.path = state_file();
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(permission_bits(state_file()), default_file_mode());
}

TEST_F(StoreFile, SaveNeverDeniesTheOwnerReadingOrWriting) {
    struct Case {
        mode_t before;
        mode_t after;  // the owner's read and write bits added, the others kept
    };
    // The owner's read and write bits are forced on and the other bits kept: 0044 becomes 0644 and
    // 0500 becomes 0700.
    const Case cases[] = {{0000, 0600}, {0400, 0600}, {0200, 0600}, {0044, 0644}, {0070, 0670}, {0500, 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_file(state_file(), "{}");
        ASSERT_EQ(::chmod(state_file().c_str(), c.before), 0);
        Store store = load_store(state_file(), random_);
        store.next_id = 5;
        ASSERT_TRUE(save_store(store).ok());
        EXPECT_EQ(permission_bits(state_file()), c.after);
    }
}

TEST_F(StoreFile, SaveThroughALinkReplacesTheFileItPointsTo) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> links;  // link -> its text ("@" stands for the test's folder)
        std::string target;                        // the file that gets the text
        std::optional<mode_t> mode;                // the target's mode before; nothing: it does not exist
    };
    const Case cases[] = {
        {"relative link", {{"state.json", "synced/colors.json"}}, "synced/colors.json", 0600},
        {"absolute link", {{"state.json", "@/synced/colors.json"}}, "synced/colors.json", 0640},
        {"chain through another folder",
         {{"state.json", "first"}, {"first", "other/second"}, {"other/second", "../synced/colors.json"}},
         "synced/colors.json", 0600},
        {"dangling link", {{"state.json", "synced/new.json"}}, "synced/new.json", std::nullopt},
        {"dangling chain", {{"state.json", "first"}, {"first", "synced/new.json"}}, "synced/new.json", std::nullopt},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / std::to_string(++number);
        fs::create_directories(folder / "synced");
        fs::create_directories(folder / "other");
        std::map<std::string, fs::path> texts;
        for (const auto& [link, text] : c.links) {
            std::string resolved = text;
            // A leading @ is swapped for the folder, which makes an absolute link.
            if (resolved.starts_with("@")) resolved = folder.string() + resolved.substr(1);
            fs::create_symlink(resolved, folder / link);
            texts[link] = resolved;
        }
        if (c.mode) {
            write_file(folder / c.target, "{\"next_id\":1}");
            ASSERT_EQ(::chmod((folder / c.target).c_str(), *c.mode), 0);
        }

        Store store = sample_store();
        store.path = folder / "state.json";
        // The second save runs after the first has created any dangling target. Both the new-file
        // case and the existing-file case therefore go through the same links.
        ASSERT_TRUE(save_store(store).ok());
        ASSERT_TRUE(save_store(store).ok());
        for (const auto& [link, text] : texts) {
            ASSERT_TRUE(fs::is_symlink(folder / link)) << link;
            EXPECT_EQ(fs::read_symlink(folder / link), text) << link;
        }
        EXPECT_EQ(read_file(folder / c.target), kSampleText);
        // An existing target keeps its mode, while one created through a dangling link gets the
        // default mode.
        EXPECT_EQ(permission_bits(folder / c.target), c.mode.value_or(default_file_mode()));
        EXPECT_EQ(load_store(folder / "state.json", random_).history, store.history);
        // Nothing else appeared in any of the folders.
        std::set<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            names.insert(item.path().lexically_relative(folder).string());
        std::set<std::string> expected = {"synced", "other", c.target};
        for (const auto& [link, text] : texts) expected.insert(link);
        EXPECT_EQ(names, expected);
    }
}

TEST_F(StoreFile, SaveThroughABrokenLinkFailsAndChangesNothing) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> links;
        std::string error;
    };
    // Each case yields the system's own message: a loop gives the ELOOP text, a missing folder
    // ENOENT, and a file in a folder's place ENOTDIR.
    const Case cases[] = {
        {"link to itself", {{"state.json", "state.json"}}, "Too many levels of symbolic links (os error 40)"},
        {"loop of two", {{"state.json", "other"}, {"other", "state.json"}},
         "Too many levels of symbolic links (os error 40)"},
        {"target's folder missing", {{"state.json", "missing/colors.json"}}, "No such file or directory (os error 2)"},
        {"target's folder is a file", {{"state.json", "plain/colors.json"}}, "Not a directory (os error 20)"},
    };
    int number = 0;
    for (const auto& [name, links, error] : cases) {
        SCOPED_TRACE(name);
        const fs::path folder = dir_.path() / std::to_string(++number);
        fs::create_directories(folder);
        write_file(folder / "plain", "x");
        for (const auto& [link, text] : links) fs::create_symlink(text, folder / link);
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());

        // A broken link loads as defaults without the unreadable flag, just as a missing file
        // does.
        const std::optional<ChildLoad> loaded = load_in_child(folder / "state.json");
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(loaded->defaults);
        EXPECT_FALSE(loaded->unreadable);

        Store store = sample_store();
        store.path = folder / "state.json";
        const Status saved = save_store(store);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), error);
        // The links, the folder's names and the plain file must all be untouched after the failed
        // save.
        for (const auto& [link, text] : links) EXPECT_EQ(fs::read_symlink(folder / link), text) << link;
        std::set<std::string> after;
        for (const auto& item : fs::directory_iterator(folder)) after.insert(item.path().filename().string());
        EXPECT_EQ(after, names);
        EXPECT_EQ(read_file(folder / "plain"), "x");
    }
}

TEST_F(StoreFile, AnUnreadableFileBehindALinkIsKeptBesideIt) {
    fs::create_directory(dir_.path() / "synced");
    write_file(dir_.path() / "synced" / "colors.json", "{\"format\":\"HEX\"}");
    ASSERT_EQ(::chmod((dir_.path() / "synced" / "colors.json").c_str(), 0600), 0);
    fs::create_symlink("synced/colors.json", state_file());
    Store store = load_store(state_file(), random_);
    ASSERT_TRUE(store.unreadable_file_on_disk);
    store.next_id = 4;
    // The unreadable copy goes beside the target in synced, not beside the link. The link keeps
    // its text and the target keeps its 0600 mode.
    ASSERT_TRUE(save_store(store).ok());
    EXPECT_EQ(fs::read_symlink(state_file()), "synced/colors.json");
    EXPECT_EQ(read_file(dir_.path() / "synced" / "colors.json.unreadable"), "{\"format\":\"HEX\"}");
    EXPECT_EQ(load_store(state_file(), random_).next_id, 4u);
    EXPECT_EQ(permission_bits(dir_.path() / "synced" / "colors.json"), 0600u);
    EXPECT_EQ(dir_.names(), (std::set<std::string>{"state.json", "synced"}));
}

}  // namespace
}  // namespace zivq
