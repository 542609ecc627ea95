// The layer every command shares, whole: the answers (results.hpp), reading documents
// (documents.hpp), writing records into mutations (field_writes.hpp), paging
// (paging.hpp) and the durable writes (writes.hpp). The steps on the scanned workspace are
// in scan/entity_steps.hpp.
#pragma once

#include "app/commands/shared/documents.hpp"
#include "app/commands/shared/field_writes.hpp"
#include "app/commands/shared/paging.hpp"
#include "app/commands/shared/results.hpp"
#include "app/commands/shared/writes.hpp"
