#pragma once
// What differs between the systems this program is built for, as values: one record per system,
// and the one this build runs on, chosen when it is built. Code that forms or reads an address
// of the host's own protocols takes the record, so that either system's form is exercised on
// both.
#include <string>
#include <string_view>

namespace fenmar::host {

// How the web view reaches a custom protocol of the host.
enum class ProtocolForm {
  scheme,     // a URI scheme of its own on localhost: "ipc://localhost/..."
  subdomain,  // plain http on a name below localhost: "http://ipc.localhost/..."
};

struct SystemValues {
  std::string_view os_name;  // the operating-system name pages and update targets see
  ProtocolForm protocol_form;
  // The local content origin: the reserved protocol "app" in this system's form.
  std::string_view local_content_origin;
};

inline constexpr SystemValues kLinux{"linux", ProtocolForm::scheme, "app://localhost"};
inline constexpr SystemValues kWindows{"windows", ProtocolForm::subdomain, "http://app.localhost"};

#ifdef _WIN32
inline constexpr const SystemValues& kThisSystem = kWindows;
#else
inline constexpr const SystemValues& kThisSystem = kLinux;
#endif

// The address of custom protocol `name` up to and including the "/" of its path.
inline std::string protocol_base(ProtocolForm form, std::string_view name) {
  if (form == ProtocolForm::subdomain) return "http://" + std::string(name) + ".localhost/";
  return std::string(name) + "://localhost/";
}

}  // namespace fenmar::host
