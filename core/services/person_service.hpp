// Builds the creation mutation of a new person for the person commands and the contact
// import. Pure apart from the clock and the random source; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::services::person_service {

class PersonService {
  public:
    using ExtraFields = std::vector<std::pair<std::string, json::Value>>;

    // A fresh envelope (type "person", new v4 id, revision 1, now, `writer`), "name" set to
    // the trimmed name, "importance" 3, then `extra` in order (a later entry replaces an
    // earlier one, so extras may override both), and the empty body. A name that is blank
    // after trimming fails with validation "人员姓名不能为空。".
    static Result<workspace::EntityMutation> create_mutation(const Uuid& writer,
                                                             std::string_view name,
                                                             ExtraFields extra);
};

}  // namespace kithward_core::services::person_service
