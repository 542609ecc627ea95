// The remembered port of browser mode: what the file may hold, that a number written is read
// back, and that a port another program listens on is not free while it listens.
#include "app/shell/browser_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace {

namespace address = kithward_lib::shell::browser_address;
using kithward_test::for_each_case;
using kithward_test::NamedCase;
using kithward_test::TempWorkspace;

TEST(BrowserAddress, ReadsOnlyOnePortNumber) {
    const std::initializer_list<NamedCase<std::optional<std::string>, std::optional<int>>> cases = {
        {"no file", std::nullopt, std::nullopt},
        {"as written", "43123\n", 43123},
        {"blanks around it", "  8080 \r\n", 8080},
        {"the lowest", "1", 1},
        {"the highest", "65535", 65535},
        {"empty", "", std::nullopt},
        {"zero", "0", std::nullopt},
        {"past the highest", "65536", std::nullopt},
        {"negative", "-80", std::nullopt},
        {"a number and more", "8080 9090", std::nullopt},
        {"a word", "port", std::nullopt},
        {"JSON", "{\"port\": 8080}", std::nullopt},
    };
    for_each_case(cases, [](const auto& c) {
        TempWorkspace folder(TempWorkspace::Manifest::None);
        if (c.input)
            folder.write_file(address::kPortFileName, *c.input);
        EXPECT_EQ(address::remembered_port(folder.path(address::kPortFileName)), c.expected);
    });
}

TEST(BrowserAddress, APortWrittenIsReadBackAndReplacesTheLast) {
    TempWorkspace folder(TempWorkspace::Manifest::None);
    const auto file = folder.path(address::kPortFileName);
    ASSERT_TRUE(address::remember_port(file, 40001));
    ASSERT_TRUE(address::remember_port(file, 40002));
    EXPECT_EQ(folder.read_file(address::kPortFileName), "40002\n");
    EXPECT_EQ(address::remembered_port(file), 40002);
}

TEST(BrowserAddress, AFolderThatCannotBeWrittenIsAnError) {
    TempWorkspace folder(TempWorkspace::Manifest::None);
    // A folder where the file should be: the replace cannot put a file over it.
    folder.write_file(std::string(address::kPortFileName) + "/inside", "x");
    EXPECT_FALSE(address::remember_port(folder.path(address::kPortFileName), 40003));
}

TEST(BrowserAddress, APortIsNotFreeWhileSomethingListensOnIt) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int yes = 1;
    // As the server binds: shared with the same user's other sockets.
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const int port = ntohs(at.sin_port);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_FALSE(address::port_free(port));
    ::close(listener);
    EXPECT_TRUE(address::port_free(port));
}

}  // namespace
