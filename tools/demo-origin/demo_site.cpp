/*
 * Builds the demo's HTML pages as strings and binds them to the server's routes. Pages pass
 * through layout, which adds the shared head, navigation and script. It escapes the title but
 * inserts the body as it is, so whoever builds a body must escape the text in it. Files of the
 * site folder are read again for each request, so an edit shows without a restart.
 */
#include "tools/demo-origin/demo_site.h"

#include <httplib.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fenmar::demo {

namespace {

// Works in one pass over the input, so the ampersands it writes itself are not escaped again. Both
// kinds of quotes are covered, which lets the result stand inside a quoted attribute as well as in
// text.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error; a page built from it is the
// bare frame.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page frame shared by every page: header with navigation, then the body.
std::string layout(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         escape_html(title) +
         " · Fenmar</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n"
         "<header><a class=\"brand\" href=\"/\">Fenmar</a><nav>"
         "<a href=\"/\">Home</a><a href=\"/projects\">Projects</a><a href=\"/links\">Links</a>"
         "<a href=\"/settings\">Settings</a></nav></header>\n<main>\n" +
         body + "\n</main>\n<script src=\"/app.js\"></script>\n</body>\n</html>\n";
}

const std::map<std::string, std::string>& projects() {
  // Built on the first call, which C++ guarantees to be thread-safe, and only read afterwards, so
  // concurrent requests can share it. The keys sort as text: the project list shows 1, 42, 7.
  static const std::map<std::string, std::string> names = {
      {"1", "Harbour survey"}, {"7", "Spring catalogue"}, {"42", "Quarterly report"}};
  return names;
}

}  // namespace

// An unknown id still gets a page, under the name "Unknown project". An empty tab means overview;
// a tab outside the three is shown by name, with none of the links marked active.
std::string project_page(const std::string& id, const std::string& tab) {
  auto it = projects().find(id);
  std::string name = it == projects().end() ? "Unknown project" : it->second;
  std::string current = tab.empty() ? "overview" : tab;
  std::string body = "<h1>" + escape_html(name) + "</h1>\n<p class=\"muted\">Project " + escape_html(id) +
                     ", tab <strong id=\"tab\">" + escape_html(current) + "</strong></p>\n<ul class=\"tabs\">";
  for (const char* each : {"overview", "files", "activity"}) {
    body += std::string("<li><a href=\"/projects/") + escape_html(id) + "?tab=" + each + "\"" +
            (current == each ? " class=\"active\"" : "") + ">" + each + "</a></li>";
  }
  body += "</ul>\n<p>A deep link to this page: <code>fenmar://open/projects/" + escape_html(id) + "?tab=" +
          escape_html(current) + "</code></p>";
  return layout(name, body);
}

void install_routes(httplib::Server& server, const std::filesystem::path& site) {
  // Makes a handler that holds its own copies of the folder, file name and title, because the
  // server calls it long after install_routes has returned.
  auto page = [site](const std::string& file, const std::string& title) {
    return [site, file, title](const httplib::Request&, httplib::Response& response) {
      response.set_content(layout(title, read_file(site / file)), "text/html; charset=utf-8");
    };
  };
  server.Get("/", page("home.html", "Home"));
  server.Get("/links", page("links.html", "Links"));
  server.Get("/settings", page("settings.html", "Settings"));
  server.Get("/projects", [](const httplib::Request&, httplib::Response& response) {
    std::string body = "<h1>Projects</h1>\n<ul class=\"cards\">";
    for (const auto& [id, name] : projects()) {
      body += "<li><a href=\"/projects/" + id + "\">" + escape_html(name) + "</a></li>";
    }
    body += "</ul>";
    response.set_content(layout("Projects", body), "text/html; charset=utf-8");
  });
  // The pattern admits one path segment of letters, digits, underscores and hyphens, captured as
  // matches[1]. A longer path such as /projects/7/files does not match and ends in the 404 page.
  server.Get(R"(/projects/([A-Za-z0-9_-]+))", [](const httplib::Request& request, httplib::Response& response) {
    std::string tab = request.has_param("tab") ? request.get_param_value("tab") : "";
    response.set_content(project_page(request.matches[1], tab), "text/html; charset=utf-8");
  });
  // The update endpoint of the desktop program: no update on offer.
  server.Get("/desktop/updater/latest.json", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  server.Get("/style.css", [site](const httplib::Request&, httplib::Response& response) {
    response.set_content(read_file(site / "style.css"), "text/css; charset=utf-8");
  });
  server.Get("/app.js", [site](const httplib::Request&, httplib::Response& response) {
    response.set_content(read_file(site / "app.js"), "text/javascript; charset=utf-8");
  });
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // httplib calls this handler for other error statuses too; those keep the response they have.
    if (response.status != 404) return;
    response.set_content(layout("Not found", "<h1>Not found</h1><p>Nothing lives at <code>" +
                                                 escape_html(request.path) + "</code>.</p>"),
                         "text/html; charset=utf-8");
  });
}

}  // namespace fenmar::demo
