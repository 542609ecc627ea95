// Tables of named cases, the shape most tests here take: a list of inputs with what each
// must give, checked by one loop, each row under its name so that a failure says which row
// it was. Header only; for the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace kithward_test {

// One row of a table: its name, what goes in and what must come out.
template <class Input, class Expected = Input>
struct NamedCase {
    std::string name;
    Input input;
    Expected expected;
};

// Runs `check` on every row of `cases` under the row's name. A fatal assertion inside
// `check` ends that row only: the rows after it are still checked.
template <class Cases, class Check>
void for_each_case(const Cases& cases, Check&& check) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// The commonest table: `function(input)` equals `expected` in every row. Input is named at
// the call (`expect_each<std::string>(trim, {...})`); Expected is the same unless named.
template <class Input, class Expected = Input, class Function>
void expect_each(Function&& function, std::initializer_list<NamedCase<Input, Expected>> cases) {
    for_each_case(cases, [&](const NamedCase<Input, Expected>& c) {
        EXPECT_EQ(function(c.input), c.expected);
    });
}

// One row of a table too plain to need a name: the input names it.
template <class Input, class Expected>
struct Row {
    Input input;
    Expected expected;
};

// `function(input)` equals `expected` in every row, each checked under its input.
template <class Input, class Expected, class Function>
void expect_rows(Function&& function, std::initializer_list<Row<Input, Expected>> rows) {
    for (const Row<Input, Expected>& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.input));
        EXPECT_EQ(function(row.input), row.expected);
    }
}

}  // namespace kithward_test
