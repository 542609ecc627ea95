/*
 * Classifies the web view's addresses by plain prefix tests on the page's origin. is_page_address
 * is the base check; the file and object tests narrow or wrap it. decide runs these tests in turn,
 * and judges an outside address last, by the user's gesture and the grant's scope.
 */
#include "app/shell/navigation.hpp"

namespace kithward_lib::shell::navigation {

bool is_page_address(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin))
        return false;
    const std::string_view rest = uri.substr(kPageOrigin.size());
    // "kithward://localhost.example/" or "kithward://localhost:8080/" is another origin.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_address(std::string_view page) {
    std::string address(kPageOrigin);
    address += '/';
    if (page != "index.html" && page != "/index.html") {
        address += page.starts_with('/') ? page.substr(1) : page;
    }
    return address;
}

bool is_file_address(std::string_view uri) {
    return is_page_address(uri) && uri.substr(kPageOrigin.size()).starts_with("/api/");
}

bool is_page_object_address(std::string_view uri) {
    constexpr std::string_view kObject = "blob:";
    return uri.starts_with(kObject) && is_page_address(uri.substr(kObject.size()));
}

Decision decide(std::string_view uri, Request request, bool user_gesture,
                const grant::Grant& grant) {
    if (is_page_object_address(uri))
        return Decision::save;
    if (is_page_address(uri)) {
        if (request == Request::navigation)
            return Decision::load;
        // Only a new-window request reaches here.
        return is_file_address(uri) ? Decision::open_in_window : Decision::refuse;
    }
    if (user_gesture && grant.url_in_scope(uri))
        return Decision::open_externally;
    return Decision::refuse;
}

}  // namespace kithward_lib::shell::navigation
