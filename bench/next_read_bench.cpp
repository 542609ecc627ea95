// The next read after each kind of write, in one process and without the bridge: what the
// settle after the write costs (the scan taking the write in, the kept facts brought up to
// it), what the next read costs, and the same read again, in CPU time of the whole process
// (the settle shares its work with the worker pool). The bridge's figures mix the settle
// into the next read and vary with the load; these tell the parts apart, and a profiler run
// on this program sees them alone, without the open. Two writes before one read are timed
// too ("x2": the settle after the first counts as part of the write).
//   next_read_bench WORKSPACE [ROUNDS] [READ,READ...]
// WORKSPACE is written to (creations, updates and deletions, as the page makes them; what
// is created is deleted again, leaving tombstones): give it a copy. The reads are command
// names called with no arguments ("get_insights,get_heatmap" by default).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/threads.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"

namespace {

namespace json = kithward_core::json;
namespace dispatch = kithward_lib::dispatch;

double process_cpu_ms() {
    timespec at{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

struct Caller {
    kithward_lib::AppState& state;
    dispatch::Dispatcher& dispatcher;
    dispatch::TaskPool& tasks;

    // The reply's text; exits when the command is unknown or fails.
    std::string call(const std::string& name, const std::string& arguments) const {
        auto args = dispatch::CallArgs::from_text(arguments);
        if (!args) {
            std::fprintf(stderr, "%s: bad arguments %s\n", name.c_str(), arguments.c_str());
            std::exit(2);
        }
        std::optional<dispatch::Reply> reply;
        dispatch::Call call{name, std::move(*args), [&reply](dispatch::Reply r) {
                                r.flatten();
                                reply = std::move(r);
                            }};
        if (!dispatcher.dispatch(call, dispatch::CommandContext{state, tasks}) || !reply ||
            !reply->ok) {
            std::fprintf(stderr, "%s %s failed: %s\n", name.c_str(), arguments.c_str(),
                         reply ? std::string(reply->text()).c_str() : "no reply");
            std::exit(2);
        }
        return std::string(reply->text());
    }

    std::int64_t made_id(const std::string& reply) const {
        auto parsed = json::parse(reply);
        const json::Value* data = parsed ? parsed->find("data") : nullptr;
        const json::Value* id = data != nullptr ? data->find("id") : nullptr;
        if (id == nullptr || id->if_number() == nullptr) {
            std::fprintf(stderr, "no id in %s\n", reply.substr(0, 200).c_str());
            std::exit(2);
        }
        return *id->if_number()->as_i64();
    }
};

struct Kind {
    std::string name;
    std::string create;   // command
    std::string payload;  // of the creation
    std::string remove;
    std::string update;
    std::function<std::string(int)> updated;  // the update's payload in round i
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: next_read_bench WORKSPACE [ROUNDS] [READ,READ...]\n");
        return 2;
    }
    const std::string root = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    std::vector<std::string> reads;
    {
        std::string list = argc > 3 ? argv[3] : "get_insights,get_heatmap";
        std::size_t from = 0;
        while (from <= list.size()) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            reads.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
    }

    kithward_lib::AppState state(std::chrono::hours(1));
    if (auto opened = state.workspace.open_with_cache(root, std::nullopt); !opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", root.c_str(), opened.error().message.c_str());
        return 2;
    }
    dispatch::Dispatcher dispatcher;
    if (!kithward_lib::commands::registry::register_commands(dispatcher))
        return 2;
    // The settle is timed on its own: this dispatcher runs none after each command.
    dispatcher.set_after_each(nullptr);
    dispatch::TaskPool tasks;
    const Caller caller{state, dispatcher, tasks};
    const auto settle = [&] { kithward_lib::commands::scan_facts::settle_writes(state); };

    for (const std::string& read : reads) {
        caller.call(read, "{}");
        settle();
    }
    const std::string person = std::to_string(
        caller.made_id(caller.call("create_person", R"({"payload":{"name":"Bench contact"}})")));
    settle();
    const std::string now = kithward_core::time::format_offset(kithward_core::time::now());
    const std::string later = kithward_core::time::format_offset(
        kithward_core::time::Timestamp{kithward_core::time::now().seconds + 3600, 0});

    const std::vector<Kind> kinds = {
        {"person", "create_person", R"({"name":"Bench Person"})", "delete_person", "update_person",
         [](int i) { return "{\"name\":\"Bench Person " + std::to_string(i % 2) + "\"}"; }},
        {"organization", "create_organization", R"({"name":"Bench Org"})", "delete_organization",
         "update_organization",
         [](int i) { return "{\"name\":\"Bench Org " + std::to_string(i % 2) + "\"}"; }},
        {"interaction", "create_interaction",
         R"({"title":"Bench call","interaction_type":"call","occurred_at":")" + now +
             R"(","person_ids":[)" + person + "]}",
         "delete_interaction", "update_interaction",
         [&](int i) {
             return R"({"title":"Bench call","interaction_type":"call","occurred_at":")" +
                    (i % 2 ? now : later) + R"(","person_ids":[)" + person + "]}";
         }},
        {"reminder", "create_reminder",
         R"({"title":"Bench reminder","reminder_type":"follow_up","due_at":")" + now +
             R"(","person_id":)" + person + "}",
         "delete_reminder", "update_reminder",
         [&](int i) {
             return R"({"title":"Bench reminder","reminder_type":"follow_up","due_at":")" +
                    (i % 2 ? now : later) + R"(","person_id":)" + person + "}";
         }},
    };

    std::printf("%-44s %8s %8s %8s %8s %6s\n", "", "write", "settle", "next", "again", "ratio");
    for (const Kind& kind : kinds) {
        const std::int64_t kept =
            caller.made_id(caller.call(kind.create, "{\"payload\":" + kind.payload + "}"));
        settle();
        for (const std::string& read : reads) {
            // One change of the kind, then the read; the figures of `rounds` of them.
            const auto time_after = [&](const std::string& what,
                                        const std::function<void(int)>& change) {
                std::vector<double> write_ms, settle_ms, next_ms, again_ms;
                for (int i = 0; i < rounds; ++i) {
                    caller.call(read, "{}");
                    double at = process_cpu_ms();
                    change(i);
                    write_ms.push_back(process_cpu_ms() - at);
                    at = process_cpu_ms();
                    settle();
                    settle_ms.push_back(process_cpu_ms() - at);
                    at = process_cpu_ms();
                    caller.call(read, "{}");
                    next_ms.push_back(process_cpu_ms() - at);
                    at = process_cpu_ms();
                    caller.call(read, "{}");
                    again_ms.push_back(process_cpu_ms() - at);
                }
                const double next = median(next_ms);
                const double again = median(again_ms);
                std::printf("%-44s %8.3f %8.3f %8.3f %8.3f %5.2fx\n",
                            (read + " after " + kind.name + " " + what).c_str(), median(write_ms),
                            median(settle_ms), next, again,
                            again > 0 ? (median(settle_ms) + next) / again : 0.0);
                std::fflush(stdout);
            };
            std::vector<std::int64_t> made;
            time_after("creation", [&](int) {
                made.push_back(
                    caller.made_id(caller.call(kind.create, "{\"payload\":" + kind.payload + "}")));
            });
            time_after("deletion", [&](int) {
                caller.call(kind.remove, "{\"id\":" + std::to_string(made.back()) + "}");
                made.pop_back();
            });
            // Two writes before one read: a kept value finds the two changes at once.
            time_after("creation x2", [&](int) {
                for (int twice = 0; twice < 2; ++twice) {
                    made.push_back(caller.made_id(
                        caller.call(kind.create, "{\"payload\":" + kind.payload + "}")));
                    settle();
                }
            });
            time_after("deletion x2", [&](int) {
                for (int twice = 0; twice < 2; ++twice) {
                    caller.call(kind.remove, "{\"id\":" + std::to_string(made.back()) + "}");
                    made.pop_back();
                    settle();
                }
            });
            time_after("update", [&](int i) {
                caller.call(kind.update, "{\"id\":" + std::to_string(kept) +
                                             ",\"payload\":" + kind.updated(i) + "}");
            });
        }
        caller.call(kind.remove, "{\"id\":" + std::to_string(kept) + "}");
        settle();
    }
    caller.call("delete_person", "{\"id\":" + person + "}");
    settle();
    return 0;
}
