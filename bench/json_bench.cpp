// A workspace scan reads every entity file; these measure the reader and the pretty
// writer on a typical entity file.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json.hpp"

namespace json = kithward_core::json;

namespace {

// Builds the fixture with the library's own pretty writer plus a trailing newline, so both parse
// benchmarks read exactly the text that writer produces.
std::string entity_text() {
    json::Object o;
    o["id"] = json::Value("0f8fad5b-d9cb-469f-a165-70867728950e");
    o["updated_by"] = json::Value("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    o["updated_at"] = json::Value("2024-05-01T08:30:00.123456Z");
    o["type"] = json::Value("person");
    o["revision"] = json::Value(12);
    o["schema_version"] = json::Value(1);
    // The name is given as raw bytes above 0x7F, so multi-byte text is part of every parse and
    // write.
    o["name"] = json::Value("\xE5\xBC\xA0\xE4\xB8\x89");
    o["importance"] = json::Value(3);
    // This number is built from its text rather than from a double.
    o["score"] = json::Value(json::Number::from_text("1.50"));
    // The quotes and the newline make both the writer and the reader deal with escapes.
    o["notes"] = json::Value("Met at the conference; likes \"tea\" and hiking.\nCall back in May.");
    json::Array tags;
    for (int i = 0; i < 5; ++i)
        tags.emplace_back("b1c2d3e4-0000-4000-8000-00000000000" + std::to_string(i));
    o["tag_ids"] = json::Value(std::move(tags));
    json::Object contact;
    contact["email"] = json::Value("zhang.san@example.com");
    contact["phone"] = json::Value("+86 138 0000 0000");
    o["contact"] = json::Value(std::move(contact));
    return json::to_pretty_string(json::Value(std::move(o))) + "\n";
}

void BM_ParseEntity(benchmark::State& state) {
    const std::string text = entity_text();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEntity);

void BM_ParseOrderedEntity(benchmark::State& state) {
    const std::string text = entity_text();
    for (auto _ : state) {
        // Reads the same text as BM_ParseEntity, so the two figures differ only in which entry
        // point reads it.
        auto v = json::parse_ordered(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOrderedEntity);

void BM_WritePrettyEntity(benchmark::State& state) {
    // Parsed once, outside the loop, so only writing is timed.
    const auto value = json::parse(entity_text());
    for (auto _ : state) {
        // No byte count is set here, so this benchmark reports time per write only.
        std::string out = json::to_pretty_string(*value);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WritePrettyEntity);

}  // namespace

BENCHMARK_MAIN();
