// The contact import beside one bare scan: "preview_contacts_import" of 5,000 contacts
// against workspaces S and L (half of them match a person by phone, e-mail or name, half
// match nobody), and "apply_vcard_import" of 1,000 candidates (500 merges into existing
// persons, 500 new persons) on a scratch copy of S. Matching must stay linear in persons
// plus contacts: the persons are indexed once per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/exchange/import_export.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "bench/bench_workspaces.hpp"

namespace {

namespace fs = std::filesystem;
namespace commands = kithward_lib::commands;
namespace ie = kithward_lib::commands::import_export;
using namespace kithward_bench;
using kithward_core::workspace::EntityKind;

// 5,000 contacts: every second one names an existing person (by phone, e-mail or name in
// turn), the others nobody.
ie::ContactsPreviewPayload contacts_for(const kithward_lib::AppState& app, std::size_t count) {
    ie::ContactsPreviewPayload payload;
    auto scanned = commands::common::scan_workspace(app);
    if (!scanned)
        return payload;
    const auto& persons = scanned->of_kind(EntityKind::Person);
    for (std::size_t i = 0; i < count; ++i) {
        ie::NativeContactInput contact;
        contact.name = "Nobody " + std::to_string(i);
        if (i % 2 == 0 && !persons.empty()) {
            const auto& person = *persons[(i / 2) % persons.size()];
            switch (i % 3) {
                case 0:
                    contact.phone = commands::common::get_opt_str(person, "phone");
                    break;
                case 1:
                    contact.email = commands::common::get_opt_str(person, "email");
                    break;
                default:
                    contact.name = commands::common::get_str_def(person, "name");
                    break;
            }
        }
        payload.contacts.push_back(std::move(contact));
    }
    return payload;
}

void BM_PreviewContactsImport(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    const ie::ContactsPreviewPayload payload = contacts_for(app, 5000);
    std::int64_t matched = 0;
    for (auto _ : state) {
        auto preview = ie::preview_contacts_import(payload, app);
        check(state, preview);
        matched = 0;
        for (const auto& item : preview->items)
            matched += item.matched_person_id ? 1 : 0;
        benchmark::DoNotOptimize(preview);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetLabel(name);
}

// A fresh S in a scratch folder per run: the apply writes into it.
class Scratch {
  public:
    Scratch() {
        if (!state_.workspace.open_with_cache(bench_workspace("S", folder_, {}), std::nullopt))
            std::abort();
    }
    const kithward_lib::AppState& state() const { return state_; }

  private:
    ScratchFolder folder_{"kithward-import"};
    kithward_lib::AppState state_{std::chrono::hours(1)};
};

void BM_ApplyImport(benchmark::State& state) {
    Scratch scratch;
    const auto& app = scratch.state();
    std::int64_t created = 0, updated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ie::ApplyImportPayload payload;
        {
            auto scanned = commands::common::scan_workspace(app);
            check(state, scanned);
            const auto& persons = scanned->of_kind(EntityKind::Person);
            for (std::size_t i = 0; i < 1000; ++i) {
                ie::VCardCandidate candidate;
                candidate.name = "Imported " + std::to_string(i);
                candidate.phone = "+86 " + std::to_string(13800000000 + i);
                if (i % 2 == 0 && !persons.empty()) {
                    candidate.action = "merge";
                    candidate.matched_person_id =
                        commands::common::local_id(persons[i % persons.size()]->envelope.id);
                } else {
                    candidate.action = "create";
                }
                payload.candidates.push_back(std::move(candidate));
            }
        }
        state.ResumeTiming();
        auto applied = ie::apply_vcard_import(std::move(payload), app);
        check(state, applied);
        created = applied ? applied->data.persons_created : 0;
        updated = applied ? applied->data.persons_updated : 0;
    }
    state.counters["created"] = static_cast<double>(created);
    state.counters["updated"] = static_cast<double>(updated);
}

}  // namespace

BENCHMARK(BM_BareScan)->Apply(sizes);
BENCHMARK(BM_PreviewContactsImport)->Apply(sizes);
BENCHMARK(BM_ApplyImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
