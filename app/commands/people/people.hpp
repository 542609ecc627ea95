// What the other features may use of the people, and the one header through which they
// use it: the person records, mappings and write rules (persons.hpp), the organizations
// (organizations.hpp), the relationships (relationships.hpp) and the tags (tags.hpp).
// The rest of this folder (the social accounts' commands, the relationship types, the
// person payload) is the people's own.
#pragma once

#include "app/commands/people/organizations.hpp"
#include "app/commands/people/persons.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/people/tags.hpp"
