#pragma once
// The demo web application: static files of site/ plus a few generated pages.
#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace fenmar::demo {

// Installs the routes of the demo application on the server.
void install_routes(httplib::Server& server, const std::filesystem::path& site);

// The HTML of a project page (deep links land here: fenmar://open/projects/<id>?tab=...).
std::string project_page(const std::string& id, const std::string& tab);

}  // namespace fenmar::demo
