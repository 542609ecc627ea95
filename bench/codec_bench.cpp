// Entity file codec throughput: a workspace scan decodes every file, so decoding a
// typical person (Markdown) and a typical interaction (JSON) must stay fast.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/workspace/codec.hpp"

namespace ws = kithward_core::workspace;

namespace {

// The person fixture has front matter between two "---" lines (scalars, lists, a nested "social"
// map and quoted phone numbers) and then a Markdown body. Both parts mix CJK and ASCII text. Every
// person benchmark below pairs it with the path "p.md".
const std::string kPerson =
    "---\n"
    "aliases:\n"
    "  - 老张\n"
    "  - Zhang San\n"
    "birthday: 1988-03-14\n"
    "company: 星辰科技有限公司\n"
    "created_at: 2023-11-02T09:15:00+00:00\n"
    "emails:\n"
    "  - zhangsan@example.com\n"
    "  - san.zhang@work.example.org\n"
    "first_met: 2019 年在杭州的一次技术大会上认识\n"
    "how_we_met: Introduced by Li Si at the Hangzhou developer conference\n"
    "id: 0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\n"
    "importance: 3\n"
    "job_title: Senior Engineer / 高级工程师\n"
    "last_contacted_at: 2024-04-28T20:00:00+00:00\n"
    "location: 浙江省杭州市西湖区\n"
    "name: 张三\n"
    "nickname: Sam\n"
    "organization_id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\n"
    "phones:\n"
    "  - \"+8613800000000\"\n"
    "  - \"+1 415 555 0100\"\n"
    "pronouns: he/him\n"
    "revision: 12\n"
    "schema_version: 1\n"
    "social:\n"
    "  github: zhangsan\n"
    "  wechat: zs_1988\n"
    "tag_ids:\n"
    "  - 3f333df6-90a4-4fda-8dd3-9485d27cee36\n"
    "  - a3bb189e-8bf9-4888-9912-ace4e6543002\n"
    "type: person\n"
    "updated_at: 2024-05-01T08:30:00.120Z\n"
    "updated_by: 11111111-2222-4333-8444-555555555555\n"
    "---\n"
    "# 张三\n"
    "\n"
    "张三是我大学时期的好朋友，后来在杭州一起参加过很多技术活动。他对分布式系统很有研究，\n"
    "平时喜欢爬山和摄影，周末经常去西湖边拍照。\n"
    "\n"
    "## Notes\n"
    "\n"
    "- Prefers WeChat over email for quick questions; replies within the day.\n"
    "- Has two kids (小明 and 小红); remember to ask about their school.\n"
    "- Interested in Rust, databases and local-first software.\n"
    "\n"
    "We last met for dinner at 外婆家 in April and talked about his plan to move to\n"
    "Shanghai next year. He asked me to introduce him to people working on storage\n"
    "engines, and I promised to follow up with a short list of names.\n";

// The interaction fixture is a JSON object with its keys in sorted order, a fractional "mood", two
// id arrays and a "\n" escape inside "notes". Every interaction benchmark pairs it with the path
// "i.json".
const std::string kInteraction =
    "{\n"
    "  \"created_at\": \"2024-04-28T20:00:00+00:00\",\n"
    "  \"duration_minutes\": 90,\n"
    "  \"id\": \"9b2c6d1e-1f3a-4b5c-8d7e-0a1b2c3d4e5f\",\n"
    "  \"kind\": \"meal\",\n"
    "  \"location\": \"外婆家（西湖店）\",\n"
    "  \"mood\": 4.5,\n"
    "  \"notes\": \"和张三吃晚饭，聊了他明年搬去上海的计划。He asked for introductions to storage "
    "engineers.\\nFollow up next week.\",\n"
    "  \"occurred_at\": \"2024-04-28T19:00:00+00:00\",\n"
    "  \"participant_ids\": [\n"
    "    \"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\",\n"
    "    \"7c9e6679-7425-40de-944b-e07fc1f90ae7\"\n"
    "  ],\n"
    "  \"revision\": 3,\n"
    "  \"schema_version\": 1,\n"
    "  \"summary\": \"Dinner with 张三\",\n"
    "  \"tag_ids\": [\n"
    "    \"3f333df6-90a4-4fda-8dd3-9485d27cee36\"\n"
    "  ],\n"
    "  \"type\": \"interaction\",\n"
    "  \"updated_at\": \"2024-05-01T08:30:00.120Z\",\n"
    "  \"updated_by\": \"11111111-2222-4333-8444-555555555555\"\n"
    "}\n";

// Used only to set up the encode benchmarks, so that each one starts from a document the codec
// itself produced.
ws::EntityDocument must_decode(const char* path, const std::string& bytes) {
    auto doc = ws::decode_document(path, bytes);
    // A failed decode ends the whole benchmark program instead of letting an encode benchmark time
    // work on nothing.
    if (!doc)
        std::abort();
    // Moves the document out of the decode result rather than copying it.
    return std::move(*doc);
}

void BM_DecodePersonMarkdown(benchmark::State& state) {
    // Every iteration decodes the same string from scratch, so building and freeing the document
    // is part of each timed pass.
    for (auto _ : state) {
        auto doc = ws::decode_document("p.md", kPerson);
        // Without this the decoded document is unused, and the compiler could drop the call being
        // measured.
        benchmark::DoNotOptimize(doc);
    }
    // Reports input bytes per pass times the number of passes. For example, 1,000 iterations over
    // a 2,000-byte text count 2,000,000 bytes, so the result appears as a byte rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerson.size()));
}
BENCHMARK(BM_DecodePersonMarkdown);

void BM_EncodePersonMarkdown(benchmark::State& state) {
    // Decoded once, outside the timed loop, so that only encoding is measured.
    const ws::EntityDocument doc = must_decode("p.md", kPerson);
    // This sums the real output lengths, because the encoded text need not be as long as kPerson.
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = ws::encode_document("p.md", doc);
        // Adds this pass's encoded length to the running total.
        bytes += out->size();
        benchmark::DoNotOptimize(out);
    }
    // Unlike the decode benchmarks, the byte rate here is based on what encoding wrote.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodePersonMarkdown);

void BM_DecodeInteractionJson(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = ws::decode_document("i.json", kInteraction);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInteraction.size()));
}
BENCHMARK(BM_DecodeInteractionJson);

void BM_EncodeInteractionJson(benchmark::State& state) {
    // The interaction counterpart of the person encode setup, using the same path as its decode
    // benchmark.
    const ws::EntityDocument doc = must_decode("i.json", kInteraction);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = ws::encode_document("i.json", doc);
        bytes += out->size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeInteractionJson);

}  // namespace

// Defines main, which reads the --benchmark_* flags and runs the four benchmarks registered above.
BENCHMARK_MAIN();
