// The kept form of a scanned file: every document the codec can produce comes back equal,
// with its identity, and a record that was damaged in any byte, cut short or written in
// another layout comes back as nothing, never as another document.
#include "core/workspace/saved_scan.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tests/core/workspace/storage_test_util.hpp"

namespace {

namespace ws = kithward_core::workspace;
namespace json = kithward_core::json;
using kithward_core::Uuid;
using ws::saved_scan::decode;
using ws::saved_scan::encode;

// Every field is set to a value other than its default, so a dropped or swapped field would make
// the decoded identity compare unequal.
ws::change_feed::FileIdentity identity() {
    ws::change_feed::FileIdentity id;
    id.device = 2049;
    id.inode = 1234567890123ull;
    id.size = 812;
    id.modified_ns = 1714552200123456789;
    id.changed_ns = -5;  // before 1970: times are signed
    id.links = 1;
    id.mode = 0100644;
    return id;
}

// Each call draws a fresh random id. The timestamp uses the largest nanosecond count, 999'999'999.
ws::EntityDocument document(ws::EntityKind kind, json::Object fields,
                            std::optional<std::string> body) {
    ws::EntityDocument d;
    d.envelope = kithward_test::envelope(kind, Uuid::new_v4(), 7);
    d.envelope.updated_at = {1714552200, 999'999'999};
    d.fields = std::move(fields);
    d.body = std::move(body);
    return d;
}

struct Case {
    const char* name;
    ws::EntityDocument document;
};

// The record repeats key "b" and carries a line and column, so a round trip must keep insertion
// order, repeats and position. Index 3 is "every value type", which the damage test uses.
std::vector<Case> cases() {
    json::Record record;
    record.add("b", 1).add("a", "x").add("b", json::Value());
    record.line = 3;
    record.column = 9;
    return {
        {"no fields, no body", document(ws::EntityKind::Tag, {}, std::nullopt)},
        {"empty body", document(ws::EntityKind::Person, {}, std::string())},
        {"body of multi-byte text",
         document(ws::EntityKind::Person, {{"name", "马敏"}},
                  std::string("## 马敏\n\nPrefers tea.\n\xF0\x9F\x98\x80"))},
        {"every value type",
         document(ws::EntityKind::Interaction,
                  {{"null", json::Value()},
                   {"no", false},
                   {"yes", true},
                   {"decimal", kithward_test::number("1.50")},
                   {"long", kithward_test::number("123456789012345678901234567890")},
                   {"negative", kithward_test::number("-0.0e-7")},
                   {"text", "a \"quoted\"\n\ttext"},
                   {"empty", ""},
                   {"nul", std::string("a\0b", 3)},
                   {"list", json::Array{1, "two", json::Array{}, json::Object{}}},
                   {"people", json::Array{json::Object{{"person_id", "p"}, {"role", "x"}}}},
                   {"record", json::Value(record)}},
                  std::nullopt)},
        {"a key longer than any interned one",
         document(ws::EntityKind::Project, {{std::string(300, 'k'), 1}}, std::nullopt)},
    };
}

TEST(SavedScan, DocumentsIdentitiesAndFingerprintsComeBackEqual) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Both ends of the fingerprint's range, and one with every byte different.
        for (const std::uint64_t fingerprint :
             {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0x0123456789abcdefULL}}) {
            std::string record = "prefix";  // encode appends
            encode(record, identity(), fingerprint, c.document);
            // The substr(6) skips exactly the six bytes of "prefix", so decode sees only the
            // appended record.
            auto decoded = decode(std::string_view(record).substr(6));
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->identity, identity());
            EXPECT_EQ(decoded->fingerprint, fingerprint);
            EXPECT_EQ(decoded->document, c.document);
        }
    }
}

// Flipping bit 0x20 of any one byte, cutting the record to any shorter length (including empty),
// or adding one trailing NUL must each make decode fail. The untouched record must still decode.
TEST(SavedScan, DamagedRecordsDecodeToNothing) {
    std::string record;
    encode(record, identity(), 42, cases()[3].document);
    // Every single byte changed, every length cut short, and bytes added.
    for (std::size_t i = 0; i < record.size(); ++i) {
        std::string damaged = record;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_FALSE(decode(damaged).has_value()) << "byte " << i;
    }
    for (std::size_t size = 0; size < record.size(); ++size)
        EXPECT_FALSE(decode(std::string_view(record).substr(0, size)).has_value()) << size;
    EXPECT_FALSE(decode(record + '\0').has_value());
    EXPECT_TRUE(decode(record).has_value());
}

