#pragma once
#include <nlohmann/json.hpp>

namespace fenmar::host {

// JSON on its way to a page: objects keep their members in the order they were set, because
// pages see that order (Object.keys, JSON.stringify). What pages send is read as nlohmann::json.
using PageJson = nlohmann::ordered_json;

}  // namespace fenmar::host
