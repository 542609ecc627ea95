// When each person was last in touch, read from the interactions' facts kept beside the
// scan (scan_facts::InteractionFacts). The person lists, the today overview and the graph
// all ask it, so it lives with the scan, below every feature.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/shared/common.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::scan_facts {

// When each person was last in touch. No command writes a person's "last_contact_at", so
// the interactions that name the person count too: a person's last contact is the later of
// "last_contact_at" (RFC 3339 text) and the newest "occurred_at" of an interaction whose
// "people" names the person (RFC 3339 text, or a bare date read as its first instant in
// UTC; other texts are not counted), compared as instants. It is read from the
// interactions' facts kept beside the scan, never written into the person. Not thread-safe.
class LastContacts {
  public:
    explicit LastContacts(const common::ScannedWorkspace& workspace);

    // None when neither source gives an instant.
    std::optional<kithward_core::time::Timestamp> of(const core_ws::EntityDocument& person) const;
    // The same from the person's id and its stored instant (stored_of), which depend on the
    // person's document alone and may be kept with it.
    std::optional<kithward_core::time::Timestamp> of(
        const kithward_core::Uuid& person,
        std::optional<kithward_core::time::Timestamp> stored) const;
    // The last contact as the records show it: the person's own "last_contact_at" text as
    // written, unless an interaction gives a later instant (or the text none), which is then
    // written in the "+00:00" form. None when neither gives one.
    std::optional<std::string> text_of(const core_ws::EntityDocument& person) const;
    // The instant of the person's own "last_contact_at", if it holds one.
    static std::optional<kithward_core::time::Timestamp> stored_of(
        const core_ws::EntityDocument& person);
    // No last contact, or one strictly before `cutoff`.
    bool is_stale(const core_ws::EntityDocument& person,
                  kithward_core::time::Timestamp cutoff) const;

  private:
    // The newest interaction of each person named by one is among the interactions' facts.
    std::shared_ptr<const InteractionFacts> facts_;
};

}  // namespace kithward_lib::commands::scan_facts