// A bucket is a run of name-and-record entries. for_each_file hands each one to the callback in
// order and returns whether the whole buffer was read.
TEST(SavedScan, ABucketHandsBackItsFilesAndStopsAtDamage) {
    std::string files;
    const std::vector<Case> all = cases();
    for (std::size_t i = 0; i < all.size(); ++i)
        ws::saved_scan::append_file(files, "file-" + std::to_string(i), identity(), i,
                                    all[i].document);
    std::vector<std::string> names;
    ASSERT_TRUE(
        ws::saved_scan::for_each_file(files, [&](std::string_view name, std::string_view record) {
            names.emplace_back(name);
            auto decoded = decode(record);
            ASSERT_TRUE(decoded.has_value()) << name;
            // append_file was given fingerprint i for file i. Since names.size() - 1 is the index
            // of the file just seen, this also checks the files come back in the order they were
            // added.
            EXPECT_EQ(decoded->fingerprint, names.size() - 1);
            EXPECT_EQ(decoded->document, all[names.size() - 1].document);
        }));
    EXPECT_EQ(names.size(), all.size());
    // Cuts are taken every seven bytes. A cut bucket must never report itself whole while also
    // yielding every record decodable.
    for (std::size_t size = 1; size < files.size(); size += 7) {
        std::size_t good = 0;
        const bool whole = ws::saved_scan::for_each_file(
            std::string_view(files).substr(0, size),
            [&](std::string_view, std::string_view record) { good += decode(record) ? 1 : 0; });
        EXPECT_FALSE(whole && good == all.size()) << size;
    }
    EXPECT_LT(ws::saved_scan::bucket_of("a"), ws::saved_scan::kBuckets);
}

TEST(SavedScan, TheProgramHasAStamp) {
    EXPECT_FALSE(ws::saved_scan::program_stamp().empty());
    // Comparing addresses checks that the stamp is one stored object returned on every call.
    EXPECT_EQ(&ws::saved_scan::program_stamp(), &ws::saved_scan::program_stamp());
}

}  // namespace

// The kept form's bytes, pinned: a reopen by the same build reads what an earlier run of it
// wrote, so the encoder may only change them together with the layout number.
TEST(SavedScan, TheKeptFormOfARecordIsPinned) {
    // Column 200 and revision 300 are values above 127, alongside small ones.
    json::Record record;
    record.add("b", 1).add("a", "x");
    record.line = 3;
    record.column = 200;
    ws::EntityDocument d;
    d.envelope = kithward_test::envelope(ws::EntityKind::Person,
                                         *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"), 300);
    d.envelope.updated_at = {1714552200, 999'999'999};
    d.envelope.updated_by = *Uuid::parse("ffeeddcc-bbaa-9988-7766-554433221100");
    d.fields = json::Object{{"list", json::Array{json::Value(), true, false, "马"}},
                            {"n", kithward_test::number("-1.5e3")},
                            {"o", json::Object{{"r", json::Value(record)}}}};
    d.body = std::string("body");
    std::string record_bytes;
    // The expected hex below is the exact byte form of this record, so any change to the encoder's
    // output shows up as a mismatch.
    encode(record_bytes, identity(), 0x0102030405060708ull, d);
    std::string hex;
    for (unsigned char c : record_bytes)
        hex += fmt::format("{:02x}", c);
    EXPECT_EQ(hex,
              "028110cb89ec8ff723d80caaf4c8d38a89a8cb2f0901a4830208070605040302010106706572736f"
              "6e00112233445566778899aabbccddeeffac0290f68fe30cff93ebdc03ffeeddccbbaa99887766554433"
              "22110003046c69737405040002010403e9a9ac016e03062d312e356533016f06010172070201620301"
              "31016104017803c8010104626f64798bbb09cf616587cd");
    std::string files;
    ws::saved_scan::append_file(files, "名.md", identity(), 0x0102030405060708ull, d);
    // The name's length, the name, the record's length (146, two bytes), the record.
    const std::string prefix = std::string("\x06") + "名.md" + "\x92\x01";
    EXPECT_EQ(files, prefix + record_bytes);
}
